#pragma once
// A media file opened in this process for the measures taken without the
// tools (duration, waveform, loudness), and the decoder of its best audio
// track. Shares no state: any number may be open at once.
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace nb {

// The libraries say nothing on standard error: a file they cannot read is
// answered by the caller, or left to the tools.
void quiet_media_libraries();

// How far reading may go past the last sign of audio. The demuxers' parsers
// gather bytes until they find a frame, so a long run without one (a file of
// zeros named .mp3) would otherwise hold a multiple of itself in memory.
inline constexpr std::int64_t kMaxBytesWithoutAudio = 16 << 20;

struct MediaInput {
    AVFormatContext* format = nullptr;
    std::int64_t progress_at = 0;  // the read position at the last sign of audio
    MediaInput() = default;
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;
    ~MediaInput();
    std::int64_t position() const;
    void note_progress() { progress_at = position(); }
};

// Opens the file the way ffprobe does before it reads the format's duration;
// reading stops once kMaxBytesWithoutAudio pass without note_progress(). The
// library's database in use is never opened (see database_files.h).
bool open_media_input(const std::string& path, MediaInput& in);

// The decoder of the best audio track of an opened input, on one thread
// (files are measured side by side).
struct AudioTrackDecoder {
    int stream = -1;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AudioTrackDecoder() = default;
    AudioTrackDecoder(const AudioTrackDecoder&) = delete;
    AudioTrackDecoder& operator=(const AudioTrackDecoder&) = delete;
    ~AudioTrackDecoder();
    // False when the input has no audio track that opens.
    bool open(AVFormatContext* format);
};

}  // namespace nb
