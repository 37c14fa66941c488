// A sound's seek positions outlive the run that noted them: the listing of
// a sound decodes it whole, and in a later run (here: after the process's
// indexes are dropped, as a new run starts with none) the first seek in it
// jumps by what that listing kept and lands at the very sample a decode
// from the top gives there. What was kept of a file since rewritten in its
// place, and a kept file that is damaged, are never used, and the seek
// still lands at its sample.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file_import.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/seek_keeping.h"
#include "core/sound_time/sound_clock.h"
#include "core/sound_time/sound_decoder.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

using nb::test::TempDir;

// Named, not anonymous: the suites are compiled several to a unit.
namespace seek_keeping_test {

namespace fs = std::filesystem;

constexpr double kSeconds = 600;
constexpr double kTargets[] = {0.9 * kSeconds, 0.1 * kSeconds};
constexpr std::size_t kWindow = 2048;
// The samples as they decode, on the sound's clock: no resampler between.
constexpr nb::SampleShape kAsDecoded{0, 0, AV_SAMPLE_FMT_FLT};

// Keeps the positions in `folder` while it lives, each run of the test
// starting as a process does, with no index held.
struct KeptIn {
    explicit KeptIn(const std::string& folder, nb::SeekKeepingBounds bounds = {}) {
        nb::keep_seek_positions_in(folder, bounds);
        nb::forget_seek_indexes();
    }
    ~KeptIn() {
        nb::keep_seek_positions_in("");
        nb::forget_seek_indexes();
    }
};

std::string make_sound(const TempDir& dir, const std::string& name, const std::vector<std::string>& options) {
    const std::string path = dir.file(name);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "anoisesrc=color=pink:sample_rate=8000:amplitude=0.1:seed=11:duration=" +
                                         std::to_string(static_cast<int>(kSeconds))};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    nb::test::make_media(args);
    return path;
}

// What a decode from the top hands out from each target on, by a decode
// that keeps nothing, and that a later run does not see.
std::vector<std::vector<float>> from_the_top(const std::string& path) {
    const std::string folder = nb::seek_positions_folder();
    nb::keep_seek_positions_in("");
    std::vector<std::vector<float>> windows(std::size(kTargets));
    nb::SoundDecoder top;
    EXPECT_TRUE(top.open(path));
    top.convert_to(kAsDecoded);
    for (nb::SoundDecoder::Run run; (run = top.next_run()).frames > 0;) {
        const int channels = top.output_layout()->nb_channels;
        for (std::size_t i = 0; i < std::size(kTargets); ++i) {
            const std::int64_t from = nb::SoundClock{top.output_rate()}.sample_at(kTargets[i]);
            for (std::int64_t at = std::max(from, run.at);
                 at < std::min<std::int64_t>(from + kWindow, run.at + std::int64_t(run.frames)); ++at) {
                const auto* frame = reinterpret_cast<const float*>(run.data) + (at - run.at) * channels;
                windows[i].insert(windows[i].end(), frame, frame + channels);
            }
        }
    }
    nb::forget_seek_indexes();
    nb::keep_seek_positions_in(folder);
    return windows;
}

// Seeks to each target in a decode opened afresh, and checks that it lands
// at the sample the decode from the top gave there; with `jumps`, that it
// read a small part of the file, never the file from its start.
void expect_seeks_land(const std::string& path, const std::vector<std::vector<float>>& expected, bool jumps) {
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    nb::SoundDecoder decoder;
    ASSERT_TRUE(decoder.open(path));
    decoder.convert_to(kAsDecoded);
    for (std::size_t i = 0; i < std::size(kTargets); ++i) {
        SCOPED_TRACE(kTargets[i]);
        const std::int64_t before = nb::test::bytes_read_by_this_thread();
        decoder.seek(kTargets[i]);
        std::vector<float> got(kWindow * 8);
        const nb::SoundDecoder::Run run = decoder.read(got.data(), kWindow);
        const std::int64_t read = nb::test::bytes_read_by_this_thread() - before;
        ASSERT_EQ(run.frames, kWindow);
        EXPECT_EQ(run.at, nb::SoundClock{decoder.output_rate()}.sample_at(kTargets[i]));
        got.resize(expected[i].size());
        EXPECT_TRUE(got == expected[i]) << "the samples handed out are not those at that place";
        if (jumps) EXPECT_LT(read, size / 10) << "the seek read " << read << " of the file's " << size << " bytes";
    }
}

std::vector<std::string> kept_files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".seek") names.push_back(e.path().string());
    return names;
}

// The listing decodes the sound whole, as an import lists it; what it noted
// serves the first seek of the next run, in every format of the table.
TEST(KeptSeekPositions, TheFirstSeekOfTheNextRunJumpsByWhatTheListingKept) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"long.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}},
        {"long.m4a", {"-c:a", "aac", "-b:a", "32k"}},
        {"long.ogg", {"-c:a", "libvorbis", "-q:a", "0"}},
        {"long.flac", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(std::string(c.name) + " positions");
        KeptIn kept(folder);
        const std::string path = make_sound(dir, c.name, c.options);
        const auto expected = from_the_top(path);

        ASSERT_TRUE(nb::measure_media(path).value().peaks);
        EXPECT_EQ(kept_files(folder).size(), 1u);
        nb::forget_seek_indexes();
        expect_seeks_land(path, expected, true);
    }
}

// A sound imported into the library is listed there, in a program that
// keeps the positions in its data folder: the file the library lists is
// the one they are kept for, and the next run's first seek in it jumps.
TEST(KeptSeekPositions, AnImportedSoundsFirstSeekInTheNextRunJumps) {
    TempDir dir;
    const std::string made = make_sound(dir, "rain.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"});
    nb::test::TestLibrary lib;
    // The folder the library's start named; none again at the end.
    KeptIn kept(nb::seek_positions_folder());
    ASSERT_EQ(nb::import_file_bytes(*lib.core(), nb::test::read_file(made), "long rain.mp3").status, "imported");
    std::string listed;
    for (const auto& e : fs::recursive_directory_iterator(lib.core()->paths.library_dir))
        if (e.path().filename() == "long rain.mp3") listed = e.path().string();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(kept_files(lib.core()->paths.data_dir + "/seek-positions").size(), 1u);

    const auto expected = from_the_top(listed);
    nb::forget_seek_indexes();
    expect_seeks_land(listed, expected, true);
}

// An MP3 rewritten in its place, at its size, one nanosecond later: a tag
// takes the place of its first hundred frames, so each frame after lies
// where it did, a hundred frames nearer the start of the audio. By the old
// file's positions a seek would hand out the audio 57,600 samples before
// its target.
TEST(KeptSeekPositions, WhatWasKeptOfAFileRewrittenInItsPlaceIsNeverUsed) {
    TempDir dir;
    const std::string folder = dir.file("positions");
    KeptIn kept(folder);
    // 288 bytes a frame at 32 kb/s and 8 kHz, with no header frame nor tag.
    const std::string path =
        make_sound(dir, "rewritten.mp3", {"-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0", "-id3v2_version", "0"});
    ASSERT_TRUE(nb::measure_media(path).value().peaks);
    nb::forget_seek_indexes();
    expect_seeks_land(path, from_the_top(path), true);

    struct stat was {};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);
    constexpr std::size_t kTag = 288 * 100;
    std::string bytes = nb::test::read_file(path);
    for (std::size_t at = 0; at <= kTag; at += 288)
        ASSERT_EQ(static_cast<unsigned char>(bytes[at]), 0xFF) << "no frame at " << at;
    // An ID3v2 tag of nothing but padding, its size in 7-bit bytes.
    const std::size_t body = kTag - 10;
    std::string tag = {'I', 'D', '3', 3, 0, 0, static_cast<char>(body >> 21 & 0x7F), static_cast<char>(body >> 14 & 0x7F),
                       static_cast<char>(body >> 7 & 0x7F), static_cast<char>(body & 0x7F)};
    tag.resize(kTag, '\0');
    bytes.replace(0, kTag, tag);
    {
        nb::Fd out(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(out.valid());
        ASSERT_EQ(::pwrite(out.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        timespec times[2] = {was.st_atim, was.st_mtim};
        if (++times[1].tv_nsec == 1'000'000'000) times[1] = {was.st_mtim.tv_sec + 1, 0};
        ASSERT_EQ(::futimens(out.get(), times), 0);
    }
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, was.st_ino);
    ASSERT_EQ(now.st_size, was.st_size);

    const auto expected = from_the_top(path);
    nb::forget_seek_indexes();
    expect_seeks_land(path, expected, false);
    EXPECT_TRUE(kept_files(folder).empty()) << "what was kept of the old file is left";
}

void set_checksum(std::string& kept) {
    const std::uint64_t sum =
        nb::kept_seek_positions_checksum(std::string_view(kept).substr(0, kept.size() - nb::kKeptChecksumBytes));
    std::memcpy(kept.data() + kept.size() - nb::kKeptChecksumBytes, &sum, sizeof sum);
}

std::int64_t point_samples(const std::string& kept, std::size_t i) {
    std::int64_t samples = 0;
    std::memcpy(&samples, kept.data() + nb::kKeptHeaderBytes + i * nb::kKeptPointBytes + nb::kKeptPointSamplesAt,
                sizeof samples);
    return samples;
}

void set_point_samples(std::string& kept, std::size_t i, std::int64_t samples) {
    std::memcpy(kept.data() + nb::kKeptHeaderBytes + i * nb::kKeptPointBytes + nb::kKeptPointSamplesAt, &samples,
                sizeof samples);
}

std::size_t points_in(const std::string& kept) {
    return (kept.size() - nb::kKeptHeaderBytes - nb::kKeptChecksumBytes) / nb::kKeptPointBytes;
}

// A kept file that is damaged, cut short, of another version or of other
// libraries is removed, and the seek lands at its sample by a decode from
// the top. Those damaged beyond what the checksum sees are caught by what
// the positions must be (in order, a second apart).
TEST(KeptSeekPositions, ADamagedKeptFileIsRemovedAndNeverTrusted) {
    TempDir dir;
    const std::string folder = dir.file("positions");
    KeptIn kept(folder);
    const std::string path = make_sound(dir, "damaged.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"});
    const auto expected = from_the_top(path);
    ASSERT_TRUE(nb::measure_media(path).value().peaks);
    const auto files = kept_files(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string kept_path = files[0];
    const std::string whole = nb::test::read_file(kept_path);
    ASSERT_GT(points_in(whole), 500u);

    struct Damage {
        const char* name;
        void (*apply)(std::string&);
    };
    const Damage damages[] = {
        {"empty", [](std::string& k) { k.clear(); }},
        {"cut short", [](std::string& k) { k.resize(k.size() / 2); }},
        // Still in order and a second apart: only the checksum tells, and
        // by them every seek would land 64 samples late.
        {"every count shifted", [](std::string& k) {
             for (std::size_t i = 0; i < points_in(k); ++i) set_point_samples(k, i, point_samples(k, i) + 64);
         }},
        {"another version", [](std::string& k) {
             ++k[6];
             set_checksum(k);
         }},
        {"decoded by other libraries", [](std::string& k) {
             ++k[8];
             set_checksum(k);
         }},
        {"two points swapped", [](std::string& k) {
             const std::int64_t a = point_samples(k, 300);
             set_point_samples(k, 300, point_samples(k, 301));
             set_point_samples(k, 301, a);
             set_checksum(k);
         }},
        {"two points less than a second apart", [](std::string& k) {
             set_point_samples(k, 0, point_samples(k, 1) - 1);
             set_checksum(k);
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string damaged = whole;
        d.apply(damaged);
        ASSERT_NE(damaged, whole);
        nb::test::write_file(kept_path, damaged);
        nb::forget_seek_indexes();
        expect_seeks_land(path, expected, false);
        EXPECT_FALSE(fs::exists(kept_path)) << "the damaged file is left";
    }
}

// The folder keeps the positions of the sounds used last, within its bound
// of files and of bytes: a kept file read by an open counts as used then,
// and the one used longest ago goes when one more is kept.
TEST(KeptSeekPositions, TheFolderKeepsThoseUsedLast) {
    TempDir dir;
    nb::SeekIndex::Whole whole;
    whole.rate = 8000;
    for (int i = 0; i < 40; ++i) whole.points.push_back({100 + 50 * i, 0, 1152, 8000 * i, 0.0});
    whole.end.samples = 8000 * 40;
    const auto key = [](int n) {
        nb::SeekFileKey k;
        k.file.dev = 1;
        k.file.ino = static_cast<ino_t>(n);
        k.file.size = 1 << 20;
        k.file.mtime.tv_sec = 1700000000;
        k.format = "mp3";
        return k;
    };
    constexpr int kHeld = 8;
    constexpr std::int64_t kFileBytes = nb::kKeptHeaderBytes + 40 * nb::kKeptPointBytes + nb::kKeptChecksumBytes;
    struct Case {
        const char* name;
        nb::SeekKeepingBounds bounds;
    };
    const Case cases[] = {
        {"as many files as held", {kHeld, 1 << 30}},
        {"as many bytes as those files", {1000, kHeld * kFileBytes + kFileBytes / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        KeptIn kept(folder, c.bounds);
        // Each used a second after the one before.
        const auto long_ago = ::time(nullptr) - 10'000;
        for (int n = 1; n <= kHeld; ++n) {
            nb::keep_seek_positions(key(n), whole);
            const timespec used[2] = {{long_ago + n, 0}, {long_ago + n, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, nb::kept_seek_positions_path(key(n)).c_str(), used, 0), 0);
        }
        ASSERT_EQ(kept_files(folder).size(), static_cast<std::size_t>(kHeld));
        // The first is used again: the second is now the one used longest ago.
        const auto first = nb::kept_seek_positions(key(1));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->points.size(), whole.points.size());
        nb::keep_seek_positions(key(kHeld + 1), whole);

        EXPECT_EQ(kept_files(folder).size(), static_cast<std::size_t>(kHeld));
        EXPECT_TRUE(fs::exists(nb::kept_seek_positions_path(key(1))));
        EXPECT_FALSE(fs::exists(nb::kept_seek_positions_path(key(2))));
        EXPECT_TRUE(fs::exists(nb::kept_seek_positions_path(key(3))));
        EXPECT_TRUE(fs::exists(nb::kept_seek_positions_path(key(kHeld + 1))));
    }
}

// Runs that keep one sound's positions at once (its listing in one, a play
// that read it to the end in another) each write it whole under a name of
// their own: an open meanwhile reads the last one written, never a part.
TEST(KeptSeekPositions, AFileKeptByManyAtOnceIsReadWhole) {
    TempDir dir;
    const std::string folder = dir.file("positions");
    KeptIn kept(folder);
    nb::SeekIndex::Whole whole;
    whole.rate = 48000;
    for (int i = 0; i < 3600; ++i) whole.points.push_back({4096 + 2000 * std::int64_t(i), i, 960, 48000 * std::int64_t(i), 0.0});
    whole.end.samples = 48000 * 3600;
    nb::SeekFileKey key;
    key.file.dev = 7;
    key.file.ino = 42;
    key.file.size = 8 << 20;
    key.file.mtime.tv_sec = 1700000000;
    key.file.mtime.tv_nsec = 123456789;
    key.track = 1;
    key.format = "ogg";
    nb::keep_seek_positions(key, whole);

    std::atomic<int> not_whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (t % 2 == 0) {
                    nb::keep_seek_positions(key, whole);
                } else {
                    const auto read = nb::kept_seek_positions(key);
                    if (!read || read->points.size() != whole.points.size() ||
                        read->points.back().samples != whole.points.back().samples)
                        ++not_whole;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(not_whole.load(), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{fs::path(nb::kept_seek_positions_path(key)).filename().string()});
}

}  // namespace seek_keeping_test
