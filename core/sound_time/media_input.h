#pragma once
// A media file opened in this process for the measures taken without the
// tools (duration, waveform, loudness), and the decoder of its best audio
// track. Shares no state: any number may be open at once.
#include <cstdint>
#include <functional>
#include <string>

#include "base/fd.h"
#include "base/result.h"
#include "core/sound_time/sound_clock.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace nb {

// The libraries say nothing on standard error: a file they cannot read is
// answered by the caller, or left to the tools.
void quiet_media_libraries();

// How far the opening of a file may read past its header to find its audio.
// A demuxer's parser gathers bytes until it finds a frame, so a file with no
// audio at all (zeros named .mp3) would otherwise be held whole in memory
// for nothing. Once the audio is found, reading goes on as far as ffmpeg's
// does, however long a run without audio: a parser holds such a run until
// the frame after it (ffmpeg and the player hold it too), and ending there
// would list a sound at what came before the run.
inline constexpr std::int64_t kMostBytesToFindAudio = 16 << 20;

// What a header may state of its audio before it is taken for damage. A
// rate is bounded by the work it makes, not by what converters sample at
// (ultrasonic recorders write up to a megahertz, field recorders of
// infrasound a few hundred hertz): each measure resamples, and a resampler
// builds a filter as long as the ratio of the rates, so a header stating
// 134 MHz would be resampled for minutes, and one stating a few hertz make
// hours of a second's samples. 64-bit float is the widest sample, and the
// resampler takes no more than 64 channels.
inline constexpr int kLeastSampleRate = 100;
inline constexpr int kMostSampleRate = 4000000;
inline constexpr int kMostChannels = 64;
inline constexpr int kMostBitsPerSample = 64;

// The reading and seeking of a custom reader handed to the media libraries
// over a descriptor of a regular file (`at` is where reading stands, `size`
// the file's length when opened), in the libraries' terms: bytes read or an
// AVERROR, the new position or an AVERROR (AVSEEK_SIZE answers the size).
int read_file_at(int fd, std::int64_t& at, std::uint8_t* buf, int size);
std::int64_t seek_file_at(std::int64_t& at, std::int64_t size, std::int64_t offset, int whence);

// A regular file handed to the media libraries as a reader of this process
// over its descriptor, so that they never open it by its name.
struct FileReader {
    int fd = -1;
    std::int64_t at = 0;    // where reading stands
    std::int64_t size = 0;  // the file's length when opened
    std::int64_t ends_at = -1;  // where reading ends, when set: the libraries read no further
    AVIOContext* io = nullptr;  // the libraries' side of it, freed with it
    FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();
    // Makes `io` over the file open as `fd`, `size` bytes long, read from its
    // start. False when memory runs out.
    bool open(int file, std::int64_t file_size);
};

struct MediaInput {
    AVFormatContext* format = nullptr;
    Fd file;
    FileReader reader;  // over `file`; outlives `format`, which reads through it
    MediaInput() = default;
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;
    ~MediaInput();
};

// Opens the file the way ffprobe does before it reads the format's duration,
// reading no further than kMostBytesToFindAudio past its header while it
// looks for the audio; the decode reads on from there to the end. The file is opened as every read
// of the program's files is (open_for_reading): nothing but a regular file,
// by an open that never waits, and never the library's database in use
// (see database_files.h). The libraries read that descriptor; its name only
// hints at the format, as a name does for ffprobe.
bool open_media_input(const std::string& path, MediaInput& in);

// The format ffmpeg would read the regular file open as `fd` in, were it
// given the file by its name `path`, when the file's content alone would
// have it read in another ("aac" for an ADTS stream behind an ID3 tag of
// over 1 MiB, which alone probes as MP3); empty when the content alone
// chooses the same or nothing is chosen. ffmpeg's first name of the format,
// for its "-f" (see ToolInput).
std::string format_chosen_by_name(int fd, const std::string& path);

// The decoder of the best audio track of an opened input, on one thread
// (files are measured side by side) but where ffmpeg's decode would take
// frames from the codec's threads (see open). Every decode in this process
// opens its track here: the player's, the measures' and the loudness
// meter's.
struct AudioTrackDecoder {
    int stream = -1;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AudioTrackDecoder() = default;
    AudioTrackDecoder(const AudioTrackDecoder&) = delete;
    AudioTrackDecoder& operator=(const AudioTrackDecoder&) = delete;
    ~AudioTrackDecoder();
    // Fails, with the reason in words to follow "Could not decode <file>: ",
    // when the input has no audio track that opens: none at all, none whose
    // codec is known, or one whose header is damaged. A header that states
    // what no audio has (a rate, channel count or sample size past the
    // bounds above) is refused before its codec is opened.
    Status open(AVFormatContext* format);
};

// Fails, in words ("The file is damaged: its header states …"), when the
// header of the audio track a decode here would take states what no audio
// has, as AudioTrackDecoder::open refuses it; passes a file that states
// nothing impossible or cannot be read here at all. For the routes that hand
// a file the libraries would not decode to the tools: those would resample
// such a rate for as long as their time-out lets them.
Status check_stated_audio(const std::string& path);

// The samples a decode gives, counted on the sound's clock: the first
// frame's rate sets it, and a frame at another rate counts as the samples
// it becomes at the first, as ffmpeg's decode resamples it there. Every
// length measured here is this count, never a timestamp or a header.
struct DecodedSamples {
    SoundClock clock;
    std::int64_t samples = 0;
    double carried = 0;  // the part of a sample at another rate not yet counted
    void add(const AVFrame* frame);
    double seconds() const { return clock.seconds(samples); }
};

// Reads the opened track to its end, handing each decoded frame to `take`,
// which answers whether the frame held audio it could use (the frame is
// unreferenced after). A packet that does not decode is passed over, as
// ffmpeg does. True when any frame was taken.
bool decode_whole_track(MediaInput& in, AudioTrackDecoder& track, const std::function<bool(const AVFrame*)>& take);

}  // namespace nb
