#include "app/audio/decoder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "base/files.h"
#include "base/os_error.h"
#include "core/sound_time/sound_decoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace nb::audio {

struct Decoder::Impl {
    SoundDecoder sound;
    // Notes where the rest of the sound lies while it plays, so that a seek
    // anywhere in it lands at once. Started at the read after the first
    // samples are out: its own opening of the file never holds them up.
    std::unique_ptr<SeekScan> scan;
    int reads = 0;  // that handed out samples, up to the one that starts the scan
    std::optional<double> duration;
    std::string path;
};

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Decoder::~Decoder() = default;

Result<std::unique_ptr<Decoder>> Decoder::open(const std::string& path) {
    // The library's own database is never opened here (see database_files.h).
    // Nothing but a regular file, and no open that waits (a pipe would hold
    // the player for good).
    auto opened = open_for_reading(path);
    auto fail = [&](const std::string& why) { return err("Could not decode " + path + ": " + why); };
    if (!opened.ok() && opened.error == EISDIR) return fail("it is a folder, not a file");
    if (!opened.ok()) return err("Could not open " + path + ": " + opened.error_text());
    if (opened.st.st_size == 0) return fail("the file is empty");

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (auto decodes = impl->sound.open(std::move(opened.fd), path); !decodes) return fail(decodes.error());
    impl->sound.convert_to({kMixRate, kMixChannels, AV_SAMPLE_FMT_FLT});
    const AVFormatContext* format = impl->sound.container();
    const AVStream* stream = impl->sound.stream();
    if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        double seconds = 0.0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
        if (seconds > 0.0 && std::isfinite(seconds)) impl->duration = seconds;
    }
    return std::unique_ptr<Decoder>(new Decoder(std::move(impl)));
}

std::optional<double> Decoder::total_duration() const { return impl_->duration; }

Decoder::Decoded Decoder::read(float* out, std::size_t frames, const std::function<bool()>& give_up) {
    const SoundDecoder::Run run = impl_->sound.read(out, frames, give_up);
    if (run.frames > 0 && impl_->reads < 2 && ++impl_->reads == 2) impl_->scan = SeekScan::start(impl_->sound);
    return {run.frames, run.at};
}

std::optional<std::string> Decoder::failure() const {
    if (auto read = impl_->sound.failure(); !read) return "Could not decode " + impl_->path + ": " + read.error();
    return std::nullopt;
}

Status Decoder::seek(double seconds) {
    impl_->sound.seek(seconds);
    return {};
}

}  // namespace nb::audio
