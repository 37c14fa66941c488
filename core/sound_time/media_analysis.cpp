#include "core/sound_time/media_analysis.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/sound_time/sound_decoder.h"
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

// The waveform's samples: the sound at 8 kHz in signed 16 bits, every
// channel of its first frame kept.
constexpr SampleShape kWaveformShape{kAnalysisRate, 0, AV_SAMPLE_FMT_S16};

// Seconds of audio the container announces for the decoded track.
double expected_seconds(const SoundDecoder& decoder) {
    const AVStream* s = decoder.stream();
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return static_cast<double>(s->duration) * av_q2d(s->time_base);
    const AVFormatContext* format = decoder.container();
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    return 0;
}

struct DecodedPeaks {
    PeakFold fold;
    DecodedSamples decoded;
    bool any = false;  // whether any packet or frame decoded
};

// One pass over the audio of an opened sound, each converted sample frame
// folded as its largest magnitude over the channels. `blocks` empty: the
// sizes the container's stated length suggests. Fails where a read failed.
Result<DecodedPeaks> decode_peaks(SoundDecoder& decoder, std::vector<std::size_t> blocks) {
    if (blocks.empty()) blocks = likely_block_sizes(expected_seconds(decoder) * kAnalysisRate);
    PeakFold fold(blocks);
    decoder.convert_to(kWaveformShape);
    std::vector<int> magnitudes;
    for (SoundDecoder::Run run; (run = decoder.next_run()).frames > 0;) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(run.data);
        const int channels = decoder.output_layout()->nb_channels;
        magnitudes.resize(run.frames);
        for (std::size_t i = 0; i < run.frames; ++i) {
            const std::int16_t* frame = samples + i * static_cast<std::size_t>(channels);
            int m = 0;
            for (int c = 0; c < channels; ++c) m = std::max(m, std::abs(static_cast<int>(frame[c])));
            magnitudes[i] = m;
        }
        fold.add(magnitudes.data(), magnitudes.size());
    }
    if (auto read = decoder.failure(); !read) return std::move(read).take_error();
    const bool any = decoder.frames_decoded() > 0 || decoder.packets_taken() > 0;
    return DecodedPeaks{std::move(fold), decoder.counted(), any};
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
double stated_duration(const AVFormatContext* format) {
    if (format->duration == AV_NOPTS_VALUE) return 0;
    return as_probe_prints(static_cast<double>(format->duration) / AV_TIME_BASE);
}

// Whether a header of the input states an audio track's format, whether or
// not it opens. A track the demuxer made from the file's name alone, in which
// it found no frame (zeros named .mp3), states nothing: that is no damaged
// sound but none at all.
bool states_audio(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters& stated = *format->streams[i]->codecpar;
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

Result<MediaMeasures> measure_media(const std::string& path) {
    MediaMeasures out;
    SoundDecoder decoder;
    if (auto opened = decoder.open(path); !opened) {
        if (auto read = failed_read_of(std::move(opened)); !read) return std::move(read).take_error();
        if (!decoder.container_opened()) return out;
        // Left to the tools, whose decode may know what this one does not.
        out.opened = true;
        out.duration = stated_duration(decoder.container());
        if (states_audio(decoder.container())) out.undecodable = decoder.track_failure();
        return out;
    }
    out.opened = true;
    auto decoded = decode_peaks(decoder, {});
    if (!decoded) return std::move(decoded).take_error();
    // The whole file was decoded: its audio's length is known.
    const PeakFold& fold = decoded->fold;
    out.duration = decoded->decoded.seconds();
    if (!decoded->any) return out;
    out.peaks = fold.peaks();
    if (!out.peaks) {
        // The stated length was far off: the count is known now, and a second
        // pass folds with the right bucket size.
        const std::size_t block = std::max<std::size_t>(1, fold.frames() / kWaveformBuckets);
        SoundDecoder again;
        if (auto opened = again.open(path); !opened) {
            if (auto read = failed_read_of(std::move(opened)); !read) return std::move(read).take_error();
            return out;
        }
        auto second = decode_peaks(again, {block});
        if (!second) return std::move(second).take_error();
        if (second->fold.frames() == fold.frames()) out.peaks = second->fold.peaks();
    }
    return out;
}

Result<std::optional<double>> sound_length(const std::string& path) {
    SoundDecoder decoder;
    if (auto opened = decoder.open(path); !opened) {
        if (auto read = failed_read_of(std::move(opened)); !read) return std::move(read).take_error();
        if (!decoder.container_opened()) return std::optional<double>();
        return std::optional<double>(stated_duration(decoder.container()));
    }
    while (decoder.next_frame()) {
    }
    if (auto read = decoder.failure(); !read) return std::move(read).take_error();
    return std::optional<double>(decoder.counted().seconds());
}

namespace {

// A read of the file that failed, told as a sentence of its own.
Error unread(Error failure) { return read_failure(failure.errnum, true); }

}  // namespace

Result<MediaMeasures> analysed_media(const std::string& tools_dir, const std::string& path) {
    auto measured = measure_media(path);
    if (!measured) return unread(std::move(measured).take_error());
    MediaMeasures m = std::move(*measured);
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
    auto measured = measure_media(path);
    if (!measured) return unread(std::move(measured).take_error());
    MediaMeasures m = std::move(*measured);
    if (m.peaks) return std::move(*m.peaks);
    if (auto stated = check_stated_audio(path); !stated) return std::move(stated).take_error();
    return waveform_peaks(tools_dir, path);
}

}  // namespace nb
