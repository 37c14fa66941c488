/*
 * Makes the random ids of jobs and turns import and conversion records into JSON objects; it keeps
 * no state, and each writer reads only the record it is given.
 */
#include "core/jobs.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nb {

std::string new_job_id() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so each pass
    // continues from the first unfilled byte.
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without the system's random source no id can be trusted to be
            // unique; there is nothing sensible to go on with.
            std::fputs("Could not read the system's random source\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    // The low four bits stay random and the high ones become 4: 0xAB turns into 0x4B, so the third
    // group starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 9562 variant
    static const char* hex = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
        // dashes fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 0x0F];
    }
    return id;
}

Json import_job_to_json(const ImportJob& job) {
    Json out = Json::object();
    out["id"] = job.id;
    out["url"] = job.url;
    out["status"] = job.status;
    out["progress"] = job.progress;
    if (job.error) out["error"] = *job.error;
    if (job.sound) out["sound"] = *job.sound;
    return out;
}

Json convert_job_to_json(const ConvertJob& job) {
    Json out = Json::object();
    out["id"] = job.id;
    out["url"] = job.url;
    out["format"] = job.format;
    out["status"] = job.status;
    // Always a floating-point number (0 reads back as 0.0), null when not finite.
    if (std::isfinite(job.progress)) out["progress"] = job.progress;
    else out["progress"] = nullptr;
    out["message"] = job.message;
    if (job.file_path) out["filePath"] = *job.file_path;
    if (job.file_name) out["fileName"] = *job.file_name;
    if (job.error) out["error"] = *job.error;
    return out;
}

}  // namespace nb
