#pragma once
// Levelling one sound of a normalisation: its loudness measured as it will
// be written, a gain found by encoding and judging what the encoder wrote
// (level_search.h), and the encode kept put in the sound's place as every
// rewrite is (rewrite_file.h). A sound that is silent, already level, or of
// a type no encoding is kept for is left as it is; one that cannot be
// levelled is told with the reason in a user's words and left as it was.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/json_util.h"
#include "core/core_state.h"

namespace nb::rewrite {

// What became of one sound of a normalisation: levelled, or left as it was
// for the reason given, or neither (not a sound a normalisation touches, or
// deleted while its ffmpeg ran).
struct Levelled {
    bool done = false;
    std::optional<std::string> failure;
    // Its row went meanwhile (or holds a sound made at another time): the
    // sound was deleted, or the whole library replaced (see ListedLibrary).
    bool row_went = false;
};

// What a lossy encoder takes off a sound (libmp3lame at 192 kb/s leaves
// most sounds 0.2 to 0.5 dB quieter) is much the same from one sound to the
// next. Each first encode of a normalisation shows what it missed, and the
// first encode of each later sound of that format, held back by the same
// bound (the target or the true-peak ceiling), aims that much further: most
// sounds then land on their aim in one encode instead of two. Shared by the
// workers of one normalisation.
class EncoderDrift {
public:
    double expected(const std::string& kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = seen_.find(kind);
        return it == seen_.end() ? 0 : it->second.sum / it->second.count;
    }
    void observe(const std::string& kind, double drift_db) {
        std::lock_guard<std::mutex> lock(mutex_);
        Seen& seen = seen_[kind];
        seen.sum += drift_db;
        ++seen.count;
    }

private:
    struct Seen {
        double sum = 0;
        int count = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Seen> seen_;
};

// Levels one sound into its temporary file and, under the database lock,
// puts the result in its place and records its new size. Called from several
// threads at once, each for a sound of its own. `added` is when the row
// listed was made (see Rewrite).
Levelled level_sound(CoreState& core, const std::string& program, std::int64_t id, const std::string& path,
                     const Json& added, EncoderDrift& drift);

}  // namespace nb::rewrite
