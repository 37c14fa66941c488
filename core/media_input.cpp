/*
 * Opens a media file with libavformat under an interrupt callback that ends reading once too many
 * bytes pass without audio, and sets up a decoder for its best audio track. A caller opens a
 * MediaInput first, then hands its format to the track decoder. Both destructors release whatever
 * a half-finished open left behind, so the early returns need no cleanup of their own.
 */
#include "core/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <mutex>

#include "base/database_files.h"

namespace nb {

namespace {

// libavformat polls this while it reads, and a nonzero answer aborts the read. The opaque pointer
// is the MediaInput itself, so that object must stay at its address while the format is open.
// Exactly 16777216 bytes past the mark still goes on; one more stops.
int stop_reading(void* opaque) {
    const auto* in = static_cast<const MediaInput*>(opaque);
    return in->position() - in->progress_at > kMaxBytesWithoutAudio ? 1 : 0;
}

}  // namespace

void quiet_media_libraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

MediaInput::~MediaInput() {
    if (format) avformat_close_input(&format);
}

// 0 until the I/O context exists, so a poll during the first moments of opening sees no distance
// covered.
std::int64_t MediaInput::position() const { return format && format->pb ? avio_tell(format->pb) : 0; }

bool open_media_input(const std::string& path, MediaInput& in) {
    // The libraries open and close the file by its name: never the library's
    // database, whose locks that close would drop (see database_files.h).
    if (is_open_database_file(path)) return false;
    in.format = avformat_alloc_context();
    if (!in.format) return false;
    in.format->interrupt_callback.callback = stop_reading;
    in.format->interrupt_callback.opaque = &in;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    // On failure the context is freed and the pointer cleared.
    const int rc = avformat_open_input(&in.format, path.c_str(), nullptr, &options);
    // avformat_open_input leaves the entries it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (rc < 0) return false;
    in.note_progress();  // past the header, however large its tags
    return avformat_find_stream_info(in.format, nullptr) >= 0;
}

AudioTrackDecoder::~AudioTrackDecoder() {
    if (frame) av_frame_free(&frame);
    if (packet) av_packet_free(&packet);
    if (codec) avcodec_free_context(&codec);
}

bool AudioTrackDecoder::open(AVFormatContext* format) {
    const AVCodec* decoder = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return false;
    codec = avcodec_alloc_context3(decoder);
    if (!codec) return false;
    const AVStream* s = format->streams[stream];
    if (avcodec_parameters_to_context(codec, s->codecpar) < 0) return false;
    codec->pkt_timebase = s->time_base;
    codec->thread_count = 1;
    if (avcodec_open2(codec, decoder, nullptr) < 0) return false;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    return frame && packet;
}

}  // namespace nb
