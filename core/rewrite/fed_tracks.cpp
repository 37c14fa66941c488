#include "core/rewrite/fed_tracks.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/os_error.h"
#include "core/js.h"
#include "core/library_health.h"

namespace nb::rewrite {

namespace {

// The sample format that holds a codec's decoded samples without loss: 24-
// and 32-bit integers as 32-bit ones (a float holds only 24 bits), doubles
// as doubles, and the rest as what they are or as floats.
AVSampleFormat lossless_format(int codec_format) {
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(codec_format))) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16: return AV_SAMPLE_FMT_S16;
        case AV_SAMPLE_FMT_S32: return AV_SAMPLE_FMT_S32;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_S64: return AV_SAMPLE_FMT_DBL;
        default: return AV_SAMPLE_FMT_FLT;
    }
}

const char* raw_format_name(AVSampleFormat format) {
    switch (format) {
        case AV_SAMPLE_FMT_S16: return "s16le";
        case AV_SAMPLE_FMT_S32: return "s32le";
        case AV_SAMPLE_FMT_DBL: return "f64le";
        default: return "f32le";
    }
}

constexpr std::size_t kMostTracks = 32;

// The containers a rewrite writes that hold one audio stream at most.
bool holds_one_track(const AudioEncoding& enc) {
    return enc.muxer == "mp3" || enc.muxer == "adts" || enc.muxer == "wav" || enc.muxer == "flac";
}

std::string decode_failure(const std::string& reason) {
    return "The sound's file could not be decoded here (" + reason + "), so it was not rewritten";
}

// Why a track of the sound's file in `folder` could not be opened, from
// `failed`: a read of the file that failed as file_read_refusal tells it,
// else what does not decode, of `which` track where it is named.
Error open_failure(Status failed, const std::string& folder, const std::string& which = {}) {
    Error why = std::move(failed).take_error();
    if (why.errnum != 0) return file_read_refusal(std::move(why), folder);
    return err(decode_failure(which.empty() ? why.message : which + ": " + why.message));
}

// Sets the shape the opened track `t` is handed out in and decodes its
// first run, which tells that shape.
Status start_track(FedTrack& t, int rate, int number, const std::string& folder) {
    const std::string which = "its audio track " + std::to_string(number);
    t.stream = t.decoder.stream()->index;
    const AVSampleFormat format = rate > 0 ? AV_SAMPLE_FMT_FLT : lossless_format(t.decoder.stream()->codecpar->format);
    t.decoder.convert_to({rate, 0, format});
    t.raw_format = raw_format_name(format);
    const SoundDecoder::Run first = t.decoder.next_run();
    if (auto read = t.decoder.failure(); !read) return open_failure(std::move(read), folder);
    t.clock = t.decoder.counted().clock;
    t.rate = t.decoder.output_rate();
    t.frame_bytes = t.decoder.output_frame_bytes();
    const AVChannelLayout* layout = t.decoder.output_layout();
    if (first.frames == 0 || t.rate <= 0 || !layout || t.frame_bytes == 0) {
        return err(decode_failure("nothing of " + which + " decodes"));
    }
    char described[128] = {};
    if (av_channel_layout_describe(layout, described, sizeof described) < 0) {
        return err(decode_failure("the channel layout of " + which + " cannot be told"));
    }
    t.layout = described;
    t.first_run.assign(first.data, first.data + first.frames * t.frame_bytes);
    t.first_at = first.at;
    return {};
}

// Writes all of `bytes` to the pipe `fd` (which does not block), waiting
// for ffmpeg to read while it runs. False once ffmpeg has ended.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size, const std::atomic<bool>& over) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // ffmpeg holds the other end until it ends, and this process holds
        // its copy until the run is over: a write never fails for the
        // reader's going, so the wait looks at whether the run is over.
        pollfd p{fd, POLLOUT, 0};
        if (over.load()) return false;
        (void)::poll(&p, 1, 50);
    }
    return true;
}

// Hands ffmpeg the samples of the track that `keep` holds, in order, after
// the silence it holds before them. A read of the file that fails ends the
// run: no track is handed over on, and the new file is not kept.
void feed(FedTrack& t, int fd, std::atomic<bool>& over) {
    const auto give_up = [&] { return over.load(); };
    auto hand = [&](const std::uint8_t* data, std::size_t frames, std::int64_t at) {
        const std::int64_t from = std::max(at, t.keep.first);
        std::int64_t to = at + static_cast<std::int64_t>(frames);
        if (t.keep.end) to = std::min(to, *t.keep.end);
        if (to <= from) return true;
        const std::size_t bytes = static_cast<std::size_t>(to - from) * t.frame_bytes;
        if (!write_all(fd, data + static_cast<std::size_t>(from - at) * t.frame_bytes, bytes, over)) return false;
        t.handed += to - from;
        return true;
    };
    const auto past_end = [&](std::int64_t at) { return t.keep.end && at >= *t.keep.end; };
    {
        const std::vector<std::uint8_t> silence(std::min<std::size_t>(t.keep.silence, 4096) * t.frame_bytes, 0);
        for (std::int64_t left = t.keep.silence; left > 0;) {
            const auto frames = std::min<std::int64_t>(left, static_cast<std::int64_t>(silence.size() / t.frame_bytes));
            if (!write_all(fd, silence.data(), static_cast<std::size_t>(frames) * t.frame_bytes, over)) return;
            t.handed += frames;
            left -= frames;
        }
    }
    // Decoded from the top, as the list counted it, however far the range
    // lies: a jump would start the resampler afresh where the track's rate
    // changes, and hand out other samples than a decode from the top.
    std::vector<std::uint8_t> first = std::move(t.first_run);
    if (!hand(first.data(), first.size() / t.frame_bytes, t.first_at)) return;
    for (;;) {
        const SoundDecoder::Run run = t.decoder.next_run(give_up);
        if (run.frames == 0) {
            t.read = t.decoder.failure();
            if (!t.read) over.store(true);
            return;
        }
        if (past_end(run.at)) return;
        if (!hand(run.data, run.frames, run.at)) return;
    }
}

// Where a track's first sample lies after the listed track's, in seconds,
// as their first frames' timestamps place them; 0 where either states none.
double lead_of(const FedTrack& t, const FedTrack& listed) {
    const std::optional<double> at = t.decoder.starts_at(), listed_at = listed.decoder.starts_at();
    if (!at || !listed_at) return 0;
    return *at - *listed_at;
}

// Less than this between the starts of two tracks is a rewrite's rounding,
// not a place in time (a millisecond: a sample at 1 kHz).
constexpr double kSameStart = 0.001;

}  // namespace

Result<FedTracks> open_fed_tracks(const Fd& file, const std::string& path, const AudioEncoding& enc, int rate) {
    FedTracks fed;
    fed.folder = folder_of(path);
    const int copy = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return err(os_error_text(errno));
    fed.tracks.emplace_back();
    FedTrack& listed = fed.tracks.front();
    if (auto opened = listed.decoder.open(Fd(copy), path); !opened) return open_failure(std::move(opened), fed.folder);
    // The other tracks are read in the format the listed one was.
    const AVInputFormat* format = listed.decoder.container()->iformat;
    const AVFormatContext* container = listed.decoder.container();
    const int listed_stream = listed.decoder.stream()->index;
    std::vector<int> others;
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        const AVStream* s = container->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && static_cast<int>(i) != listed_stream) {
            others.push_back(static_cast<int>(i));
        }
    }
    // Each track is decoded and handed over on a thread and a pipe of its
    // own: a file stating hundreds of tracks is not one to rewrite.
    if (others.size() + 1 > kMostTracks) {
        return err(409, "The sound's file holds " + std::to_string(others.size() + 1) + " audio tracks, more than the " +
                            std::to_string(kMostTracks) + " a rewrite keeps, so it was not rewritten");
    }
    if (!others.empty() && holds_one_track(enc)) {
        return err(409, "The sound's file holds " + std::to_string(others.size() + 1) + " audio tracks and a ." +
                   enc.extension + " file holds only one, so rewriting it would lose all but one");
    }
    if (auto started = start_track(listed, rate, 1, fed.folder); !started) return std::move(started).take_error();
    int number = 1;
    for (int stream : others) {
        ++number;
        const int again = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
        if (again < 0) return err(os_error_text(errno));
        FedTrack t;
        if (auto opened = t.decoder.open({Fd(again), path, format, stream}); !opened) {
            return open_failure(std::move(opened), fed.folder, "its audio track " + std::to_string(number));
        }
        if (auto started = start_track(t, rate, number, fed.folder); !started) return std::move(started).take_error();
        t.lead = lead_of(t, fed.listed());
        if (std::fabs(t.lead) < kSameStart) t.lead = 0;
        fed.tracks.push_back(std::move(t));
    }
    return fed;
}

void keep_range(FedTracks& fed, const AudioEncoding& enc, std::int64_t unstated_priming, double start,
                std::optional<double> end) {
    for (FedTrack& track : fed.tracks) {
        const std::int64_t left_out =
            enc.delay_unstated ? unstated_delay_left_out(unstated_priming, track.clock.rate, track.rate) : 0;
        track.keep = kept_samples(track.rate, start, end, left_out, track.lead);
    }
}

std::optional<std::string> track_starting_before_the_listed(const FedTracks& fed) {
    for (std::size_t i = 1; i < fed.tracks.size(); ++i) {
        if (fed.tracks[i].lead >= 0) continue;
        return "its audio track " + std::to_string(i + 1) + " starts " +
               js_number_to_string(std::round(-fed.tracks[i].lead * 1000) / 1000) + " s before the one listed";
    }
    return std::nullopt;
}

Result<ToolOutput> run_ffmpeg_on_tracks(const std::string& program, FedTracks& fed, const ToolInput& source,
                                        const AudioEncoding& enc, const std::vector<std::string>& output_args,
                                        std::vector<int> pass_fds, std::chrono::milliseconds timeout) {
    struct Pipe {
        Fd read, write;
    };
    std::vector<Pipe> pipes;
    for (std::size_t i = 0; i < fed.tracks.size(); ++i) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return err(os_error_text(errno));
        Pipe p{Fd(ends[0]), Fd(ends[1])};
        // A larger pipe lets the decode run ahead of the encoder.
        (void)::fcntl(p.write.get(), F_SETPIPE_SZ, 1 << 20);
        (void)::fcntl(p.write.get(), F_SETFL, ::fcntl(p.write.get(), F_GETFL) | O_NONBLOCK);
        pass_fds.push_back(p.read.get());
        pipes.push_back(std::move(p));
    }
    pass_fds.push_back(source.fd);

    std::vector<std::string> args;
    for (std::size_t i = 0; i < fed.tracks.size(); ++i) {
        const FedTrack& t = fed.tracks[i];
        args.insert(args.end(), {"-f", t.raw_format, "-ar", std::to_string(t.rate), "-ch_layout", t.layout, "-i",
                                 "pipe:" + std::to_string(pipes[i].read.get())});
    }
    const std::string tags = std::to_string(fed.tracks.size());
    for (auto& a : source.format_args()) args.push_back(std::move(a));
    args.insert(args.end(), {"-i", source.url()});
    for (std::size_t i = 0; i < fed.tracks.size(); ++i) {
        const std::string out = std::to_string(i);
        args.insert(args.end(), {"-map", out + ":a", "-map_metadata:s:a:" + out,
                                 tags + ":s:" + std::to_string(fed.tracks[i].stream)});
    }
    args.insert(args.end(), {"-map_metadata", tags, "-map_chapters", tags});
    // The listed track, written first, is marked as the listed one, and the
    // others are not: in a container that keeps a default track, and in the
    // tags of one that keeps none, where ffmpeg's own pick among tracks
    // alike would go by the bit rates and frame counts the encoder made.
    if (fed.tracks.size() > 1) {
        for (std::size_t i = 0; i < fed.tracks.size(); ++i) {
            const std::string out = std::to_string(i);
            args.insert(args.end(), {"-disposition:a:" + out, i == 0 ? "default" : "0", "-metadata:s:a:" + out,
                                     std::string(kListedTrackTag) + "=" + (i == 0 ? "1" : "")});
        }
    }
    // An MP3 keeps its cover picture, as it always has; other containers
    // are written with their audio alone.
    if (std::find(enc.trim_args.begin(), enc.trim_args.end(), "-vn") == enc.trim_args.end()) {
        args.insert(args.end(), {"-map", tags + ":v:0?"});
    }
    args.insert(args.end(), output_args.begin(), output_args.end());

    std::atomic<bool> over{false};
    std::vector<std::thread> feeders;
    const auto join_feeders = [&] {
        over.store(true);
        for (auto& f : feeders) f.join();
    };
    try {
        for (std::size_t i = 0; i < fed.tracks.size(); ++i) {
            feeders.emplace_back([&, i] {
                feed(fed.tracks[i], pipes[i].write.get(), over);
                pipes[i].write.reset();  // the end of the track
            });
        }
    } catch (const std::system_error& e) {
        // ffmpeg is not started: those started stop at their first write.
        join_feeders();
        return err("No thread could be started to hand the sound's audio to ffmpeg (" + os_error_text(e.code()) +
                   "), so it was not rewritten");
    }
    auto run = run_process_captured(program, args, std::nullopt, timeout, pass_fds);
    join_feeders();
    for (FedTrack& t : fed.tracks) {
        if (!t.read) return file_read_refusal(std::move(t.read).take_error(), fed.folder);
    }
    return run;
}

}  // namespace nb::rewrite
