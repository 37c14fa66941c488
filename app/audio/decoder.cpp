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

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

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
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AudioTrackDecoder track;  // holds nothing of `format`: freed after it
    SwrContext* swr = nullptr;
    AVRational time_base{1, 1};
    std::int64_t start_pts = 0;
    std::optional<double> duration;

    // The input that `swr` was set up for.
    int swr_rate = 0;
    int swr_format = -1;
    AVChannelLayout swr_layout{};

    // Converted frames not yet handed out: the output of one decoded frame,
    // whose first frame lies at `pending_time` in the file's time.
    std::vector<float> pending;
    std::size_t pending_at = 0;  // in floats
    std::int64_t pending_time = 0;

    // The file's time, in frames at kMixRate from the track's start, of the
    // next frame converted; and where the last decoded frame ended, in
    // seconds of the stream's own time.
    std::int64_t next_time = 0;
    double decoded_end = 0.0;

    bool demux_done = false;   // the last packet was read (flush sent)
    bool decode_done = false;  // the codec gave out its last frame
    bool drained = false;      // the resampler's tail was taken too
    int failures = 0;          // packets or frames that did not decode since the last progress
    std::int64_t furthest_read = -1;  // the furthest place in the file a packet of the track came from
    std::optional<double> skip_to;  // after a seek: drop output before this time
    int read_failure = 0;           // the system's error of the file's last failed read

    ~Impl() {
        if (swr) swr_free(&swr);
        av_channel_layout_uninit(&swr_layout);
        if (format) avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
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
    // appends it to `pending`, dropping what lies before a seek target.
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

    double frame_start_seconds(const AVFrame* f) const {
        std::int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) return -1.0;
        return static_cast<double>(pts - start_pts) * av_q2d(time_base);
    }

    // Decodes until `pending` holds something or the track has ended.
    void refill() {
        while (pending_at >= pending.size() && !drained) {
            pending.clear();
            pending_at = 0;
            pending_time = next_time;
            if (decode_done) {
                convert(nullptr);
                next_time += static_cast<std::int64_t>(pending.size() / kMixChannels);
                drained = true;
                break;
            }
            int rc = avcodec_receive_frame(track.codec, track.frame);
            if (rc == 0) {
                failures = 0;
                handle_frame();
                av_frame_unref(track.frame);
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
    }

    void end_of_packets() {
        demux_done = true;
        avcodec_send_packet(track.codec, nullptr);
    }

    void feed_packet() {
        AVPacket* packet = track.packet;
        for (;;) {
            int rc = av_read_frame(format, packet);
            if (rc < 0) {
                // The end of the file, or a read error: either way the track
                // ends with what the codec still holds.
                end_of_packets();
                return;
            }
            if (packet->stream_index != track.stream) {
                av_packet_unref(packet);
                continue;
            }
            const std::int64_t from = packet->pos >= 0 ? packet->pos : avio_tell(format->pb);
            if (from > furthest_read) {
                furthest_read = from;
                failures = 0;
            }
            rc = avcodec_send_packet(track.codec, packet);
            av_packet_unref(packet);
            // A damaged packet is skipped; the next one may decode.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF && ++failures >= kMostFailuresWithoutProgress)
                end_of_packets();
            return;
        }
    }

    void handle_frame() {
        const AVFrame* f = track.frame;
        if (!ensure_resampler(f)) return;
        const double start = frame_start_seconds(f);
        const double length = static_cast<double>(f->nb_samples) / std::max(f->sample_rate, 1);
        std::size_t drop_frames = 0;
        if (skip_to) {
            if (start >= 0.0) {
                if (start + length <= *skip_to) return;  // wholly before the target
                if (start < *skip_to) drop_frames = static_cast<std::size_t>(std::llround((*skip_to - start) * kMixRate));
                // Where the seek landed, which the container may place off the target.
                next_time = std::llround(start * kMixRate);
            } else {
                next_time = std::llround(*skip_to * kMixRate);
            }
            skip_to.reset();
        } else if (start >= 0.0 && start - decoded_end >= length / 2) {
            // Frames that did not decode leave a stretch of the file's time
            // with nothing in it: what follows plays at its own time. Less
            // than half a frame is the rounding of a container's timestamps.
            next_time += std::llround((start - decoded_end) * kMixRate);
        }
        decoded_end = (start >= 0.0 ? start : decoded_end) + length;
        pending_time = next_time;
        convert(f);
        next_time += static_cast<std::int64_t>(pending.size() / kMixChannels);
        std::size_t drop = std::min(pending.size(), drop_frames * kMixChannels);
        pending_at += drop;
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

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
    if (!buffer) return fail("out of memory");
    impl->io = avio_alloc_context(buffer, kReadBufferSize, 0, impl.get(), &Impl::read_cb, nullptr, &Impl::seek_cb);
    if (!impl->io) {
        av_free(buffer);
        return fail("out of memory");
    }
    impl->io->seekable = AVIO_SEEKABLE_NORMAL;

    impl->format = avformat_alloc_context();
    if (!impl->format) return fail("out of memory");
    impl->format->pb = impl->io;
    impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Only a failed read of the file is the system's to tell; any other
    // failure is the libraries' reading of what the file holds, whose codes
    // ("Cannot allocate memory" for a size read from text) mean nothing here.
    auto unreadable = [&](const char* otherwise) {
        if (impl->read_failure != 0) return fail("the file could not be read (" + os_error_text(impl->read_failure) + ")");
        return fail(otherwise);
    };
    int rc = avformat_open_input(&impl->format, nullptr, nullptr, nullptr);
    if (rc < 0) {
        // avformat_open_input frees the context on failure, not our reader.
        impl->format = nullptr;
        if (rc == AVERROR_INVALIDDATA || rc == AVERROR_EOF) return unreadable("the format is not recognised");
        return unreadable("it is damaged or it is not audio");
    }
    rc = avformat_find_stream_info(impl->format, nullptr);
    if (rc < 0) return unreadable("it is damaged or it is not audio");

    if (auto track = impl->track.open(impl->format); !track) return fail(track.error());
    const int chosen = impl->track.stream;
    AVStream* stream = impl->format->streams[chosen];
    for (unsigned i = 0; i < impl->format->nb_streams; ++i)
        if (static_cast<int>(i) != chosen) impl->format->streams[i]->discard = AVDISCARD_ALL;

    impl->time_base = stream->time_base;
    impl->start_pts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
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

Decoder::Decoded Decoder::read(float* out, std::size_t frames) {
    Impl& d = *impl_;
    Decoded run;
    while (run.frames < frames) {
        d.refill();
        const std::size_t available = (d.pending.size() - d.pending_at) / kMixChannels;
        if (available == 0) break;
        const std::int64_t at = d.pending_time + static_cast<std::int64_t>(d.pending_at / kMixChannels);
        if (run.frames == 0) {
            run.at = at;
        } else if (at != run.at + static_cast<std::int64_t>(run.frames)) {
            break;  // the file's time moves on past a stretch with nothing in it
        }
        const std::size_t take = std::min(available, frames - run.frames);
        std::memcpy(out + run.frames * kMixChannels, d.pending.data() + d.pending_at,
                    take * kMixChannels * sizeof(float));
        d.pending_at += take * kMixChannels;
        run.frames += take;
    }
    return run;
}

Status Decoder::seek(double seconds) {
    Impl& d = *impl_;
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    seconds = std::min(seconds, 1e9);  // far past any end, inside the timestamp range
    std::int64_t ts = d.start_pts + static_cast<std::int64_t>(std::floor(seconds / av_q2d(d.time_base)));
    int rc = avformat_seek_file(d.format, d.track.stream, INT64_MIN, ts, ts, 0);
    if (rc < 0) rc = av_seek_frame(d.format, d.track.stream, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) return err("seek failed (" + av_error_text(rc) + ")");
    avcodec_flush_buffers(d.track.codec);
    if (d.swr) swr_free(&d.swr);
    av_channel_layout_uninit(&d.swr_layout);
    d.swr_rate = 0;
    d.swr_format = -1;
    d.pending.clear();
    d.pending_at = 0;
    d.demux_done = d.decode_done = d.drained = false;
    d.failures = 0;
    d.furthest_read = -1;
    d.skip_to = seconds;
    return {};
}

}  // namespace nb::audio
