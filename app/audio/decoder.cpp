#include "app/audio/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/sound_time/media_input.h"
#include "core/sound_time/sound_clock.h"
#include "platform/process.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace nb::audio {

namespace {

constexpr int kReadBufferSize = 8192;

// Damaged packets are passed over as ffmpeg passes them, however many in a
// row: each new packet read is progress through the file. A codec that fails
// this many times with nothing decoded and nothing new read between is taken
// to give nothing more, so that no file can keep the player turning for good.
constexpr int kMostFailuresWithoutProgress = 256;

// The library's own log lines about damaged frames would go to standard
// error on every bad packet; the player reports what matters itself.
void quiet_ffmpeg_log() {
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

}  // namespace

struct Decoder::Impl {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t pos = 0;
    // The format the file's name chooses where its content alone would
    // choose another (an ADTS stream behind a large ID3 tag); null to let
    // the content choose, as it does for most files.
    const AVInputFormat* named_format = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    std::unique_ptr<AudioTrackDecoder> track;  // holds nothing of `format`: freed before it all the same
    SwrContext* swr = nullptr;
    std::optional<double> duration;

    // The input that `swr` was set up for.
    int swr_rate = 0;
    int swr_format = -1;
    AVChannelLayout swr_layout{};

    // Converted frames not yet handed out: the output of one decoded frame,
    // whose first frame lies at `pending_time` on the sound's time axis.
    std::vector<float> pending;
    std::size_t pending_at = 0;  // in floats
    std::int64_t pending_time = 0;

    // The sound's time (SoundClock), counted in what the codec gave since
    // the first sample: the place of the next frame converted, in frames at
    // kMixRate; and the seconds of all the audio decoded, converted or not.
    std::int64_t next_time = 0;
    double decoded = 0.0;

    bool demux_done = false;   // the last packet was read (flush sent)
    bool decode_done = false;  // the codec gave out its last frame
    bool drained = false;      // the resampler's tail was taken too
    int failures = 0;          // packets or frames that did not decode since the last progress
    std::int64_t furthest_read = -1;  // the furthest place in the file a packet of the track came from
    std::optional<double> skip_to;  // after a seek: the sound's time the next frame handed out lies at
    int read_failure = 0;           // the system's error of the file's last failed read

    ~Impl() {
        close_input();
        if (fd >= 0) ::close(fd);
    }

    static int read_cb(void* opaque, std::uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        const int rc = read_file_at(self->fd, self->pos, buf, size);
        if (rc < 0 && rc != AVERROR_EOF) self->read_failure = AVUNERROR(rc);
        return rc;
    }

    static std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        return seek_file_at(self->pos, self->size, offset, whence);
    }

    // Opens the file's container from its first byte and its best audio
    // track; the error is the reason, in words.
    Status open_input() {
        pos = 0;
        read_failure = 0;
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
        if (!buffer) return err("out of memory");
        io = avio_alloc_context(buffer, kReadBufferSize, 0, this, &Impl::read_cb, nullptr, &Impl::seek_cb);
        if (!io) {
            av_free(buffer);
            return err("out of memory");
        }
        io->seekable = AVIO_SEEKABLE_NORMAL;
        format = avformat_alloc_context();
        if (!format) return err("out of memory");
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Only a failed read of the file is the system's to tell; any other
        // failure is the libraries' reading of what the file holds, whose
        // codes ("Cannot allocate memory" for a size read from text) mean
        // nothing here.
        auto unreadable = [&](const char* otherwise) {
            if (read_failure != 0) return err("the file could not be read (" + os_error_text(read_failure) + ")");
            return err(otherwise);
        };
        int rc = avformat_open_input(&format, nullptr, named_format, nullptr);
        if (rc < 0) {
            // avformat_open_input frees the context on failure, not our reader.
            format = nullptr;
            if (rc == AVERROR_INVALIDDATA || rc == AVERROR_EOF) return unreadable("the format is not recognised");
            return unreadable("it is damaged or it is not audio");
        }
        rc = avformat_find_stream_info(format, nullptr);
        if (rc < 0) return unreadable("it is damaged or it is not audio");
        track = std::make_unique<AudioTrackDecoder>();
        if (auto opened = track->open(format); !opened) return opened;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != track->stream) format->streams[i]->discard = AVDISCARD_ALL;
        return {};
    }

    void close_input() {
        if (swr) swr_free(&swr);
        av_channel_layout_uninit(&swr_layout);
        swr_rate = 0;
        swr_format = -1;
        track.reset();
        if (format) avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Back to the sound's first sample: the file opened again from its
    // start and read as for the first play, so that the count starts where
    // the first play's did, whatever a container's own seek to its start
    // would make of an encoder's delay.
    Status restart() {
        close_input();
        pending.clear();
        pending_at = 0;
        pending_time = next_time = 0;
        decoded = 0.0;
        demux_done = decode_done = drained = false;
        failures = 0;
        furthest_read = -1;
        skip_to.reset();
        if (auto opened = open_input(); !opened) {
            close_input();
            demux_done = decode_done = drained = true;
            return opened;
        }
        return {};
    }

    bool ensure_resampler(const AVFrame* f) {
        AVChannelLayout in_layout{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
            av_channel_layout_default(&in_layout, std::max(1, f->ch_layout.nb_channels));
        } else if (av_channel_layout_copy(&in_layout, &f->ch_layout) < 0) {
            return false;
        }
        bool same = swr && swr_rate == f->sample_rate && swr_format == f->format &&
                    av_channel_layout_compare(&swr_layout, &in_layout) == 0;
        if (same) {
            av_channel_layout_uninit(&in_layout);
            return true;
        }
        if (swr) swr_free(&swr);
        av_channel_layout_uninit(&swr_layout);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        int rc = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, kMixRate, &in_layout,
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        // A mono track is heard at full level on both sides, not lowered by
        // the 3 dB that a centre channel gets in a downmix.
        if (rc >= 0 && in_layout.nb_channels == 1) {
            static const double both_sides[2] = {1.0, 1.0};
            swr_set_matrix(swr, both_sides, 1);
        }
        if (rc < 0 || swr_init(swr) < 0) {
            if (swr) swr_free(&swr);
            av_channel_layout_uninit(&in_layout);
            return false;
        }
        swr_rate = f->sample_rate;
        swr_format = f->format;
        swr_layout = in_layout;  // takes over the copy
        return true;
    }

    // Converts one decoded frame (or, with null, the resampler's tail) and
    // appends it to `pending`.
    void convert(const AVFrame* f) {
        if (!swr) return;
        int in_samples = f ? f->nb_samples : 0;
        int room = swr_get_out_samples(swr, in_samples);
        if (room <= 0) return;
        std::size_t old = pending.size();
        pending.resize(old + static_cast<std::size_t>(room) * kMixChannels);
        auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + old);
        int got = swr_convert(swr, &out, room, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                              in_samples);
        pending.resize(old + static_cast<std::size_t>(std::max(got, 0)) * kMixChannels);
    }

    // Decodes until `pending` holds something or the track has ended.
    // False when `give_up` held first.
    bool refill(const std::function<bool()>& give_up) {
        while (pending_at >= pending.size() && !drained) {
            if (give_up && give_up()) return false;
            pending.clear();
            pending_at = 0;
            pending_time = next_time;
            if (decode_done) {
                // A seek's place past the last sample lands at the end.
                if (skip_to) next_time = SoundClock{kMixRate}.sample_at(decoded);
                skip_to.reset();
                pending_time = next_time;
                convert(nullptr);
                next_time += static_cast<std::int64_t>(pending.size() / kMixChannels);
                drained = true;
                break;
            }
            int rc = avcodec_receive_frame(track->codec, track->frame);
            if (rc == 0) {
                failures = 0;
                handle_frame();
                av_frame_unref(track->frame);
                continue;
            }
            if (rc == AVERROR_EOF) {
                decode_done = true;
                continue;
            }
            if (rc != AVERROR(EAGAIN)) {
                // A frame that does not decode (a damaged header, say) is
                // skipped and the next packet tried.
                if (++failures >= kMostFailuresWithoutProgress) decode_done = true;
                continue;
            }
            if (demux_done) {
                decode_done = true;
                continue;
            }
            feed_packet();
        }
        return true;
    }

    void end_of_packets() {
        demux_done = true;
        avcodec_send_packet(track->codec, nullptr);
    }

    void feed_packet() {
        AVPacket* packet = track->packet;
        for (;;) {
            int rc = av_read_frame(format, packet);
            if (rc < 0) {
                // The end of the file, or a read error: either way the track
                // ends with what the codec still holds.
                end_of_packets();
                return;
            }
            if (packet->stream_index != track->stream) {
                av_packet_unref(packet);
                continue;
            }
            const std::int64_t from = packet->pos >= 0 ? packet->pos : avio_tell(format->pb);
            if (from > furthest_read) {
                furthest_read = from;
                failures = 0;
            }
            rc = avcodec_send_packet(track->codec, packet);
            av_packet_unref(packet);
            // A damaged packet is skipped; the next one may decode.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF && ++failures >= kMostFailuresWithoutProgress)
                end_of_packets();
            return;
        }
    }

    // Counts a decoded frame on the sound's time axis and converts it; on
    // the way to a seek's place, frames wholly before it are only counted.
    void handle_frame() {
        const AVFrame* f = track->frame;
        const SoundClock mix{kMixRate};
        const double start = decoded;
        decoded += f->sample_rate > 0 ? static_cast<double>(f->nb_samples) / f->sample_rate : 0.0;
        std::size_t drop_frames = 0;
        if (skip_to) {
            if (decoded <= *skip_to) return;
            // The seek's place lies in this frame: its output starts where
            // the frame does, and what comes before the place is dropped.
            next_time = mix.sample_at(start);
            drop_frames = static_cast<std::size_t>(std::max<std::int64_t>(mix.sample_at(*skip_to) - next_time, 0));
            skip_to.reset();
        }
        if (!ensure_resampler(f)) return;
        pending_time = next_time;
        convert(f);
        next_time += static_cast<std::int64_t>(pending.size() / kMixChannels);
        pending_at += std::min(pending.size(), drop_frames * kMixChannels);
    }
};

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::~Decoder() = default;

Result<std::unique_ptr<Decoder>> Decoder::open(const std::string& path) {
    quiet_ffmpeg_log();
    auto impl = std::make_unique<Impl>();
    // The library's own database is never opened here (see database_files.h).
    // Nothing but a regular file, and no open that waits (a pipe would hold
    // the player for good).
    auto opened = open_for_reading(path);
    auto fail = [&](const std::string& why) { return err("Could not decode " + path + ": " + why); };
    if (!opened.ok() && opened.error == EISDIR) return fail("it is a folder, not a file");
    if (!opened.ok()) return err("Could not open " + path + ": " + opened.error_text());
    impl->fd = opened.fd.release();

    struct stat st {};
    if (::fstat(impl->fd, &st) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail("it is a folder, not a file");
    impl->size = st.st_size;
    if (impl->size == 0) return fail("the file is empty");

    if (const std::string named = format_chosen_by_name(impl->fd, path); !named.empty())
        impl->named_format = av_find_input_format(named.c_str());
    if (auto input = impl->open_input(); !input) {
        if (!impl->named_format) return fail(input.error());
        // The name chose a format the file does not open in (zeros named
        // .mp3): the content alone chooses, and tells what the file is not.
        impl->close_input();
        impl->named_format = nullptr;
        if (auto by_content = impl->open_input(); !by_content) return fail(by_content.error());
    }
    const AVStream* stream = impl->format->streams[impl->track->stream];
    if (impl->format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        double seconds = 0.0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        else if (impl->format->duration != AV_NOPTS_VALUE && impl->format->duration > 0)
            seconds = static_cast<double>(impl->format->duration) / AV_TIME_BASE;
        if (seconds > 0.0 && std::isfinite(seconds)) impl->duration = seconds;
    }
    return std::unique_ptr<Decoder>(new Decoder(std::move(impl)));
}

std::optional<double> Decoder::total_duration() const { return impl_->duration; }

Decoder::Decoded Decoder::read(float* out, std::size_t frames, const std::function<bool()>& give_up) {
    Impl& d = *impl_;
    Decoded run;
    while (run.frames < frames) {
        if (!d.refill(give_up)) break;
        const std::size_t available = (d.pending.size() - d.pending_at) / kMixChannels;
        if (available == 0) break;
        if (run.frames == 0) run.at = d.pending_time + static_cast<std::int64_t>(d.pending_at / kMixChannels);
        const std::size_t take = std::min(available, frames - run.frames);
        std::memcpy(out + run.frames * kMixChannels, d.pending.data() + d.pending_at,
                    take * kMixChannels * sizeof(float));
        d.pending_at += take * kMixChannels;
        run.frames += take;
    }
    if (run.frames == 0) run.at = d.next_time;
    return run;
}

Status Decoder::seek(double seconds) {
    Impl& d = *impl_;
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    if (seconds < d.decoded) {
        if (auto again = d.restart(); !again) return err("the file could not be opened again (" + again.error() + ")");
    } else {
        // What waits to be handed out lies before the place; the frame the
        // place lies in starts a resampler of its own.
        d.pending.clear();
        d.pending_at = 0;
        if (d.swr) swr_free(&d.swr);
        av_channel_layout_uninit(&d.swr_layout);
        d.swr_rate = 0;
        d.swr_format = -1;
    }
    d.skip_to = seconds;
    return {};
}

}  // namespace nb::audio
