/*
 * Checks how a title turns into a file name that is free to use, and how the small JSON file
 * beside a converted file is written and read back. The reservation tests share a fixture whose
 * CoreState points at a temporary root. A reserved name stays in converter.reserved_paths until it
 * is released, so the order of calls within a test decides which number comes next. The sidecar
 * tests work on plain files in a folder of their own and need no CoreState.
 */
#include "core/converter/output_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/core_state.h"
#include "core/paths.h"
#include "support/test_support.h"

namespace {

using nb::test::TempDir;

TEST(SanitizeTitleForFile, RemovesUnsafeCharactersAndCollapses) {
    struct Case {
        std::string title;
        std::string expected;
    };
    // Control characters vanish without leaving a gap, so "Tabs" and "and" join up, while the
    // no-break and ideographic spaces count as blanks to trim and collapse. A title with nothing
    // left becomes "media". In the U+20000 row the "b" would have been the 150th character had the
    // ideograph merely been stripped; expecting 149 shows that the name is cut there. Some
    // literals are split in two because a following "a" or "b" would be read as part of the hex
    // escape.
    const Case cases[] = {
        {"My Video: Take 1/2   #fun @home", "My Video Take 12 fun home"},
        {"Rain \xF0\x9F\x8C\xA7\xEF\xB8\x8F Storm", "Rain Storm"},           // emoji + selector
        {"\xE2\x9D\xA4\xEF\xB8\x8F love", "love"},                           // dingbat
        {"a\xE2\x80\x8D" "b", "ab"},                                           // zero width joiner
        {"Hello...World", "Hello.World"},
        {"   ", "media"},
        {"@#:/?*", "media"},
        {"\tTabs\x01" "and\nlines ", "Tabsandlines"},
        {"\xC2\xA0 wide\xE3\x80\x80gap \xC2\xA0", "wide gap"},
        {std::string(200, 'a'), std::string(150, 'a')},
        {std::string(149, 'a') + "\xF0\x9F\x98\x80", std::string(149, 'a')},  // the emoji goes whole
        {std::string(149, 'a') + "\xF0\xA0\x80\x80" "b", std::string(149, 'a')},  // U+20000
        {"Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu", "Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu"},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::sanitize_title_for_file(c.title), c.expected) << c.title;
}

// The time is passed in and goes into the name as plain digits, without padding: 42 gives
// "audio_42".
TEST(DefaultNames, CarryTheTime) {
    EXPECT_EQ(nb::default_link_name(1718000000000), "media_1718000000000");
    EXPECT_EQ(nb::default_file_name(42), "audio_42");
}

class ReserveOutputPath : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_shared<nb::CoreState>();
        core->paths = nb::app_paths_for_root(root.path());
        // The folder has to exist before a test starts, since create_directory in the Snow case
        // does not make missing parents.
        std::filesystem::create_directories(core->paths.downloads_dir);
    }
    // Expected paths are compared as text, so they are built from the same downloads_dir string
    // that the core holds.
    std::string in_downloads(const std::string& name) const {
        return (std::filesystem::path(core->paths.downloads_dir) / name).string();
    }
    TempDir root;
    std::shared_ptr<nb::CoreState> core;
};

// The calls build on each other: what one step reserves or releases decides the name the next one
// gets.
TEST_F(ReserveOutputPath, SkipsNamesTakenOnDiskOrByRunningJobs) {
    auto first = nb::reserve_output_path(*core, "Rain", "mp3");
    EXPECT_EQ(first.stem, "Rain");
    EXPECT_EQ(first.path, in_downloads("Rain.mp3"));

    // Still reserved by a job that has not moved its file yet.
    auto second = nb::reserve_output_path(*core, "Rain", "mp3");
    EXPECT_EQ(second.stem, "Rain (1)");
    EXPECT_EQ(second.path, in_downloads("Rain (1).mp3"));

    // Another extension is another name.
    EXPECT_EQ(nb::reserve_output_path(*core, "Rain", "wav").stem, "Rain");

    // A failed job gives its name back; a file on disk, a ".part" file and a
    // folder all keep the name taken.
    nb::release_output_path(*core, first.path);
    // Releasing a path that was not reserved must change nothing. "Rain (1)" is still held by the
    // second job here, so the next request gets the freed plain name back.
    nb::release_output_path(*core, "/never/reserved.mp3");
    EXPECT_EQ(nb::reserve_output_path(*core, "Rain", "mp3").stem, "Rain");
    nb::test::write_file(in_downloads("Snow.mp3"), "x");
    nb::test::write_file(in_downloads("Snow (1).mp3.part"), "x");
    std::filesystem::create_directory(in_downloads("Snow (2).mp3"));
    // "Snow" is taken by the file, "Snow (1)" by a ".part" file alone and "Snow (2)" by a folder,
    // which leaves 3 as the first free number.
    auto snow = nb::reserve_output_path(*core, "Snow", "mp3");
    EXPECT_EQ(snow.stem, "Snow (3)");

    // The wanted name is cleaned before it is used.
    EXPECT_EQ(nb::reserve_output_path(*core, "a/b: c?", "m4a").path, in_downloads("ab c.m4a"));
    // An empty title falls back to "media", as in the sanitizer's own table.
    EXPECT_EQ(nb::reserve_output_path(*core, "", "m4a").stem, "media");

    // The set is shared between jobs, so it is read under converter_mutex.
    std::lock_guard lock(core->converter_mutex);
    // Rain.mp3 was released and then reserved again, so it is in the set. The Snow names found on
    // disk are absent: they block a name without being reserved.
    EXPECT_EQ(core->converter.reserved_paths,
              (std::set<std::string>{in_downloads("Rain.mp3"), in_downloads("Rain (1).mp3"),
                                     in_downloads("Rain.wav"), in_downloads("Snow (3).mp3"),
                                     in_downloads("ab c.m4a"), in_downloads("media.m4a")}));
}

TEST_F(ReserveOutputPath, JobsAskingAtOnceGetDistinctNames) {
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not reallocate under them.
    std::vector<std::string> paths(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes i while the threads run.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { paths[i] = nb::reserve_output_path(*core, "Rain", "mp3").path; });
    for (auto& t : threads) t.join();
    // A name given out twice would collapse into one entry and make the set smaller than the
    // number of threads.
    std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
    // Eight requests on an empty folder should use the plain name and the numbers 1 to 7, so both
    // ends of that run are looked for.
    EXPECT_TRUE(distinct.count(in_downloads("Rain.mp3")));
    EXPECT_TRUE(distinct.count(in_downloads("Rain (7).mp3")));
}

// An absent source URL or source file leaves its key out, but an absent bitrate is written as
// null. Text outside ASCII stays as raw UTF-8 instead of being escaped.
TEST(MediaSidecar, WrittenCompactWithKeysInOrder) {
    TempDir dir;
    struct Case {
        nb::MediaSidecar sidecar;
        std::string expected;
    };
    const Case cases[] = {
        {{"https://youtu.be/a", std::nullopt, "Rain \"live\"", "mp4", std::nullopt,
          "2025-01-31T14:03:09.000Z"},
         R"({"sourceUrl":"https://youtu.be/a","title":"Rain \"live\"","format":"mp4","bitrate":null,"convertedAt":"2025-01-31T14:03:09.000Z"})"},
        {{std::nullopt, "Caf\xC3\xA9.wav", "Caf\xC3\xA9", "mp3", "320", "2025-01-31T14:03:09.120Z"},
         "{\"sourceFile\":\"Caf\xC3\xA9.wav\",\"title\":\"Caf\xC3\xA9\",\"format\":\"mp3\","
         "\"bitrate\":\"320\",\"convertedAt\":\"2025-01-31T14:03:09.120Z\"}"},
    };
    for (const auto& c : cases) {
        // Both cases use the same result name, so the second also shows that an existing sidecar
        // is replaced. The suffix goes after the full name, ".mp3" included.
        std::string result = dir.file("Rain (1).mp3");
        ASSERT_TRUE(nb::write_media_sidecar(result, c.sidecar).ok());
        EXPECT_EQ(nb::test::read_file(dir.file("Rain (1).mp3.meta.json")), c.expected);
    }
    // The parent folder does not exist, so the write has to fail, and the error must carry the
    // system's number for a missing file.
    auto failed = nb::write_media_sidecar(dir.file("missing/x.mp3"), cases[0].sidecar);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();
}

// Values that are not strings are turned into text: 12 gives "12", true gives "true" and ["x"]
// gives its JSON. Null, false, 0 and the empty string count as absent. Broken JSON, a top level
// that is no object and a missing file give empty fields, not an error.
TEST(MediaSidecar, ReadBackAsTextOrAbsent) {
    TempDir dir;
    struct Case {
        const char* contents;  // nullptr: no sidecar at all
        // The rows below list their expected values in this order, which differs from the order of
        // the keys in the JSON.
        std::optional<std::string> source_url, title, bitrate, source_file;
    };
    const Case cases[] = {
        {R"({"sourceUrl":"https://youtu.be/a","title":"Rain","format":"mp3","bitrate":"192","convertedAt":"x"})",
         "https://youtu.be/a", "Rain", "192", std::nullopt},
        {R"({"sourceFile":"a.wav","title":12,"bitrate":320,"sourceUrl":""})", std::nullopt, "12",
         "320", "a.wav"},
        {R"({"title":true,"bitrate":null,"sourceUrl":0,"sourceFile":["x"]})", std::nullopt, "true",
         std::nullopt, R"(["x"])"},
        {R"({"title":false,"bitrate":1.5,"sourceFile":{}})", std::nullopt, std::nullopt, "1.5", "{}"},
        {"{\"title\":", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"(["Rain"])", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string result = dir.file("a.mp3");
        // Without this the last row, which writes nothing, would read the sidecar of the row
        // before it.
        std::filesystem::remove(nb::sidecar_path(result));
        if (c.contents) nb::test::write_file(nb::sidecar_path(result), c.contents);
        auto fields = nb::read_media_sidecar(result);
        const char* label = c.contents ? c.contents : "<none>";
        EXPECT_EQ(fields.source_url, c.source_url) << label;
        EXPECT_EQ(fields.title, c.title) << label;
        EXPECT_EQ(fields.bitrate, c.bitrate) << label;
        EXPECT_EQ(fields.source_file, c.source_file) << label;
    }
}

// The value -1 needs rounding down: it is second -1 plus 999 ms, so the text ends in 59.999.
// Division towards zero would give second 0 and a negative fraction.
TEST(Rfc3339UtcMillis, AlwaysThreeFractionDigitsAndZ) {
    EXPECT_EQ(nb::rfc3339_utc_millis(1738332189000), "2025-01-31T14:03:09.000Z");
    EXPECT_EQ(nb::rfc3339_utc_millis(1738332189120), "2025-01-31T14:03:09.120Z");
    EXPECT_EQ(nb::rfc3339_utc_millis(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(nb::rfc3339_utc_millis(-1), "1969-12-31T23:59:59.999Z");
}

}  // namespace

namespace {

// A file name of `bytes` bytes made of a three-byte CJK character, as long
// titles in those scripts give, ending in ".mp3".
std::string cjk_name(std::size_t bytes) {
    // Three-byte characters are added while one more and the four bytes of ".mp3" still fit, then
    // "a" fills the zero to two bytes left. For 234 that is 76 characters (228 bytes), two "a" and
    // the ending. `bytes` must be at least 4, as the subtraction is unsigned.
    std::string name;
    while (name.size() + 3 + 4 <= bytes) name += "\xE9\x9B\xA8";  // U+96E8
    name.append(bytes - 4 - name.size(), 'a');
    return name + ".mp3";
}

}  // namespace

// A converted file whose own name is near the system's limit still gets its
// sidecar: the sidecar's temporary name does not grow with the final one.
TEST(MediaSidecar, WrittenBesideAFileWhoseNameIsNearTheLimit) {
    TempDir dir;
    // ".meta.json" adds 10 bytes, so 245 gives a sidecar name of 255 bytes, the usual limit for
    // one name on Linux file systems. A temporary name longer than the final one would not fit.
    for (std::size_t bytes : {234u, 240u, 245u}) {
        SCOPED_TRACE(bytes);
        const std::string result = dir.file(cjk_name(bytes));
        ASSERT_EQ(std::filesystem::path(result).filename().string().size(), bytes);
        nb::test::write_file(result, "audio");
        nb::MediaSidecar sidecar;
        sidecar.title = "t";
        sidecar.format = "mp3";
        sidecar.converted_at = "2025-01-01T00:00:00.000Z";
        auto written = nb::write_media_sidecar(result, sidecar);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(nb::read_media_sidecar(result).title, "t");
    }
    // Nothing but the files and their sidecars is left.
    std::size_t entries = 0;
    // A leftover temporary file would show up as a name with a leading dot or as an extra entry;
    // three results and three sidecars make six.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 6u);
}
