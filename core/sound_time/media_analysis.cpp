#include "core/sound_time/media_analysis.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/sound_time/media_input.h"
#include "core/tools.h"

namespace nb {

namespace {

constexpr int kAnalysisRate = 8000;

// The number as ffprobe writes it ("%f") and parseFloat reads it back.
double as_probe_prints(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", seconds);
    return parse_probe_output(text);
}

// One decode of the best audio track to 8 kHz signed 16-bit samples, every
// channel kept, each frame handed on as its largest magnitude.
class PeakDecoder {
public:
    ~PeakDecoder() {
        if (swr_) swr_free(&swr_);
        av_channel_layout_uninit(&swr_layout_);
    }

    // Fails with AudioTrackDecoder::open's reason.
    Status open(MediaInput& in) {
        format_ = in.format;
        return track_.open(in.format);
    }

    // Seconds of audio the container announces for the chosen track.
    double expected_seconds() const {
        const AVStream* s = format_->streams[track_.stream];
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return static_cast<double>(s->duration) * av_q2d(s->time_base);
        if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
            return static_cast<double>(format_->duration) / AV_TIME_BASE;
        }
        return 0;
    }

    // Decodes to the end; false when nothing could be decoded at all.
    bool run(PeakFold& fold) {
        fold_ = &fold;
        for (;;) {
            const int rc = av_read_frame(format_, track_.packet);
            if (rc < 0) break;  // the end, or a read error that ends the track as it ends ffmpeg's
            if (track_.packet->stream_index == track_.stream) {
                // A packet that does not decode is passed over, as ffmpeg does.
                if (avcodec_send_packet(track_.codec, track_.packet) >= 0) ++sent_;
                receive();
            }
            av_packet_unref(track_.packet);
        }
        avcodec_send_packet(track_.codec, nullptr);
        receive();
        convert(nullptr);
        return decoded_ > 0 || sent_ > 0;
    }

    // The samples decoded so far, on the sound's clock.
    const DecodedSamples& decoded() const { return count_; }

private:
    void receive() {
        while (avcodec_receive_frame(track_.codec, track_.frame) >= 0) {
            ++decoded_;
            count_.add(track_.frame);
            if (ensure_resampler(track_.frame)) convert(track_.frame);
            av_frame_unref(track_.frame);
        }
    }

    bool ensure_resampler(const AVFrame* f) {
        AVChannelLayout in_layout{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
            av_channel_layout_default(&in_layout, std::max(1, f->ch_layout.nb_channels));
        } else if (av_channel_layout_copy(&in_layout, &f->ch_layout) < 0) {
            return false;
        }
        if (swr_ && swr_rate_ == f->sample_rate && swr_format_ == f->format &&
            av_channel_layout_compare(&swr_layout_, &in_layout) == 0) {
            av_channel_layout_uninit(&in_layout);
            return true;
        }
        if (swr_) {
            convert(nullptr);  // the old rate's tail comes first
            swr_free(&swr_);
        }
        av_channel_layout_uninit(&swr_layout_);
        int rc = swr_alloc_set_opts2(&swr_, &in_layout, AV_SAMPLE_FMT_S16, kAnalysisRate, &in_layout,
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        if (rc < 0 || swr_init(swr_) < 0) {
            if (swr_) swr_free(&swr_);
            av_channel_layout_uninit(&in_layout);
            return false;
        }
        swr_rate_ = f->sample_rate;
        swr_format_ = f->format;
        swr_layout_ = in_layout;  // takes over the copy
        channels_ = in_layout.nb_channels;
        return true;
    }

    // One frame (or, with null, the resampler's tail) into the fold.
    void convert(const AVFrame* f) {
        if (!swr_) return;
        const int in_samples = f ? f->nb_samples : 0;
        const int room = swr_get_out_samples(swr_, in_samples);
        if (room <= 0) return;
        samples_.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
        auto* out = reinterpret_cast<std::uint8_t*>(samples_.data());
        const int got = swr_convert(swr_, &out, room,
                                    f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr, in_samples);
        if (got <= 0) return;
        magnitudes_.resize(static_cast<std::size_t>(got));
        for (int i = 0; i < got; ++i) {
            const std::int16_t* frame = samples_.data() + static_cast<std::size_t>(i) * channels_;
            int m = 0;
            for (int c = 0; c < channels_; ++c) m = std::max(m, std::abs(static_cast<int>(frame[c])));
            magnitudes_[static_cast<std::size_t>(i)] = m;
        }
        fold_->add(magnitudes_.data(), magnitudes_.size());
    }

    AVFormatContext* format_ = nullptr;
    AudioTrackDecoder track_;
    SwrContext* swr_ = nullptr;
    int swr_rate_ = 0;
    int swr_format_ = -1;
    AVChannelLayout swr_layout_{};
    int channels_ = 1;
    std::vector<std::int16_t> samples_;
    std::vector<int> magnitudes_;
    PeakFold* fold_ = nullptr;
    std::size_t sent_ = 0;
    std::size_t decoded_ = 0;
    DecodedSamples count_;
};

struct DecodedPeaks {
    PeakFold fold;
    DecodedSamples decoded;
    bool any = false;  // whether any packet or frame decoded
};

// One pass over the audio of an opened file; AudioTrackDecoder::open's
// reason when it has no audio track that opens. `blocks` empty: the sizes
// the container's stated length suggests.
Result<DecodedPeaks> decode_peaks(MediaInput& in, std::vector<std::size_t> blocks) {
    PeakDecoder decoder;
    if (auto opened = decoder.open(in); !opened) return std::move(opened).take_error();
    if (blocks.empty()) blocks = likely_block_sizes(decoder.expected_seconds() * kAnalysisRate);
    PeakFold fold(blocks);
    const bool any = decoder.run(fold);
    return DecodedPeaks{std::move(fold), decoder.decoded(), any};
}

}  // namespace

PeakFold::PeakFold(const std::vector<std::size_t>& block_sizes) {
    for (std::size_t b : block_sizes) {
        Track t;
        t.block = std::max<std::size_t>(1, b);
        t.peak.assign(kWaveformBuckets, 0);
        tracks_.push_back(std::move(t));
    }
}

void PeakFold::add(const int* magnitudes, std::size_t n) {
    for (Track& t : tracks_) {
        std::size_t i = 0;
        while (i < n && t.bucket < static_cast<std::size_t>(kWaveformBuckets)) {
            const std::size_t take = std::min(n - i, t.block - t.filled);
            const int m = *std::max_element(magnitudes + i, magnitudes + i + take);
            t.peak[t.bucket] = std::max(t.peak[t.bucket], m);
            i += take;
            t.filled += take;
            if (t.filled == t.block) {
                t.filled = 0;
                ++t.bucket;
            }
        }
    }
    frames_ += n;
}

std::optional<std::vector<double>> PeakFold::peaks() const {
    if (frames_ == 0) return std::vector<double>(kWaveformBuckets, 0.0);
    const std::size_t block = std::max<std::size_t>(1, frames_ / kWaveformBuckets);
    for (const Track& t : tracks_) {
        if (t.block != block) continue;
        std::vector<double> values;
        values.reserve(kWaveformBuckets);
        for (int p : t.peak) values.push_back(waveform_value(p));
        return values;
    }
    return std::nullopt;
}

std::vector<std::size_t> likely_block_sizes(double expected_frames) {
    const auto centre = static_cast<std::size_t>(std::max(0.0, expected_frames) / kWaveformBuckets);
    std::vector<std::size_t> sizes;
    for (std::size_t b = centre > 2 ? centre - 2 : 1; b <= centre + 2; ++b) sizes.push_back(b);
    return sizes;
}

namespace {

// The container's duration as ffprobe prints it; 0 when it states none.
double stated_duration(const MediaInput& in) {
    if (in.format->duration == AV_NOPTS_VALUE) return 0;
    return as_probe_prints(static_cast<double>(in.format->duration) / AV_TIME_BASE);
}

// The samples the best audio track decodes to; AudioTrackDecoder::open's
// reason when it has no track that opens.
Result<DecodedSamples> decoded_samples(MediaInput& in) {
    AudioTrackDecoder track;
    if (auto opened = track.open(in.format); !opened) return std::move(opened).take_error();
    DecodedSamples count;
    decode_whole_track(in, track, [&](const AVFrame* frame) {
        count.add(frame);
        return frame->sample_rate > 0;
    });
    return count;
}

// Whether a header of the input states an audio track's format, whether or
// not it opens. A track the demuxer made from the file's name alone, in which
// it found no frame (zeros named .mp3), states nothing: that is no damaged
// sound but none at all.
bool states_audio(const MediaInput& in) {
    for (unsigned i = 0; i < in.format->nb_streams; ++i) {
        const AVCodecParameters& stated = *in.format->streams[i]->codecpar;
        if (stated.codec_type == AVMEDIA_TYPE_AUDIO && (stated.sample_rate != 0 || stated.ch_layout.nb_channels != 0))
            return true;
    }
    return false;
}

}  // namespace

bool far_beyond_the_decode(double stated, double decoded) {
    constexpr double kLeeway = 10.0;  // seconds
    return stated > 2.0 * decoded + kLeeway;
}

double length_slack(double seconds) { return std::max(0.2, seconds * 0.03); }

MediaMeasures measure_media(const std::string& path) {
    quiet_media_libraries();
    MediaMeasures out;
    MediaInput in;
    if (!open_media_input(path, in)) return out;
    out.opened = true;
    auto decoded = decode_peaks(in, {});
    if (!decoded) {
        // Left to the tools, whose decode may know what this one does not.
        out.duration = stated_duration(in);
        if (states_audio(in)) out.undecodable = decoded.error();
        return out;
    }
    // The whole file was decoded: its audio's length is known.
    const PeakFold& fold = decoded->fold;
    out.duration = decoded->decoded.seconds();
    if (!decoded->any) return out;
    out.peaks = fold.peaks();
    if (!out.peaks) {
        // The stated length was far off: the count is known now, and a second
        // pass folds with the right bucket size.
        const std::size_t block = std::max<std::size_t>(1, fold.frames() / kWaveformBuckets);
        MediaInput again_in;
        if (!open_media_input(path, again_in)) return out;
        auto again = decode_peaks(again_in, {block});
        if (again && again->fold.frames() == fold.frames()) out.peaks = again->fold.peaks();
    }
    return out;
}

std::optional<double> sound_length(const std::string& path) {
    quiet_media_libraries();
    MediaInput in;
    if (!open_media_input(path, in)) return std::nullopt;
    auto decoded = decoded_samples(in);
    return decoded ? decoded->seconds() : stated_duration(in);
}

Result<MediaMeasures> analysed_media(const std::string& tools_dir, const std::string& path) {
    MediaMeasures m = measure_media(path);
    if (m.peaks) return m;
    // ffmpeg would resample a rate no audio has until its time-out.
    if (auto stated = check_stated_audio(path); !stated) return std::move(stated).take_error();
    if (auto peaks = waveform_peaks(tools_dir, path)) {
        m.peaks = std::move(peaks).value();
        return m;
    }
    // Nothing decodes, here or by the tools: a header's length would list
    // a sound that cannot be played, trimmed or levelled.
    if (!m.undecodable.empty()) return err("None of the file's audio decodes: " + m.undecodable);
    if (m.opened) m.duration = 0;
    return m;
}

Result<std::vector<double>> analysed_waveform(const std::string& tools_dir, const std::string& path) {
    MediaMeasures m = measure_media(path);
    if (m.peaks) return std::move(*m.peaks);
    if (auto stated = check_stated_audio(path); !stated) return std::move(stated).take_error();
    return waveform_peaks(tools_dir, path);
}

}  // namespace nb
