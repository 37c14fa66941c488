#pragma once
// The parts of the X drag-and-drop protocol that need no display: how a file
// path is written as a URI, and how each message packs its five data fields.
// Atoms and windows are passed as plain numbers so no X header enters here.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nb::gui::xdnd {

// The protocol version we speak; a peer announcing less is spoken to in its own.
constexpr long kVersion = 5;

// "file:///tmp/door%20knock.mp3": every byte but the unreserved characters and
// "/" percent-encoded in upper-case hex (UTF-8 names byte by byte).
std::string file_uri(std::string_view absolute_path);

// The text/uri-list body: one URI a line, each line ended by CR LF.
std::string uri_list(const std::vector<std::string>& paths);

// The plain-text form of the offer: the paths, one a line.
std::string plain_paths(const std::vector<std::string>& paths);

// The five 32-bit data fields of a client message.
using Fields = std::array<long, 5>;

// XdndEnter: the source, the version in the top byte with bit 0 saying that
// more than three types sit in XdndTypeList, and the first three types.
Fields enter_fields(unsigned long source, long version, const std::vector<unsigned long>& types);
// XdndPosition: the pointer's root position packed x << 16 | y, the time and
// the action asked for.
Fields position_fields(unsigned long source, int root_x, int root_y, unsigned long time, unsigned long action);
Fields leave_fields(unsigned long source);
Fields drop_fields(unsigned long source, unsigned long time);

// What a target's XdndStatus says.
struct Status {
    unsigned long target = 0;
    bool accepted = false;
    unsigned long action = 0;
};
Status read_status(const Fields& fields);

// What a target's XdndFinished says; before version 5 a finish is a success.
struct Finished {
    unsigned long target = 0;
    bool success = false;
};
Finished read_finished(const Fields& fields, long version);

// The version an XdndAware property of `announced` gives the conversation:
// the lower of both sides, or 0 when the peer is too old (below 3).
long conversation_version(long announced);

}  // namespace nb::gui::xdnd
