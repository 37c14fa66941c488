#pragma once
// The one decode of a sound: every reader of a sound's audio in this process
// (the listing's length and waveform, the loudness measure, the player, and
// what a rewrite reads of its source) reads it here, so that all of them
// hear the same samples and count them alike:
// - the format ffmpeg would read the file in, given it by its name
//   (formats_to_try), and the track the listing lists (av_find_best_stream)
//   or another audio track asked for by its index;
// - the codec on one thread, as the tools are told to decode (ToolInput);
// - a packet that does not decode is passed over, however many in a row, as
//   ffmpeg does: the track ends at the end of the file, never after a count
//   of failures;
// - a read of the file that fails is no end: the decode stops there, and
//   tells it (failure()), so that no measure, change or play takes what was
//   read before it for the whole sound;
// - the samples counted on the sound's clock (DecodedSamples): the first
//   decoded frame's rate sets it;
// - one resampler, to the rate, channels and sample format asked for; where
//   a stream's format or rate changes, the old one's tail comes first;
// - a seek lands at its sample: by the positions noted while the sound was
//   decoded before (seek_index.h), else by a decode from the top.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "base/fd.h"
#include "base/result.h"
#include "core/sound_time/media_input.h"
#include "core/sound_time/seek_index.h"

struct AVChannelLayout;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

namespace nb {

// What the decoded audio is handed out as: interleaved samples at one rate,
// of one channel layout and one sample format for the whole sound.
struct SampleShape {
    // Samples a second; 0 for the sound's clock (the first decoded frame's).
    int rate = 0;
    // 0 for the first decoded frame's layout, or that many channels in
    // their usual layout. A mono track handed out as stereo is heard at full
    // level on both sides, not lowered as a centre channel in a downmix is.
    int channels = 0;
    // Interleaved samples (a planar format is taken as its interleaved form).
    AVSampleFormat format = AV_SAMPLE_FMT_FLT;
};

class SoundDecoder {
public:
    SoundDecoder();
    ~SoundDecoder();
    SoundDecoder(SoundDecoder&&) noexcept;
    SoundDecoder& operator=(SoundDecoder&&) noexcept;

    // Opens the regular file at `path` (open_for_reading) and its track
    // `track` (kListedTrack, or an audio stream's index). Fails with the
    // reason in words, to follow "Could not decode <file>: " (the system's
    // text when the file cannot be opened at all, carrying its error number
    // as a read that failed does, see unopened; read_failure where a read of
    // it failed).
    Status open(const std::string& path, int track = kListedTrack);
    // The same for the regular file open as `file`, whose name `name` takes
    // part in the choice of its format as a name does for ffmpeg.
    Status open(Fd file, const std::string& name, int track = kListedTrack);
    // What another decode needs to read the very file this one reads, in
    // its format and on its track, wherever its name now leads.
    struct Source {
        Fd file;
        std::string name;
        const AVInputFormat* format = nullptr;
        int track = kListedTrack;
    };
    Result<Source> source() const;
    Status open(Source source);

    // Whether a container was opened, even where no track of it decodes;
    // then the format it was read in and its streams, and the reason its
    // track did not open.
    bool container_opened() const;
    const AVFormatContext* container() const;
    const std::string& track_failure() const;
    // The stream decoded, once open.
    const AVStream* stream() const;

    // Decodes on: the next frame of the track in order, counted (counted()
    // gives the samples before it, frame_start() where it starts), or null
    // where the track ends, a read of the file failed (failure()) or
    // `give_up` held (checked between packets).
    // After a seek, the frame holding its target comes first, whole. Valid
    // until the next call.
    const AVFrame* next_frame(const std::function<bool()>& give_up = {});
    // Where the frame last handed out starts, on the sound's clock.
    std::int64_t frame_start() const;
    // The samples decoded from the first to the end of the last frame.
    const DecodedSamples& counted() const;
    // Where the first sample decoded lies on the file's clock, in seconds:
    // the timestamp of the frame that holds it, once decoded; none where it
    // states none. Never a sound's time (sound_clock.h), only where the
    // tracks of one file lie against each other: a track that two recorders
    // started apart, or an edit list, places later than another.
    std::optional<double> starts_at() const;
    // Whether the track has ended (not only been given up on, nor stopped
    // at a read that failed).
    bool ended() const;
    // Why the decode stopped short of the end: a read of the file that
    // failed (read_failure, carrying the system's error number); none while
    // every read went through. A seek reads the file anew.
    Status failure() const;
    // Packets the codec took and frames it gave: none of either means
    // nothing of the track decoded.
    std::size_t packets_taken() const;
    std::size_t frames_decoded() const;

    // Hands out converted audio from here on (set before the first read).
    void convert_to(const SampleShape& shape);
    // The shape being handed out, known once a frame has decoded: its rate,
    // channel layout and bytes a sample frame.
    int output_rate() const;
    const AVChannelLayout* output_layout() const;
    std::size_t output_frame_bytes() const;

    // The next run of converted audio: the samples of the next frame, or the
    // resampler's tail after the last; `frames` 0 at the end, at a read that
    // failed (failure()) or when `give_up` held. `at` is where the run's first sample lies on the clock
    // handed out (output_rate()), counted from the sound's first sample.
    // The runs follow each other without a gap; `data` is valid until the
    // next call.
    struct Run {
        const std::uint8_t* data = nullptr;
        std::size_t frames = 0;
        std::int64_t at = 0;
    };
    Run next_run(const std::function<bool()>& give_up = {});
    // Up to `frames` sample frames of converted audio into `out`, in order
    // and without a gap; `at` as for next_run, and with no frames, where the
    // sound ends.
    Run read(void* out, std::size_t frames, const std::function<bool()>& give_up = {});

    // Moves to `seconds` of the sound's time: the next read starts at the
    // sample that many seconds from the first on its clock, or at the end
    // where the sound is shorter. Carried out by the next read, which may be
    // given up and asked again.
    void seek(double seconds);

    // The positions this decode notes and seeks by, shared with every
    // decode of the file's track in this process.
    const std::shared_ptr<SeekIndex>& seek_index() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Reads ahead of a decode, on a thread of its own at a low priority, to note
// the positions of the rest of its sound (seek_index.h), so that a seek
// anywhere in a long sound lands at once. None is started where the index
// is whole already or another decode reads ahead for it. Stops when
// dropped.
class SeekScan {
public:
    static std::unique_ptr<SeekScan> start(const SoundDecoder& like);
    ~SeekScan();
    SeekScan(const SeekScan&) = delete;
    SeekScan& operator=(const SeekScan&) = delete;

    struct State;

private:
    explicit SeekScan(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace nb
