#include "core/sound_time/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/os_error.h"

namespace nb {

namespace {

constexpr int kReadBufferSize = 1 << 16;
// A read after a seek, or the first, asks for this much: the opening of a
// file and a seek in it read a few small pieces here and there (a header, a
// tag at the end, a packet), and a whole buffer each time would hold up
// the first samples of a play. Reads that follow each other ask for twice
// as much each time, up to the whole buffer, as a decode of a whole file
// reads best in large pieces.
constexpr int kFirstReadSize = 1 << 13;

int read_file(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<FileReader*>(opaque);
    if (r->budget == 0) return AVERROR_EOF;
    if (r->budget > 0) size = static_cast<int>(std::min<std::int64_t>(size, r->budget));
    size = std::min(size, r->next_read);
    r->next_read = std::min(r->next_read * 2, kReadBufferSize);
    const int rc = read_file_at(r->fd, r->at, buf, size);
    if (rc < 0 && rc != AVERROR_EOF) r->failure = AVUNERROR(rc);
    if (rc > 0 && r->budget > 0) r->budget -= rc;
    return rc;
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<FileReader*>(opaque);
    const std::int64_t was = r->at;
    const std::int64_t rc = seek_file_at(r->at, r->size, offset, whence);
    if (r->at != was) r->next_read = kFirstReadSize;
    return rc;
}

// A demuxer that would open further files by name (a playlist, a reference
// to other media) is refused them: only the file opened here is ever read.
int refuse_other_files(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

}  // namespace

Error read_failure(int errnum, bool sentence) {
    return Error{std::string(sentence ? "The" : "the") + " file could not be read (" + os_error_text(errnum) + ")", 0,
                 errnum};
}

Status failed_read_of(Status failed) {
    if (failed) return {};
    Error why = std::move(failed).take_error();
    if (why.errnum != 0) return why;
    return {};
}

Error unopened(const OpenedFile& opened) {
    // A refusal (not a regular file, the library's database) is the
    // program's, not the system's failure to open it; and no file at the
    // name is none to read.
    const bool failed = opened.refusal.empty() && opened.error != ENOENT && opened.error != ENOTDIR;
    return Error{opened.error_text(), 0, failed ? opened.error : 0};
}

int read_file_at(int fd, std::int64_t& at, std::uint8_t* buf, int size) {
    for (;;) {
        const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(size), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        at += n;
        return static_cast<int>(n);
    }
}

std::int64_t seek_file_at(std::int64_t& at, std::int64_t size, std::int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) return size;
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = at; break;
        case SEEK_END: base = size; break;
        default: return AVERROR(EINVAL);
    }
    if (base + offset < 0) return AVERROR(EINVAL);
    at = base + offset;
    return at;
}

void quiet_media_libraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

FileReader::~FileReader() {
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

bool FileReader::open(int file, std::int64_t file_size) {
    fd = file;
    at = 0;
    size = file_size;
    next_read = kFirstReadSize;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
    if (!buffer) return false;
    io = avio_alloc_context(buffer, kReadBufferSize, 0, this, read_file, nullptr, seek_file);
    if (!io) {
        av_free(buffer);
        return false;
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    return true;
}

// The input leaves a reader it was handed to its owner: the reader is freed
// after this, as a member.
MediaInput::~MediaInput() {
    if (format) avformat_close_input(&format);
}

Status open_container(MediaInput& in, int fd, std::int64_t size, const std::string& name,
                      const AVInputFormat* format) {
    if (in.format) avformat_close_input(&in.format);
    if (in.reader.io) {
        av_freep(&in.reader.io->buffer);
        avio_context_free(&in.reader.io);
    }
    in.reader.failure = 0;
    if (!in.reader.open(fd, size)) return err("out of memory");
    in.format = avformat_alloc_context();
    if (!in.format) return err("out of memory");
    in.format->pb = in.reader.io;
    in.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    in.format->io_open = refuse_other_files;
    // Only a failed read of the file is the system's to tell; any other
    // failure is the libraries' reading of what the file holds, whose codes
    // ("Cannot allocate memory" for a size read from text) mean nothing here.
    auto unreadable = [&](const char* otherwise) {
        if (in.reader.failure != 0) return read_failure(in.reader.failure);
        return err(otherwise);
    };
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    // The header, and an index wherever it lies (an MP4's may follow all
    // of its audio), are read within the budget: the libraries seek past
    // what they do not read.
    in.reader.budget = kMostBytesToFindAudio;
    // On failure the context is freed and the pointer cleared; the reader is
    // ours. Without a format told, the content alone chooses one: where the
    // name would choose another, the caller tells that one (formats_to_try).
    const int rc = avformat_open_input(&in.format, format ? name.c_str() : "", format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        if (rc == AVERROR_INVALIDDATA || rc == AVERROR_EOF) return unreadable("the format is not recognised");
        return unreadable("it is damaged or it is not audio");
    }
    in.reader.budget = kMostBytesToFindAudio;  // past the header, however large its tags
    if (avformat_find_stream_info(in.format, nullptr) < 0) {
        avformat_close_input(&in.format);
        return unreadable("it is damaged or it is not audio");
    }
    // A demuxer goes on past a read that failed where it only looked for
    // something (a tag at the end, an index): what it did not read it took
    // for absent, so the file is not opened as it is.
    if (in.reader.failure != 0) {
        avformat_close_input(&in.format);
        return read_failure(in.reader.failure);
    }
    // The decode reads on where the search for the audio stopped, as
    // ffmpeg's would: what the parser gathered there was handed on whole.
    in.reader.budget = -1;
    in.format->pb->eof_reached = 0;
    return {};
}

Status open_media_input(const std::string& path, MediaInput& in) {
    OpenedFile opened = open_for_reading(path);
    if (!opened.ok()) return unopened(opened);
    in.file = std::move(opened.fd);
    auto formats = formats_to_try(in.file.get(), path);
    if (!formats) return std::move(formats).take_error();
    Status last = err("the format is not recognised");
    for (const AVInputFormat* format : *formats) {
        last = open_container(in, in.file.get(), opened.st.st_size, path, format);
        if (last || in.reader.failure != 0) break;
    }
    return last;
}

namespace {

// The format ffmpeg picks for the file at its start, as it picks one when
// opening a file: by the content, with `name`'s extension counted in; none
// where none fits.
Result<const AVInputFormat*> probe_format(int fd, std::int64_t size, const char* name) {
    FileReader reader;
    if (!reader.open(fd, size)) return err("out of memory");
    const AVInputFormat* format = nullptr;
    if (av_probe_input_buffer2(reader.io, &format, name, nullptr, 0, 0) < 0) format = nullptr;
    if (reader.failure != 0) return read_failure(reader.failure);
    return format;
}

}  // namespace

Result<std::string> format_chosen_by_name(int fd, const std::string& path) {
    quiet_media_libraries();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    auto named = probe_format(fd, st.st_size, path.c_str());
    if (!named) return std::move(named).take_error();
    if (!*named) return std::string();
    auto by_content = probe_format(fd, st.st_size, "");
    if (!by_content) return std::move(by_content).take_error();
    if (*named == *by_content) return std::string();
    const std::string names = (*named)->name;
    return names.substr(0, names.find(','));
}

Result<std::vector<const AVInputFormat*>> formats_to_try(int fd, const std::string& path) {
    auto named = format_chosen_by_name(fd, path);
    if (!named) return std::move(named).take_error();
    std::vector<const AVInputFormat*> formats;
    if (!named->empty()) {
        if (const AVInputFormat* format = av_find_input_format(named->c_str())) formats.push_back(format);
    }
    formats.push_back(nullptr);
    return formats;
}

namespace {

// The audio track of an opened input that the listing lists, with the
// decoder of its codec; a negative AVERROR when there is none. The one a
// rewrite marked as listed (kListedTrackTag), where one alone is marked and
// it decodes; else the best, as ffmpeg picks one, whose choice honours the
// mark a container keeps of a default track. A container that keeps none
// (Ogg) leaves ffmpeg to pick by the bit rates and frame counts it read,
// which an encode changes: the listed track would change at a rewrite.
int best_audio_track(AVFormatContext* format, const AVCodec** decoder) {
    int marked = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !av_dict_get(s->metadata, kListedTrackTag, nullptr, 0))
            continue;
        if (marked != -1) {
            marked = -1;
            break;
        }
        marked = static_cast<int>(i);
    }
    if (marked >= 0) {
        if (const int listed = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, marked, -1, decoder, 0); listed >= 0)
            return listed;
    }
    return av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, decoder, 0);
}

std::string damaged(const std::string& why) { return "it is damaged (" + why + ")"; }

// What the header of an audio track states that no audio has, in words
// ("its header states a sample rate of 134217728 Hz, which no audio has");
// none when all it states is possible. A figure not stated (0) is left to
// the decoder, which may learn it from the stream.
std::optional<std::string> impossible_audio_format(const AVCodecParameters& stated) {
    const int rate = stated.sample_rate;
    if (rate < 0 || (rate > 0 && rate < kLeastSampleRate) || rate > kMostSampleRate)
        return "its header states a sample rate of " + std::to_string(rate) + " Hz, which no audio has";
    const int channels = stated.ch_layout.nb_channels;
    if (channels < 0 || channels > kMostChannels)
        return "its header states " + std::to_string(channels) + " channels, more than the " +
               std::to_string(kMostChannels) + " a sound may have";
    for (const int bits : {stated.bits_per_coded_sample, stated.bits_per_raw_sample}) {
        if (bits < 0 || bits > kMostBitsPerSample)
            return "its header states samples of " + std::to_string(bits) + " bits, which no audio has";
    }
    return std::nullopt;
}

}  // namespace

AudioTrackDecoder::~AudioTrackDecoder() {
    if (frame) av_frame_free(&frame);
    if (packet) av_packet_free(&packet);
    if (codec) avcodec_free_context(&codec);
}

Status AudioTrackDecoder::open(AVFormatContext* format, int track) {
    const AVCodec* decoder = nullptr;
    if (track == kListedTrack) {
        stream = best_audio_track(format, &decoder);
    } else if (track < 0 || static_cast<unsigned>(track) >= format->nb_streams ||
               format->streams[track]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        return err("it has no audio track " + std::to_string(track));
    } else {
        const AVCodecParameters& stated = *format->streams[track]->codecpar;
        if (auto impossible = impossible_audio_format(stated)) return err(damaged(*impossible));
        if (stated.ch_layout.nb_channels <= 0) return err(damaged("its header states no channels"));
        if (stated.sample_rate <= 0) return err(damaged("its header states no sample rate"));
        stream = track;
        decoder = avcodec_find_decoder(stated.codec_id);
        if (!decoder) return err("no audio track with a supported codec");
    }
    if (stream == AVERROR_DECODER_NOT_FOUND) {
        // A header stating samples of thousands of bits names no codec at
        // all: that is the damage to tell, not the codec.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters& stated = *format->streams[i]->codecpar;
            if (stated.codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (auto impossible = impossible_audio_format(stated)) return err(damaged(*impossible));
        }
        return err("no audio track with a supported codec");
    }
    if (stream < 0 || !decoder) {
        // ffmpeg passes over a track that states no channels or no rate.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters& stated = *format->streams[i]->codecpar;
            if (stated.codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (stated.ch_layout.nb_channels <= 0) return err(damaged("its header states no channels"));
            if (stated.sample_rate <= 0) return err(damaged("its header states no sample rate"));
        }
        return err("no audio track found");
    }
    const AVStream* s = format->streams[stream];
    if (auto impossible = impossible_audio_format(*s->codecpar)) return err(damaged(*impossible));
    codec = avcodec_alloc_context3(decoder);
    if (!codec) return err("out of memory");
    if (avcodec_parameters_to_context(codec, s->codecpar) < 0) return err("out of memory");
    codec->pkt_timebase = s->time_base;
    // One thread, as the tools are told to decode too (ToolInput): a codec
    // that decodes frames side by side on several threads (FLAC, ALAC,
    // WavPack) takes only one frame from a packet that damage joined to
    // others, where one thread decodes on through all of them. So the
    // lengths measured here and what the tools write from a file agree on
    // every machine, whatever its processors.
    codec->thread_count = 1;
    // The codec is known: what it refuses is what the header states.
    if (avcodec_open2(codec, decoder, nullptr) < 0) return err("it is damaged or it is not audio");
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) return err("out of memory");
    return {};
}

Status check_stated_audio(const std::string& path) {
    quiet_media_libraries();
    MediaInput in;
    if (auto opened = open_media_input(path, in); !opened) {
        const int failed = std::move(opened).take_error().errnum;
        if (failed != 0) return read_failure(failed, true);
        return {};
    }
    const AVCodec* decoder = nullptr;
    const int stream = best_audio_track(in.format, &decoder);
    if (stream < 0) return {};
    if (auto impossible = impossible_audio_format(*in.format->streams[stream]->codecpar))
        return err("The file is damaged: " + *impossible);
    return {};
}

void DecodedSamples::add(const AVFrame* frame) {
    if (frame->sample_rate <= 0 || frame->nb_samples <= 0) return;
    if (clock.rate <= 0) clock.rate = frame->sample_rate;
    if (frame->sample_rate == clock.rate) {
        samples += frame->nb_samples;
        return;
    }
    carried += static_cast<double>(frame->nb_samples) * clock.rate / frame->sample_rate;
    const double whole = std::floor(carried);
    samples += static_cast<std::int64_t>(whole);
    carried -= whole;
}

}  // namespace nb
