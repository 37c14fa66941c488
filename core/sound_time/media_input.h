#pragma once
// The parts the one decode of a sound (sound_decoder.h) is made of: a media
// file opened in this process over its descriptor, its container in the
// format ffmpeg would read it in, the codec of one of its audio tracks, and
// the count of the samples it decodes to. Shares no state: any number may
// be open at once.
#include <cstdint>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/result.h"
#include "core/sound_time/sound_clock.h"

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace nb {

// The libraries say nothing on standard error: a file they cannot read is
// answered by the caller, or left to the tools.
void quiet_media_libraries();

// How much the opening of a file may read to find its audio, beside its
// header (a container's index, read wherever it lies, takes part of it).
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

// A read of a file that the system failed with `errnum`: not the end of the
// file, and never taken for it. Told as "the file could not be read (<the
// system's text>)", to follow "Could not decode <file>: ", or as a sentence
// of its own; it carries the system's error number, so that whoever knows
// whose file it is tells its condition in a user's words
// (file_read_refusal in core/library_health.h).
Error read_failure(int errnum, bool sentence = false);

// Of an opening that failed with `failed`: the read of the file that failed,
// where one did (the open of the file itself among them, see unopened);
// none where the file only is no media the libraries read, which the tools
// may answer for.
Status failed_read_of(Status failed);

// Why the file `opened` could not be opened, in the system's words (or the
// program's refusal), carrying the system's error number where the system
// failed the open of a file that is there: an open that fails (EIO, as a
// network share that went away fails it) is a read of the file that failed,
// never a file that holds no media. A name with no file at it carries none.
Error unopened(const OpenedFile& opened);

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
    std::int64_t budget = -1;   // bytes the libraries may still read, when set: then none
    int failure = 0;            // the system's error of the last read that failed, 0 for none
    int next_read = 0;          // bytes the next read asks for at most (grows while reads follow each other)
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
    Fd file;            // the file, when the input holds it (open_media_input)
    FileReader reader;  // over the file; outlives `format`, which reads through it
    MediaInput() = default;
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;
    ~MediaInput();
};

// Opens the container of the regular file open as `fd` (`size` bytes long)
// from its first byte, the way ffprobe does before it reads the format's
// duration, reading no more than kMostBytesToFindAudio of it beside its
// header while it looks for the audio; the decode reads on from there to the
// end. `format`: the format to read it in (formats_to_try), or null for the
// one its content alone chooses; `name` is the file's name, never opened.
// Fails with the reason in words, to follow "Could not decode <file>: ":
// the file could not be read (read_failure: any read of it that failed, even
// one the libraries went on past), the format is not recognised, or it is
// damaged or not audio.
Status open_container(MediaInput& in, int fd, std::int64_t size, const std::string& name,
                      const AVInputFormat* format);

// Opens the regular file at `path` as every read of the program's files is
// (open_for_reading: nothing but a regular file, by an open that never
// waits, and never the library's database in use, see database_files.h)
// and its container in the first of the formats formats_to_try gives that
// opens it. Fails with the reason in words, as open_container does; a read
// that failed is told as read_failure, whatever format was being tried.
Status open_media_input(const std::string& path, MediaInput& in);

// The format ffmpeg would read the regular file open as `fd` in, were it
// given the file by its name `path`, when the file's content alone would
// have it read in another ("aac" for an ADTS stream behind an ID3 tag of
// over 1 MiB, which alone probes as MP3); empty when the content alone
// chooses the same or nothing is chosen. ffmpeg's first name of the format,
// for its "-f" (see ToolInput). Fails where a read of the file failed
// (read_failure).
Result<std::string> format_chosen_by_name(int fd, const std::string& path);

// The formats to try a file in, in turn: the one its name chooses over its
// content (format_chosen_by_name), when there is one, then the one its
// content alone chooses (null). A file the name misnames (zeros named
// .mp3) is read as its content has it, so that what it is not is told.
Result<std::vector<const AVInputFormat*>> formats_to_try(int fd, const std::string& path);

// Which audio track of a file a decode reads: the one the listing lists
// (the best, as ffmpeg picks one), or another by its stream's index.
inline constexpr int kListedTrack = -1;

// The tag a rewrite marks the listed track of a file of several with, beside
// the default mark of a container that keeps one, so that the track listed
// stays the listed one in every container (see AudioTrackDecoder::open).
inline constexpr const char* kListedTrackTag = "NIMBREL_LISTED_TRACK";

// The codec of one audio track of an opened input, on one thread (files are
// measured side by side) but where ffmpeg's decode would take frames from
// the codec's threads (see open). The one decode (SoundDecoder) opens its
// track here.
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
    // bounds above) is refused before its codec is opened. `track`:
    // kListedTrack, or the index of an audio stream of the input. The listed
    // track is the one a rewrite marked with kListedTrackTag, where one alone
    // is, else the best as ffmpeg picks one (which honours a default mark).
    Status open(AVFormatContext* format, int track = kListedTrack);
};

// Fails, in words ("The file is damaged: its header states …"), when the
// header of the audio track a decode here would take states what no audio
// has, as AudioTrackDecoder::open refuses it, and where a read of the file
// failed (read_failure, as a sentence); passes a file that states nothing
// impossible or that the libraries cannot read as media here at all. For
// the routes that hand a file the libraries would not decode to the tools:
// those would resample such a rate for as long as their time-out lets them.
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

}  // namespace nb
