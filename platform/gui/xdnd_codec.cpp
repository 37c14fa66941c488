/*
 * Builds and reads the numbers and text of a file drag without touching an X display. The field
 * builders pack outgoing messages into five longs, leaving the fields they do not use at zero, and
 * the two readers unpack a target's answers. conversation_version settles which version both sides
 * speak, and that version decides how a finish is read.
 */
#include "platform/gui/xdnd_codec.h"

#include <algorithm>

namespace nb::gui::xdnd {

namespace {
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

// X packs 32-bit fields into longs; values above 2^31 must survive the trip.
unsigned long as_id(long field) { return static_cast<unsigned long>(field) & 0xFFFFFFFFul; }
}  // namespace

std::string file_uri(std::string_view absolute_path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : absolute_path) {
        // Bytes above 0x7F must not go negative, or the shift below would index outside kHex; 0xC3
        // becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string uri_list(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += file_uri(p) + "\r\n";
    return out;
}

std::string plain_paths(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A separator, not a terminator: unlike uri_list, nothing follows the last path.
        if (i) out += '\n';
        out += paths[i];
    }
    return out;
}

Fields enter_fields(unsigned long source, long version, const std::vector<unsigned long>& types) {
    Fields f{};
    f[0] = long(source);
    // Version 5 with five types gives 0x05000001.
    f[1] = (version << 24) | (types.size() > 3 ? 1 : 0);
    for (std::size_t i = 0; i < 3 && i < types.size(); ++i) f[2 + i] = long(types[i]);
    return f;
}

Fields position_fields(unsigned long source, int root_x, int root_y, unsigned long time, unsigned long action) {
    Fields f{};
    f[0] = long(source);
    // The masks keep a negative y out of x's half: (300, 200) packs to 0x012C00C8.
    f[2] = (long(root_x & 0xFFFF) << 16) | long(root_y & 0xFFFF);
    f[3] = long(time);
    f[4] = long(action);
    return f;
}

Fields leave_fields(unsigned long source) {
    Fields f{};
    f[0] = long(source);
    return f;
}

Fields drop_fields(unsigned long source, unsigned long time) {
    Fields f{};
    f[0] = long(source);
    f[2] = long(time);
    return f;
}

Status read_status(const Fields& fields) {
    Status s;
    s.target = as_id(fields[0]);
    s.accepted = (fields[1] & 1) != 0;
    s.action = s.accepted ? as_id(fields[4]) : 0;
    return s;
}

Finished read_finished(const Fields& fields, long version) {
    Finished f;
    f.target = as_id(fields[0]);
    f.success = version < 5 || (fields[1] & 1) != 0;
    return f;
}

long conversation_version(long announced) {
    if (announced < 3) return 0;
    // An announced 7 gives 5, a 4 stays 4.
    return std::min(announced, kVersion);
}

}  // namespace nb::gui::xdnd
