#pragma once
// A sound's seek positions kept from one run to the next. A sound is decoded
// whole when it is listed, usually in an earlier run than the one that plays
// it; the positions noted then (seek_index.h) are written to a small file of
// their own in the program's data folder, and read back when a later run
// first opens the sound, so its first seek jumps as a seek after the listing
// did. Without them that seek decodes the sound from its top: seconds in an
// hour's sound.
//
// A kept file is trusted only for the very file it was made from: the
// file's device, inode, size, modification time (to the nanosecond), track
// and container format, and the version of the libraries that decoded it
// (another counts the samples of a codec's first frames its own way). One
// that is damaged, cut short, of another version or of another file is
// removed and never read from: a seek by wrong positions would land at the
// wrong sample. Thread-safe; a process may share the folder with another.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sound_time/seek_index.h"

namespace nb {

// How much the folder holds at most: the files of the sounds used last (a
// read of one marks it used). An hour's sound takes about 150 KB, a minute's
// under 3 KB.
struct SeekKeepingBounds {
    std::size_t files = 2000;
    std::int64_t bytes = 32 << 20;
};

// Where the positions are kept from now on: `folder`, made at the first
// write (its parent is never made), or nowhere when empty, as a process
// that names none keeps nothing and reads nothing.
void keep_seek_positions_in(std::string folder, SeekKeepingBounds bounds = {});
std::string seek_positions_folder();

// The folder under the program's data folder.
inline constexpr const char* kSeekPositionsFolderName = "seek-positions";

// Whether an index of `points` points is worth a file: a sound shorter than
// about 20 seconds decodes from its top within a few tens of milliseconds
// in every format.
bool worth_keeping(std::size_t points);

// Writes the finished index of `key` (to a temporary name, then renamed
// over the last), and leaves the folder within its bounds: failures are
// quietly a file not kept.
void keep_seek_positions(const SeekFileKey& key, const SeekIndex::Whole& whole);
// What an earlier run kept of `key`, if it is whole and of that very file.
std::optional<SeekIndex::Whole> kept_seek_positions(const SeekFileKey& key);
// The file that keeps `key`'s positions (one name for every version of the
// file at that inode, so a rewritten file's replaces the old one's); empty
// without a folder.
std::string kept_seek_positions_path(const SeekFileKey& key);

// A kept file's layout: a header of kKeptHeaderBytes, then the points of
// kKeptPointBytes each (the samples before a point at kKeptPointSamplesAt
// in it), then a checksum of everything before it in the last
// kKeptChecksumBytes.
inline constexpr std::size_t kKeptHeaderBytes = 96;
inline constexpr std::size_t kKeptPointBytes = 40;
inline constexpr std::size_t kKeptPointSamplesAt = 16;
inline constexpr std::size_t kKeptChecksumBytes = 8;
// The checksum of a kept file's `bytes` (and of a format's name in its key).
std::uint64_t kept_seek_positions_checksum(std::string_view bytes);

}  // namespace nb
