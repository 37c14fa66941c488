#pragma once
// Trimming a sound and levelling the library's loudness: both rewrite library
// audio files in place with ffmpeg. The new audio is written to a sibling
// temporary file and renamed over the sound's file, so a process that dies
// part-way leaves every sound playable. The database mutex is held only for
// the reads before and the updates after ffmpeg, never while it runs; the
// rename and the update of the row happen under the library's sound file
// lock (sound_file_lock.h), so that an export pairs each row with its file
// and a replacement of the library never swaps the rows in between.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "core/loudness.h"
#include "base/json_util.h"

namespace nb {

// Where "Normalize all" levels each sound: -16 LUFS, true peak at most -1.5 dBTP.
inline constexpr LoudnessTarget kLevelTarget{-16, -1.5, 0.5};
inline constexpr const char* kRewriteConflictText =
    "The sound was changed meanwhile; it was left as the other change made it";
inline constexpr const char* kLibraryReplacedText =
    "The library was replaced while the sound was being rewritten; nothing was changed";
// A normalisation's answer when the library was replaced on its way,
// followed by how many of its sounds were left unlevelled.
inline constexpr const char* kLibraryReplacedRunText = "The library was replaced while it was being normalized";
// Followed by the sound's file name where the text is not already beside it.
inline constexpr const char* kNotRegularSoundText = "The sound's file is not a regular file";
// The same for a file this user may not read (another user's, or mode 000).
inline constexpr const char* kUnreadableSoundText = "The sound's file cannot be read";
inline constexpr const char* kTrimTooShortText = "The trimmed part must last at least 0.05 s";

// How new audio for a file is encoded so that its content matches what its
// extension names (MP3 for .mp3, PCM for .wav, AAC for .m4a/.aac/.mp4, FLAC
// for .flac, Vorbis for .ogg).
struct AudioEncoding {
    std::string extension;                 // lower case, without the dot: "mp3"
    std::string muxer;                     // ffmpeg's name of the container: "mp3"
    std::vector<std::string> trim_args;    // codec arguments of a trim
    std::vector<std::string> normalize_args;  // codec arguments of a normalisation
};

// None for an extension that no encoding is kept for.
std::optional<AudioEncoding> audio_encoding_for(std::string_view path);

// POST /api/sounds/trim with {"id", "startTime", "endTime"}: the updated Sound.
RouteResult trim_sound(CoreState& core, const Json& body);

// POST /api/sounds/normalize with an optional {"ids": [...]}: every sound when
// "ids" is absent, else exactly the listed integer ids.
// Reply {"success": true, "normalized": n}.
// Levels up to `workers` sounds at once (one per processor the program may
// use, for the route); the reply lists failures in the order of the sounds
// whatever order they end in. A library replaced by another process on the
// way is answered 409 with kLibraryReplacedRunText and how many sounds were
// left unlevelled.
RouteResult normalize_sounds(CoreState& core, const Json& body);
RouteResult normalize_sounds_with(CoreState& core, const Json& body, std::size_t workers);

// Start-up: removes the temporary files of trims and normalisations
// (".nbw-<tag>.<ext>", and "<file>.trim.<ext>", "<file>.norm.<ext>" of earlier
// versions) that runs killed part-way left in
// the library folder. A file that a live process still writes, or that a
// row names, stays.
void remove_rewrite_leftovers(CoreState& core);

// Called at named points of a rewrite ("rewrite-written": a trim's or
// normalisation's new file is written and measured, and no lock is held yet;
// "trim-renamed": the trimmed file has the sound's name and its row is not
// yet updated; "normalize-levelled": a normalisation has put every sound it
// levelled in place and not yet answered), so that a test can hold it
// there. Null: none.
using MaintenanceStageHook = void (*)(const char* stage);
void set_maintenance_stage_hook(MaintenanceStageHook hook);

}  // namespace nb
