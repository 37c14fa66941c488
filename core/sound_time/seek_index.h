#pragma once
// Where a sound's decoded samples lie in its file, noted while it is
// decoded: a seek jumps by the container to the place noted last before its
// target and decodes only from there, never from the top. A place is named
// by the packet a frame came from (its byte position, and its timestamp for
// containers that jump by time), never told by a timestamp: the count of
// samples before it is the one a decode from the top gave, however much of
// the file did not decode before it (sound_clock.h).
//
// One index serves every decode of one file's track in this process, the
// listing's, the player's and a preview's, so a sound listed or played once
// seeks at once after. An index a decode finished is kept on disk where a
// folder is given for it (seek_keeping.h), so the listing at an import
// serves the seeks of the runs after too. Thread-safe.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_identity.h"

namespace nb {

// The count of samples of a decode (DecodedSamples) at the start of a
// decoded frame, and the packet the frame came from.
struct SeekPoint {
    std::int64_t pos = -1;    // the packet's byte position in the file
    std::int64_t dts = 0;     // its decoding timestamp, in its stream's time base (or AV_NOPTS_VALUE)
    int frame_samples = 0;    // the frame's own samples, at its own rate
    std::int64_t samples = 0;  // the samples decoded before the frame, on the sound's clock
    double carried = 0;        // and the part of one carried (DecodedSamples)
};

// How a seek reaches a sample: the container jumps to `from`, the decode
// warms up from there and counts from the frame of `to` on, the last point
// at or before the sample. A codec that carries state from frame to frame
// (an MP3's reservoir, Vorbis's overlap) decodes the frames after a jump
// from the second on as a decode from the top does.
struct SeekJump {
    SeekPoint from;
    SeekPoint to;
};

// The file and track an index is of: the file as it is (a file rewritten
// or replaced under its name is another), and the container format it was
// read in, which tells what its positions mean.
struct SeekFileKey {
    FileIdentity file;
    int track = 0;
    std::string format;
    bool operator==(const SeekFileKey& o) const {
        return same_identity(file, o.file) && track == o.track && format == o.format;
    }
};

SeekFileKey seek_file_key(const struct stat& st, int track, std::string_view format);

class SeekIndex {
public:
    // The index of `key`'s file, kept once finished where a folder is
    // given for it.
    explicit SeekIndex(SeekFileKey key) : key_(std::move(key)) {}

    // Notes the frame at `point` of a decode whose clock runs at `rate`
    // samples a second; kept when it lies a second or more past the last
    // point kept. Every decode of the file may note: each counts its samples
    // from the top or from a point of this index, so all count alike.
    void note(const SeekPoint& point, int rate);
    // The decode reached the end of the track, `samples` (and `carried`)
    // from the first: the end of the file, never a read that failed there.
    void finish(std::int64_t samples, double carried);

    // All of a finished index: what a later run takes instead of decoding
    // the sound again.
    struct Whole {
        int rate = 0;
        std::vector<SeekPoint> points;
        SeekPoint end;
    };
    // Takes what an earlier run kept; only into an index nothing has noted
    // into yet.
    bool take(Whole whole);

    // The sound's clock rate, once a point is noted; 0 before.
    int rate() const;
    // How a seek reaches `sample`: none before the second point, where a
    // decode from the top is as short.
    std::optional<SeekJump> jump_to(std::int64_t sample) const;
    // Where the track ends, once a decode has reached it.
    std::optional<SeekPoint> end() const;
    // The samples before the last point noted.
    std::int64_t furthest() const;
    std::size_t size() const;

    // One decode at a time may read ahead of the others to note the rest
    // (SeekScan): true for the one that may.
    bool claim_scan();
    void release_scan();

private:
    const SeekFileKey key_;
    mutable std::mutex mutex_;
    int rate_ = 0;
    std::vector<SeekPoint> points_;
    std::optional<SeekPoint> end_;
    std::atomic<bool> scanned_{false};
};

// The index of the track `track` (a stream's index) of the file whose
// status is `st`, read in the container format named `format`, shared by
// every decode of it in this process; a file changed since (another size,
// time or inode) has another. The last few files' indexes are held; one
// made afresh starts from what an earlier run kept of it, if anything.
std::shared_ptr<SeekIndex> seek_index_for(const struct stat& st, int track, std::string_view format);

// Drops every index this process holds, as a new run starts with none
// (for tests and benchmarks of what a later run finds).
void forget_seek_indexes();

}  // namespace nb
