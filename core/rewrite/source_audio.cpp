#include "core/rewrite/source_audio.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <string_view>

#include "core/js.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/sound_cut.h"
#include "core/sound_time/sound_decoder.h"

namespace nb::rewrite {

namespace {

std::string seconds_text(double s) { return js_number_to_string(std::round(s * 1000) / 1000) + " s"; }

}  // namespace

Result<SourceAudio> read_source_audio(const std::string& path, std::optional<double> decoded) {
    SourceAudio out;
    SoundDecoder decoder;
    if (auto opened = decoder.open(path); !opened) {
        if (auto read = failed_read_of(std::move(opened)); !read) return std::move(read).take_error();
        return out;
    }
    const AVFormatContext* format = decoder.container();
    const AVStream* s = decoder.stream();
    const AVCodecParameters& par = *s->codecpar;
    const std::string_view demuxer = format->iformat->name;
    // The libraries name the ADTS reader "aac".
    // Leaving out an AAC frame's delay of a raw stream's start never leaves
    // out audio, whichever encoder made it.
    if (demuxer == "aac" && par.codec_id == AV_CODEC_ID_AAC) out.unstated_priming = kAacFrameDelay;
    // MP4 counts its frames apart from its timing (the sample size table),
    // and the libraries read only the frames its timing (the edit list, in
    // the track's time scale) lets through: frames of a fixed size hold that
    // many samples each, whatever the timing says of them. Frames counted
    // but cut off or damaged are still read, and are no loss.
    if (demuxer.starts_with("mov,") && decoded && s->nb_frames > 0 && par.frame_size > 0 && par.sample_rate > 0) {
        const double held = static_cast<double>(s->nb_frames) * par.frame_size / par.sample_rate;
        const double read = static_cast<double>(avformat_index_get_entries_count(s)) * par.frame_size / par.sample_rate;
        if (held > read + length_slack(held)) out.hidden_by_timing = held;
    }
    return out;
}

std::string hidden_audio_text(double decoded, double held) {
    return "The sound's file is damaged: its timing lets only " + seconds_text(decoded) + " of the " +
           seconds_text(held) + " of audio it holds be read, so a rewrite would lose the rest";
}

}  // namespace nb::rewrite
