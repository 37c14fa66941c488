#include "core/sound_time/sound_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "platform/process.h"

namespace nb {

namespace {

// The layout a frame states, or the usual one for its count of channels
// where it states none.
bool frame_layout(const AVFrame* f, AVChannelLayout& layout) {
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
        av_channel_layout_default(&layout, std::max(1, f->ch_layout.nb_channels));
        return true;
    }
    return av_channel_layout_copy(&layout, &f->ch_layout) >= 0;
}

}  // namespace

struct SoundDecoder::Impl {
    Fd file;
    struct stat st {};
    std::string name;
    const AVInputFormat* format = nullptr;  // the format the container opened in
    std::unique_ptr<MediaInput> in;
    std::unique_ptr<AudioTrackDecoder> track;  // freed before `in`, whose streams it decodes
    std::string track_failure;
    std::shared_ptr<SeekIndex> index;

    // ---- The decode ----
    DecodedSamples count;       // the samples before the next frame counted
    std::int64_t frame_start = 0;
    bool draining = false;      // the last packet was read and the codec told so
    bool ended = false;         // the codec gave out its last frame
    int failed = 0;             // the system's error of a read of the file that failed: no end
    bool packet_held = false;   // a packet the codec could not take yet waits in track->packet
    bool frame_out = false;     // track->frame holds the frame last handed out
    std::size_t packets = 0;
    std::size_t frames = 0;
    std::int64_t last_pos = -2;  // the packet position of the frame before
    std::optional<double> starts_at;  // the first frame's timestamp, in seconds

    // ---- A seek ----
    std::optional<double> seek_seconds;      // asked for, not yet begun
    std::optional<double> target_seconds;    // begun, the sound's clock not yet known
    std::optional<std::int64_t> target;      // the sample it lands at
    std::optional<SeekPoint> identify;       // after a jump: the frame to count from
    std::int64_t identify_budget = 0;        // frames' samples the jump may pass before that frame
    std::int64_t landing_drop = 0;           // samples of the frame handed out that lie before the target

    // ---- The conversion ----
    SampleShape shape;
    SwrContext* swr = nullptr;
    int swr_rate = 0;
    int swr_format = -1;
    AVChannelLayout swr_layout{};
    AVChannelLayout out_layout{};  // set by the first frame converted
    std::vector<std::uint8_t> out;
    std::int64_t out_next = 0;  // where the next run starts, on the clock handed out
    bool tail_taken = false;
    Run carry;                  // what read() has not handed out yet of the last run
    std::size_t carry_used = 0;

    ~Impl() {
        drop_resampler();
        av_channel_layout_uninit(&out_layout);
        track.reset();
        in.reset();
    }

    // ---- Opening ----

    Status open_track(const AVInputFormat* fmt, int asked) {
        auto opened_in = std::make_unique<MediaInput>();
        if (auto c = open_container(*opened_in, file.get(), st.st_size, name, fmt); !c) {
            failed = opened_in->reader.failure;
            return c;
        }
        auto opened_track = std::make_unique<AudioTrackDecoder>();
        if (auto t = opened_track->open(opened_in->format, asked); !t) {
            // The container of the first attempt that opened one tells what
            // it states (its duration, its tracks), whatever the next makes.
            if (!in) {
                in = std::move(opened_in);
                track_failure = t.error();
            }
            return t;
        }
        track.reset();
        in = std::move(opened_in);
        track = std::move(opened_track);
        track_failure.clear();
        format = in->format->iformat;
        // Only the track's packets are read.
        for (unsigned i = 0; i < in->format->nb_streams; ++i)
            if (static_cast<int>(i) != track->stream) in->format->streams[i]->discard = AVDISCARD_ALL;
        return {};
    }

    Status open_file(Fd opened, const std::string& file_name, const std::vector<const AVInputFormat*>& formats,
                     int asked) {
        quiet_media_libraries();
        file = std::move(opened);
        name = file_name;
        if (::fstat(file.get(), &st) != 0) return os_error(errno);
        if (!S_ISREG(st.st_mode)) return err(kNotRegularFileText);
        Status last = err("the format is not recognised");
        for (const AVInputFormat* fmt : formats) {
            last = open_track(fmt, asked);
            // A read that failed tells nothing of the format.
            if (last || failed != 0) break;
        }
        if (!last) return last;
        index = seek_index_for(st, track->stream, format->name);
        return {};
    }

    // Back to the first sample: the container opened again from its first
    // byte and read as for the first decode, so that the count starts where
    // that one's did, whatever a container's own seek to its start would
    // make of an encoder's delay. A file that no longer opens ends the track,
    // and one whose reading fails stops it there.
    void restart() {
        const int stream = track ? track->stream : kListedTrack;
        track.reset();
        in.reset();
        reset_decode();
        auto opened_in = std::make_unique<MediaInput>();
        auto opened_track = std::make_unique<AudioTrackDecoder>();
        Status c = open_container(*opened_in, file.get(), st.st_size, name, format);
        if (c) c = opened_track->open(opened_in->format, stream);
        if (!c) {
            failed = opened_in->reader.failure;
            ended = failed == 0;
            return;
        }
        in = std::move(opened_in);
        track = std::move(opened_track);
        for (unsigned i = 0; i < in->format->nb_streams; ++i)
            if (static_cast<int>(i) != track->stream) in->format->streams[i]->discard = AVDISCARD_ALL;
    }

    void reset_decode() {
        count = DecodedSamples{};
        frame_start = 0;
        draining = ended = packet_held = frame_out = false;
        failed = 0;
        last_pos = -2;
        identify.reset();
    }

    // ---- Decoding ----

    // The codec's next frame, passing over whatever does not decode; null at
    // the end of the track, at a read of the file that failed (`failed`), or
    // when `give_up` held.
    AVFrame* decode_frame(const std::function<bool()>& give_up) {
        if (failed != 0) return nullptr;
        if (!track) {
            ended = true;
            return nullptr;
        }
        AVFrame* frame = track->frame;
        AVPacket* packet = track->packet;
        if (frame_out) {
            av_frame_unref(frame);
            frame_out = false;
        }
        int refused = 0;  // packets the codec said it could not take yet, in a row
        for (;;) {
            if (ended) return nullptr;
            const int rc = avcodec_receive_frame(track->codec, frame);
            if (rc == 0) {
                ++frames;
                frame_out = true;
                return frame;
            }
            if (rc == AVERROR_EOF || (draining && rc == AVERROR(EAGAIN))) {
                ended = true;
                return nullptr;
            }
            // EAGAIN: the codec wants a packet. Another error is a frame that
            // did not decode: passed over, the next packet may.
            if (draining) continue;
            if (give_up && give_up()) return nullptr;
            if (!packet_held) {
                const int read = av_read_frame(in->format, packet);
                // A read of the file that failed is no end, wherever the
                // demuxer met it: what lies past it was never read, and
                // would be lost were the track ended there. A demuxer may
                // hand out the packet it had before, or tell its own error
                // or the end; the reader knows.
                if (in->reader.failure != 0) {
                    failed = in->reader.failure;
                    if (read >= 0) av_packet_unref(packet);
                    return nullptr;
                }
                if (read < 0) {
                    // The end of the file: the track ends with what the
                    // codec still holds, as ffmpeg's does.
                    avcodec_send_packet(track->codec, nullptr);
                    draining = true;
                    continue;
                }
                if (packet->stream_index != track->stream) {
                    av_packet_unref(packet);
                    continue;
                }
            }
            const int sent = avcodec_send_packet(track->codec, packet);
            if (sent == AVERROR(EAGAIN) && ++refused < 2) {
                packet_held = true;  // its frames first
                continue;
            }
            // A packet that does not decode is passed over, however many in a
            // row: each is read from further on in the file.
            if (sent >= 0) ++packets;
            packet_held = false;
            refused = 0;
            av_packet_unref(packet);
        }
    }

    // Where the sound's clock is known: from the frames counted, or from the
    // positions noted by another decode of the file.
    int clock_rate() const { return count.clock.rate > 0 ? count.clock.rate : index ? index->rate() : 0; }

    bool jump(const SeekPoint& from) {
        AVFormatContext* fmt = in ? in->format : nullptr;
        if (!fmt || !track) return false;
        int rc = -1;
        if (!(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) && from.pos >= 0)
            rc = av_seek_frame(fmt, track->stream, from.pos, AVSEEK_FLAG_BYTE);
        if (rc < 0 && from.dts != AV_NOPTS_VALUE)
            rc = av_seek_frame(fmt, track->stream, from.dts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0 || in->reader.failure != 0) return false;
        if (packet_held) av_packet_unref(track->packet);
        if (frame_out) av_frame_unref(track->frame);
        avcodec_flush_buffers(track->codec);
        draining = ended = packet_held = frame_out = false;
        last_pos = -2;
        return true;
    }

    // Begins the seek asked for: where it can, the container jumps to the
    // positions noted before the target, or the file is read again from its
    // start; the decode then counts on to the target.
    void begin_seek(double seconds) {
        // Where the next frame lies is known, unless a jump has not yet
        // found the frame it counts from or a read failed: a seek reads the
        // file anew from a place it knows.
        const bool was_failed = failed != 0;
        const bool placed = !identify && !was_failed;
        failed = 0;
        if (in) in->reader.failure = 0;
        identify.reset();
        target.reset();
        target_seconds.reset();
        landing_drop = 0;
        const int rate = clock_rate();
        if (rate <= 0) {
            // Nothing decoded nor noted: the clock is the first frame's.
            if (frames > 0 || ended || was_failed) restart();
            target_seconds = seconds;
            return;
        }
        const std::int64_t sample = SoundClock{rate}.sample_at(seconds);
        const std::int64_t here = count.samples;
        if (index) {
            if (const auto end = index->end(); end && sample >= end->samples) {
                land_at_end(*end, rate);
                return;
            }
        }
        const std::optional<SeekJump> by = index ? index->jump_to(sample) : std::nullopt;
        if (placed && !ended && sample >= here && (!by || by->to.samples <= here)) {
            target = sample;  // decoded on from here: no further than a jump would
            return;
        }
        if (by && jump(by->from)) {
            identify = by->to;
            identify_budget = 2 * (by->to.samples - by->from.samples) + 10 * static_cast<std::int64_t>(rate);
            target = sample;
            return;
        }
        restart();
        target = sample;
    }

    void land_at_end(const SeekPoint& end, int rate) {
        if (frame_out && track) {
            av_frame_unref(track->frame);
            frame_out = false;
        }
        count.clock.rate = rate;
        count.samples = end.samples;
        count.carried = end.carried;
        frame_start = end.samples;
        ended = true;
        tail_taken = true;
        out_next = on_output_clock(end.samples, rate);
    }

    std::int64_t on_output_clock(std::int64_t sample, int rate) const {
        const int out_rate = shape.rate > 0 ? shape.rate : rate;
        if (rate <= 0 || out_rate == rate) return sample;
        return static_cast<std::int64_t>(std::llround(static_cast<double>(sample) * out_rate / rate));
    }

    const AVFrame* next_frame(const std::function<bool()>& give_up) {
        landing_drop = 0;
        if (seek_seconds) {
            const double seconds = *seek_seconds;
            seek_seconds.reset();
            begin_seek(seconds);
        }
        for (;;) {
            AVFrame* f = decode_frame(give_up);
            if (!f) {
                if (!ended) return nullptr;  // given up, or a read failed
                if (identify) {
                    // The jump never came to its frame: from the top.
                    restart();
                    continue;
                }
                if (target || target_seconds) {
                    // The target lies past the end: the seek lands there.
                    const int rate = clock_rate();
                    target.reset();
                    target_seconds.reset();
                    frame_start = count.samples;
                    tail_taken = true;
                    out_next = on_output_clock(count.samples, rate);
                }
                if (index && count.clock.rate > 0) index->finish(count.samples, count.carried);
                return nullptr;
            }
            if (identify) {
                if (f->pkt_pos == identify->pos && f->nb_samples == identify->frame_samples) {
                    count.clock.rate = clock_rate();
                    count.samples = identify->samples;
                    count.carried = identify->carried;
                    identify.reset();
                } else {
                    identify_budget -= f->nb_samples;
                    if ((f->pkt_pos >= 0 && f->pkt_pos > identify->pos) || identify_budget < 0) {
                        // Past it, or never there: the file is read again from its start.
                        restart();
                    }
                    continue;
                }
            }
            if (f->sample_rate <= 0 || f->nb_samples <= 0) continue;
            const std::int64_t start = count.samples;
            if (start == 0 && !starts_at && f->best_effort_timestamp != AV_NOPTS_VALUE) {
                starts_at = static_cast<double>(f->best_effort_timestamp) *
                            av_q2d(in->format->streams[track->stream]->time_base);
            }
            if (index && f->pkt_pos >= 0 && f->pkt_pos != last_pos) {
                index->note({f->pkt_pos, f->pkt_dts, f->nb_samples, count.samples, count.carried},
                            count.clock.rate > 0 ? count.clock.rate : f->sample_rate);
            }
            last_pos = f->pkt_pos;
            count.add(f);
            frame_start = start;
            if (target_seconds) {
                target = SoundClock{count.clock.rate}.sample_at(*target_seconds);
                target_seconds.reset();
            }
            if (target) {
                // Frames wholly before the target are counted only.
                if (count.samples <= *target) continue;
                landing_drop = *target - start;
                out_next = on_output_clock(*target, count.clock.rate);
                target.reset();
            }
            return f;
        }
    }

    // ---- Converting ----

    void drop_resampler() {
        if (swr) swr_free(&swr);
        av_channel_layout_uninit(&swr_layout);
        swr_rate = 0;
        swr_format = -1;
    }

    int output_rate() const { return shape.rate > 0 ? shape.rate : clock_rate(); }

    AVSampleFormat output_format() const { return av_get_packed_sample_fmt(shape.format); }

    std::size_t frame_bytes() const {
        return static_cast<std::size_t>(std::max(out_layout.nb_channels, 0)) *
               static_cast<std::size_t>(av_get_bytes_per_sample(output_format()));
    }

    bool ensure_resampler(const AVFrame* f) {
        AVChannelLayout in_layout{};
        if (!frame_layout(f, in_layout)) return false;
        if (out_layout.nb_channels <= 0) {
            const bool copied = shape.channels > 0 ? (av_channel_layout_default(&out_layout, shape.channels), true)
                                                   : av_channel_layout_copy(&out_layout, &in_layout) >= 0;
            if (!copied) {
                av_channel_layout_uninit(&in_layout);
                return false;
            }
        }
        if (swr && swr_rate == f->sample_rate && swr_format == f->format &&
            av_channel_layout_compare(&swr_layout, &in_layout) == 0) {
            av_channel_layout_uninit(&in_layout);
            return true;
        }
        if (swr) convert(nullptr, 0);  // the old format's tail comes first
        drop_resampler();
        int rc = swr_alloc_set_opts2(&swr, &out_layout, output_format(), output_rate(), &in_layout,
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        // A mono track is heard at full level on both sides, not lowered by
        // the 3 dB that a centre channel gets in a downmix.
        if (rc >= 0 && in_layout.nb_channels == 1 && out_layout.nb_channels == 2) {
            static const double both_sides[2] = {1.0, 1.0};
            swr_set_matrix(swr, both_sides, 1);
        }
        if (rc < 0 || swr_init(swr) < 0) {
            drop_resampler();
            av_channel_layout_uninit(&in_layout);
            return false;
        }
        swr_rate = f->sample_rate;
        swr_format = f->format;
        swr_layout = in_layout;  // takes over the copy
        return true;
    }

    // Appends the frame's samples from `skip` on (or, with null, the
    // resampler's tail) to `out`.
    void convert(const AVFrame* f, int skip) {
        if (!swr) return;
        const int in_samples = f ? f->nb_samples - skip : 0;
        const int room = swr_get_out_samples(swr, in_samples);
        if (room <= 0) return;
        const std::size_t bytes = frame_bytes();
        const std::size_t old = out.size();
        out.resize(old + static_cast<std::size_t>(room) * bytes);
        std::uint8_t* to = out.data() + old;
        const std::uint8_t* from[AV_NUM_DATA_POINTERS * 8] = {};
        const std::uint8_t** input = nullptr;
        std::vector<const std::uint8_t*> many;
        if (f) {
            const int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1;
            const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
            const int planes = planar ? channels : 1;
            const std::size_t step = static_cast<std::size_t>(av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format))) *
                                     static_cast<std::size_t>(skip) * (planar ? 1 : static_cast<std::size_t>(channels));
            const std::uint8_t** planes_at = from;
            if (planes > static_cast<int>(std::size(from))) {
                many.resize(static_cast<std::size_t>(planes));
                planes_at = many.data();
            }
            for (int p = 0; p < planes; ++p) planes_at[p] = f->extended_data[p] + step;
            input = planes_at;
        }
        const int got = swr_convert(swr, &to, room, input, in_samples);
        out.resize(old + static_cast<std::size_t>(std::max(got, 0)) * bytes);
    }

    Run next_run(const std::function<bool()>& give_up) {
        out.clear();
        for (;;) {
            const AVFrame* f = next_frame(give_up);
            if (!f) {
                if (ended && !tail_taken) {
                    tail_taken = true;
                    convert(nullptr, 0);
                }
                break;
            }
            if (!ensure_resampler(f)) continue;
            int skip = 0;
            if (landing_drop > 0) {
                // The target lies in this frame: it is converted from there,
                // counted at the frame's own rate.
                const double at_rate = static_cast<double>(landing_drop) * f->sample_rate / count.clock.rate;
                skip = static_cast<int>(std::min<double>(std::llround(at_rate), f->nb_samples));
            }
            convert(f, skip);
            if (!out.empty()) break;
        }
        Run run;
        run.data = out.data();
        run.frames = frame_bytes() > 0 ? out.size() / frame_bytes() : 0;
        run.at = out_next;
        out_next += static_cast<std::int64_t>(run.frames);
        return run;
    }
};

SoundDecoder::SoundDecoder() : impl_(std::make_unique<Impl>()) {}
SoundDecoder::~SoundDecoder() = default;
SoundDecoder::SoundDecoder(SoundDecoder&&) noexcept = default;
SoundDecoder& SoundDecoder::operator=(SoundDecoder&&) noexcept = default;

Status SoundDecoder::open(const std::string& path, int track) {
    OpenedFile opened = open_for_reading(path);
    if (!opened.ok()) return unopened(opened);
    return open(std::move(opened.fd), path, track);
}

Status SoundDecoder::open(Fd file, const std::string& name, int track) {
    auto formats = formats_to_try(file.get(), name);
    if (!formats) return std::move(formats).take_error();
    return impl_->open_file(std::move(file), name, *formats, track);
}

Result<SoundDecoder::Source> SoundDecoder::source() const {
    if (!impl_->track) return err("no track is open");
    const int copy = ::fcntl(impl_->file.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return err(os_error_text(errno));
    return Source{Fd(copy), impl_->name, impl_->format, impl_->track->stream};
}

Status SoundDecoder::open(Source source) {
    return impl_->open_file(std::move(source.file), source.name, {source.format}, source.track);
}

bool SoundDecoder::container_opened() const { return impl_->in && impl_->in->format; }
const AVFormatContext* SoundDecoder::container() const { return impl_->in ? impl_->in->format : nullptr; }
const std::string& SoundDecoder::track_failure() const { return impl_->track_failure; }

const AVStream* SoundDecoder::stream() const {
    if (!impl_->track || !impl_->in) return nullptr;
    return impl_->in->format->streams[impl_->track->stream];
}

const AVFrame* SoundDecoder::next_frame(const std::function<bool()>& give_up) { return impl_->next_frame(give_up); }
std::int64_t SoundDecoder::frame_start() const { return impl_->frame_start; }
const DecodedSamples& SoundDecoder::counted() const { return impl_->count; }
bool SoundDecoder::ended() const { return impl_->ended; }
std::optional<double> SoundDecoder::starts_at() const { return impl_->starts_at; }
Status SoundDecoder::failure() const {
    if (impl_->failed != 0) return read_failure(impl_->failed);
    return {};
}
std::size_t SoundDecoder::packets_taken() const { return impl_->packets; }
std::size_t SoundDecoder::frames_decoded() const { return impl_->frames; }

void SoundDecoder::convert_to(const SampleShape& shape) {
    impl_->shape = shape;
}

int SoundDecoder::output_rate() const { return impl_->output_rate(); }
const AVChannelLayout* SoundDecoder::output_layout() const {
    return impl_->out_layout.nb_channels > 0 ? &impl_->out_layout : nullptr;
}
std::size_t SoundDecoder::output_frame_bytes() const { return impl_->frame_bytes(); }

SoundDecoder::Run SoundDecoder::next_run(const std::function<bool()>& give_up) { return impl_->next_run(give_up); }

SoundDecoder::Run SoundDecoder::read(void* out, std::size_t frames, const std::function<bool()>& give_up) {
    Impl& d = *impl_;
    Run run;
    run.data = static_cast<const std::uint8_t*>(out);
    auto* to = static_cast<std::uint8_t*>(out);
    while (run.frames < frames) {
        if (d.carry_used >= d.carry.frames) {
            d.carry = d.next_run(give_up);
            d.carry_used = 0;
            if (d.carry.frames == 0) break;
        }
        const std::size_t bytes = d.frame_bytes();
        if (run.frames == 0) run.at = d.carry.at + static_cast<std::int64_t>(d.carry_used);
        const std::size_t take = std::min(d.carry.frames - d.carry_used, frames - run.frames);
        std::memcpy(to + run.frames * bytes, d.carry.data + d.carry_used * bytes, take * bytes);
        d.carry_used += take;
        run.frames += take;
    }
    if (run.frames == 0) run.at = d.out_next;
    return run;
}

void SoundDecoder::seek(double seconds) {
    Impl& d = *impl_;
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    d.seek_seconds = seconds;
    // What waits to be handed out lies elsewhere; the place starts a
    // resampler of its own.
    d.carry = Run{};
    d.carry_used = 0;
    d.out.clear();
    d.drop_resampler();
    d.tail_taken = false;
}

const std::shared_ptr<SeekIndex>& SoundDecoder::seek_index() const { return impl_->index; }

// ---- Reading ahead ----

struct SeekScan::State {
    std::atomic<bool> stop{false};
    std::shared_ptr<SeekIndex> index;
    std::thread thread;
};

std::unique_ptr<SeekScan> SeekScan::start(const SoundDecoder& like) {
    const std::shared_ptr<SeekIndex>& index = like.seek_index();
    if (!index || index->end() || !index->claim_scan()) return nullptr;
    auto source = like.source();
    if (!source) {
        index->release_scan();
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->index = index;
    try {
        state->thread = std::thread([state, source = std::move(*source)]() mutable {
            // The play, the window and the user's searches come first.
            platform::lower_this_thread_priority();
            SoundDecoder decoder;
            if (!decoder.open(std::move(source))) return;
            const SeekIndex& index = *state->index;
            const auto stopped = [&] { return state->stop.load(std::memory_order_relaxed); };
            while (!stopped() && !index.end()) {
                // Another decode noted far further (a seek decoded on past the
                // last point, or a listing reads the whole sound): the scan goes
                // on from there. A jump decodes a second or two again, so one
                // that would save less is not made.
                const int rate = index.rate();
                if (rate > 0 && decoder.counted().clock.rate > 0 &&
                    index.furthest() > decoder.counted().samples + 60 * static_cast<std::int64_t>(rate)) {
                    decoder.seek(SoundClock{rate}.seconds(index.furthest()));
                }
                if (!decoder.next_frame(stopped)) break;
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had (the system's or this user's limit on them):
        // a seek past what has been noted decodes its way there instead.
        index->release_scan();
        return nullptr;
    }
    return std::unique_ptr<SeekScan>(new SeekScan(std::move(state)));
}

SeekScan::SeekScan(std::shared_ptr<State> state) : state_(std::move(state)) {}

SeekScan::~SeekScan() {
    state_->stop.store(true);
    if (state_->thread.joinable()) state_->thread.join();
    state_->index->release_scan();
}

}  // namespace nb
