#include "base/os_error.h"
#include "core/archive/import_job.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/archive/export.h"
#include "core/archive/merge.h"
#include "core/categorizer.h"
#include "core/paths.h"
#include "core/file_import.h"
#include "core/library.h"
#include "core/safety.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

using nb::test::EnvGuard;
using nb::test::files_under;
using nb::test::library_rows;
using nb::test::put;
using nb::test::TempDir;
using nb::test::TestLibrary;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string& sample_mp3() {
    static const std::string bytes = nb::test::mp3_tone_bytes(330, "0.3");
    return bytes;
}

// A zip written entry by entry with the names exactly as given, so that the
// tests can make the archives a careless or hostile tool would make.
struct Entry {
    std::string name;
    std::string content;
    mode_t type = AE_IFREG;
    std::string link;  // target of a symbolic link
};

std::string make_zip(const std::vector<Entry>& entries) {
    // Room for every entry's headers (local, data descriptor, central) and
    // its stored or deflated bytes.
    std::size_t room = 4096;
    for (const auto& e : entries) room += 2 * e.name.size() + e.link.size() + e.content.size() + 256;
    std::string out(room, '\0');
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    size_t used = 0;
    bool ok = archive_write_open_memory(a, out.data(), out.size(), &used) == ARCHIVE_OK;
    for (const auto& e : entries) {
        if (!ok) break;
        archive_entry* en = archive_entry_new();
        archive_entry_copy_pathname(en, e.name.c_str());
        archive_entry_set_filetype(en, e.type);
        archive_entry_set_perm(en, 0644);
        if (e.type == AE_IFLNK) archive_entry_copy_symlink(en, e.link.c_str());
        archive_entry_set_size(en, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
        // Nothing to compress: a deflate stream per empty entry costs far
        // more than the unpacking of twenty thousand of them.
        if (e.content.empty()) archive_write_zip_set_compression_store(a);
        else archive_write_zip_set_compression_deflate(a);
        ok = archive_write_header(a, en) == ARCHIVE_OK &&
             (e.type != AE_IFREG || e.content.empty() ||
              archive_write_data(a, e.content.data(), e.content.size()) >= 0);
        archive_entry_free(en);
    }
    ok = ok && archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    if (!ok) throw std::runtime_error("the test archive could not be written");
    out.resize(used);
    return out;
}


// The entries of a zip on disk, in order, as make_zip takes them.
std::vector<Entry> zip_entries(const std::string& path) {
    std::vector<Entry> out;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
        archive_read_free(a);
        throw std::runtime_error("the test archive could not be read");
    }
    archive_entry* en = nullptr;
    while (archive_read_next_header(a, &en) == ARCHIVE_OK) {
        Entry e{archive_entry_pathname(en), "", archive_entry_filetype(en)};
        char block[1 << 16];
        for (la_ssize_t n; (n = archive_read_data(a, block, sizeof block)) > 0;) e.content.append(block, n);
        out.push_back(std::move(e));
    }
    archive_read_free(a);
    return out;
}

// ---- Zips built byte by byte, for damage no zip writer would make ----

std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One entry as it stands in the archive: the method (0 stored, 8 deflated),
// the data as stored, and what the headers claim about it.
struct RawEntry {
    std::string name;
    std::uint16_t method = 0;
    std::string data;
    std::uint32_t size = 0;  // uncompressed size claimed
    std::uint32_t crc = 0;   // CRC claimed
    std::uint64_t size64 = 0;  // when set, the size claimed in a zip64 field instead
    mode_t unix_mode = 0;      // when set, the entry says it was made on Unix with this mode
};

RawEntry stored(const std::string& name, const std::string& content) {
    return {name, 0, content, static_cast<std::uint32_t>(content.size()), crc32_of(content)};
}

// An empty entry whose zip64 field claims `size` bytes.
RawEntry claiming(const std::string& name, std::uint64_t size) {
    RawEntry e = stored(name, "");
    e.size64 = size;
    return e;
}

std::string raw_zip(const std::vector<RawEntry>& entries) {
    std::string out, central;
    for (const RawEntry& e : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        std::string extra;
        if (e.size64) {
            put_le(extra, 0x0001, 2);
            put_le(extra, 8, 2);
            put_le(extra, static_cast<std::uint32_t>(e.size64), 4);
            put_le(extra, static_cast<std::uint32_t>(e.size64 >> 32), 4);
        }
        auto header = [&](std::string& to, bool is_central) {
            put_le(to, is_central ? 0x02014b50u : 0x04034b50u, 4);
            if (is_central) put_le(to, e.unix_mode ? (3u << 8) | 20u : 20u, 2);  // made by
            put_le(to, e.size64 ? 45 : 20, 2);  // needed
            put_le(to, 0, 2);  // flags
            put_le(to, e.method, 2);
            put_le(to, 0, 4);  // time and date
            put_le(to, e.crc, 4);
            put_le(to, static_cast<std::uint32_t>(e.data.size()), 4);
            put_le(to, e.size64 ? 0xFFFFFFFFu : e.size, 4);
            put_le(to, static_cast<std::uint32_t>(e.name.size()), 2);
            put_le(to, static_cast<std::uint32_t>(extra.size()), 2);
            if (is_central) {
                put_le(to, 0, 2);  // comment
                put_le(to, 0, 2);  // disk
                put_le(to, 0, 2);  // internal attributes
                put_le(to, (e.unix_mode ? e.unix_mode : 0100644u) << 16, 4);
                put_le(to, offset, 4);
            }
            to += e.name;
            to += extra;
        };
        header(out, false);
        out += e.data;
        header(central, true);
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put_le(out, 0x06054b50u, 4);
    put_le(out, 0, 4);
    put_le(out, static_cast<std::uint32_t>(entries.size()), 2);
    put_le(out, static_cast<std::uint32_t>(entries.size()), 2);
    put_le(out, static_cast<std::uint32_t>(central.size()), 4);
    put_le(out, central_offset, 4);
    put_le(out, 0, 2);
    return out;
}

// A deflated entry whose headers claim 4000 bytes while its data, a
// complete deflate stream, gives only the first 1000: the entry was cut.
RawEntry truncated_entry(const std::string& name) {
    const std::string whole(4000, 'a');
    std::string data = "\x01";  // one final stored block
    put_le(data, 1000, 2);
    put_le(data, 1000 ^ 0xFFFF, 2);
    data += whole.substr(0, 1000);
    return {name, 8, data, 4000, crc32_of(whole)};
}

// What a library looks like from outside: its rows and its files.
struct Snapshot {
    nb::Json rows;
    std::vector<std::string> files;
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(nb::CoreState& core) { return {library_rows(core), files_under(core.paths.library_dir)}; }

// A library of three real sounds with a favourite, play counts and a
// collection, exported; gives the archive's path.
std::string exported_library(TestLibrary& lib) {
    auto& core = *lib.core();
    TempDir src;
    int variant = 0;
    for (const char* name : {"door-slam.mp3", "glass-break.mp3", "thunder-roll.mp3"}) {
        put(src.file(name), nb::test::mp3_variant(sample_mp3(), variant++));
        auto id = nb::add_file_to_library(core, src.file(name), name);
        if (!id) throw std::runtime_error(id.error());
    }
    lib.exec("UPDATE sounds SET is_favorite = 1, times_played = 3 WHERE id = 2");
    lib.exec("INSERT INTO collections (name) VALUES ('Best')");
    lib.exec("INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, 3)");
    auto reply = nb::export_library(core);
    if (!reply) throw std::runtime_error(reply.error());
    return reply->body["savedTo"].get<std::string>();
}

nb::Json import_reply(std::int64_t imported, std::int64_t skipped) {
    return nb::Json{{"success", true}, {"imported", imported}, {"skipped", skipped}};
}

}  // namespace

// ---- Entry names ----

TEST(ArchivePaths, UnsafeNamesAreThoseThatCanLeaveTheFolder) {
    struct Case {
        std::string name;
        bool unsafe;
    };
    const Case cases[] = {
        {"C:/x.mp3", true},       {"/x.mp3", true},           {"\\x.mp3", true},
        {"../x.mp3", true},       {"a/../../x.mp3", true},    {"..", true},
        {"a\\..\\..\\x", true},   {"a/b/../../../x", true},   {std::string("a\0b", 3), true},
        {"a/../b.mp3", false},    {"./x.mp3", false},         {"a\\b.mp3", false},
        {"Nimbrel-Export-1/sfx-library/x.mp3", false},       {"..a/b", false},
        {"a/..b", false},         {"é:x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::is_unsafe_archive_path(c.name), c.unsafe) << c.name;
}

TEST(ArchivePaths, NormalisedForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/./b//c", "a/b/c"}, {"a\\b\\..\\c", "a/c"}, {"../../a", "../../a"}, {"a/../..", ".."}, {"./", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(nb::normalize_archive_path(in), out) << in;
}

// ---- Whole imports ----

TEST(ArchiveImport, MergeAndReplaceOfAnExport) {
    TempDir temp;
    TestLibrary source;
    const std::string zip = exported_library(source);
    const Snapshot exported = snapshot(*source.core());
    TestLibrary merged;
    TestLibrary replaced;
    EnvGuard tmpdir("TMPDIR", temp.path());

    // Merge into an empty library: every audio file once, then known.
    auto first = nb::import_library_archive(*merged.core(), nb::ZipSource{zip, {}}, "merge");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(nb::json_dump(*first), nb::json_dump(import_reply(3, 0)));
    EXPECT_EQ(files_under(merged.core()->paths.library_dir), exported.files);
    auto second = nb::import_library_archive(*merged.core(), nb::ZipSource{zip, {}}, "merge");
    ASSERT_TRUE(second);
    EXPECT_EQ(nb::json_dump(*second), nb::json_dump(import_reply(0, 3)));
    EXPECT_EQ(nb::count_sounds(*merged.core()), 3);
    // A merge brings files, not the exporting library's favourites or collections.
    EXPECT_TRUE(library_rows(*merged.core())["collections"].empty());

    // Replace a library that has sounds of its own: the same rows and ids,
    // with the files in this library's folder.
    nb::Json expected_rows = exported.rows;
    const std::string& source_dir = source.core()->paths.library_dir;
    for (auto& row : expected_rows["sounds"]) {
        row["filepath"] = replaced.core()->paths.library_dir +
                          row["filepath"].get<std::string>().substr(source_dir.size());
    }
    replaced.add_sound(nb::test::sound_seed("Mine"));
    replaced.add_sound(nb::test::sound_seed("Mine too"));
    auto result = nb::import_library_archive(*replaced.core(), nb::ZipSource{zip, {}}, "replace");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(nb::json_dump(*result), nb::json_dump(import_reply(3, 0)));
    EXPECT_EQ(library_rows(*replaced.core()), expected_rows);
    EXPECT_EQ(files_under(replaced.core()->paths.library_dir), exported.files);

    EXPECT_TRUE(fs::is_empty(temp.path())) << "no work folder stays behind";
}

TEST(ArchiveImport, LooseAudioIsMergedFromAnyDepthButNeverReplacesTheLibrary) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    lib.add_sound(nb::test::sound_seed("Mine"));
    const std::string loose = make_zip({{"top-hit.mp3", nb::test::mp3_variant(sample_mp3(), 11)},
                                        {"deep/", "", AE_IFDIR},
                                        {"deep/er/low-rumble.mp3", nb::test::mp3_variant(sample_mp3(), 12)},
                                        {"notes.txt", "not audio"}});
    // An export folder whose database is missing.
    const std::string no_db = make_zip({{"Nimbrel-Export-x/manifest.json", "{}"},
                                        {"Nimbrel-Export-x/sfx-library/Foley/wind-gust.mp3",
                                         nb::test::mp3_variant(sample_mp3(), 13)}});

    struct Case {
        const char* what;
        const std::string& zip;
        std::string error;
    };
    const Case refused[] = {
        {"no manifest", loose, std::string(nb::kNoManifestText)},
        {"no database", no_db, std::string(nb::kNoDatabaseText)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const Snapshot before = snapshot(*lib.core());
        auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, c.zip}, "replace");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(snapshot(*lib.core()), before);
    }

    auto merged = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, loose}, "merge");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(nb::json_dump(*merged), nb::json_dump(import_reply(2, 0)));
    auto export_merge = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, no_db}, "merge");
    ASSERT_TRUE(export_merge);
    EXPECT_EQ(nb::json_dump(*export_merge), nb::json_dump(import_reply(1, 0)));
    EXPECT_EQ(nb::count_sounds(*lib.core()), 4);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(ArchiveImport, BadArchivesAreRefusedAndTheLibraryIsUnchanged) {
    TempDir temp;
    TestLibrary source;
    const std::string good = nb::test::read_file(exported_library(source));
    TestLibrary lib;
    lib.add_sound(nb::test::sound_seed("Mine"));
    put(lib.core()->paths.library_dir + "/Foley/mine.mp3", "mine");
    EnvGuard tmpdir("TMPDIR", temp.path());

    auto with_db = [&](const std::string& db_bytes) {
        return make_zip({{"Nimbrel-Export-x/manifest.json", "{}"},
                         {"Nimbrel-Export-x/data/nimbrel.db", db_bytes},
                         {"Nimbrel-Export-x/sfx-library/Foley/theirs.mp3", "theirs"}});
    };
    std::string other_program;
    {
        TempDir d;
        auto db = nb::Database::open(d.file("o.db"));
        ASSERT_TRUE(db->exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x')"));
        db->close();
        other_program = nb::test::read_file(d.file("o.db"));
    }
    std::string newer_library;
    {
        TempDir d;
        auto db = nb::open_library_db(d.file("n.db"));
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->exec("PRAGMA user_version = 99; PRAGMA journal_mode = DELETE"));
        db->close();
        newer_library = nb::test::read_file(d.file("n.db"));
    }

    struct Case {
        const char* what;
        std::string zip;
        std::string error;  // exact text, or a prefix when it ends with "..."
    };
    const std::string unsafe(nb::kUnsafePathsText);
    const Case cases[] = {
        {"parent folder", make_zip({{"../x.mp3", "x"}}), unsafe},
        {"absolute name", make_zip({{"ok.mp3", "x"}, {"/tmp/x.mp3", "x"}}), unsafe},
        {"drive letter", make_zip({{"C:/x.mp3", "x"}}), unsafe},
        {"backslash root", make_zip({{"\\x.mp3", "x"}}), unsafe},
        {"climbing out", make_zip({{"a/../../x.mp3", "x"}}), unsafe},
        {"a parent part that stays inside", make_zip({{"a/../b.mp3", "x"}}), "Could not unpack the archive: ..."},
        {"symbolic link", make_zip({{"ln.mp3", "", AE_IFLNK, "/etc/passwd"}}), std::string(nb::kArchiveLinksText)},
        // Each stated size fits in 63 bits; their sum passes 2^64 and would
        // wrap to 1 byte.
        {"stated sizes past 2^64",
         raw_zip({claiming("a-hit.mp3", INT64_MAX), claiming("b-hit.mp3", INT64_MAX), stored("c-hit.mp3", "abc")}),
         "The archive unpacks to 18.4 EB, more than the ..."},
        {"empty zip", make_zip({}), std::string(nb::kEmptyArchiveText)},
        {"truncated zip", good.substr(0, good.size() / 2), "Could not read the archive: ..."},
        // Damage inside an entry is found only while it is unpacked.
        {"bad CRC", raw_zip({stored("a-hit.mp3", sample_mp3()), [] {
                                 RawEntry e = stored("b-hit.mp3", sample_mp3());
                                 e.crc ^= 1;
                                 return e;
                             }()}),
         "Could not read the archive: ..."},
        {"truncated entry", raw_zip({stored("a-hit.mp3", sample_mp3()), truncated_entry("b-hit.mp3")}),
         "Could not read the archive: ..."},
        {"not a zip", "just some text, no archive", "Could not read the archive: ..."},
        {"empty file", "", "Could not read the archive: ..."},
        {"corrupt database", with_db(std::string(10000, 'z')), "file is not a database"},
        {"another program's database", with_db(other_program), "The archive's database is not a Nimbrel library"},
        {"a newer version's database", with_db(newer_library),
         "The archive's database was made by a newer version of Nimbrel (library version 99; ..."},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"merge", "replace"}) {
            SCOPED_TRACE(std::string(c.what) + " / " + mode);
            // Only a replacement opens the database.
            if (std::string_view(c.what).find("database") != std::string_view::npos && std::string(mode) == "merge") {
                continue;
            }
            const Snapshot before = snapshot(*lib.core());
            auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, c.zip}, mode);
            ASSERT_FALSE(r);
            if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0) {
                EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << r.error();
                EXPECT_GT(r.error().size(), c.error.size() - 3) << "the reason follows";
            } else {
                EXPECT_EQ(r.error(), c.error);
            }
            EXPECT_EQ(snapshot(*lib.core()), before);
            EXPECT_TRUE(fs::is_empty(temp.path()));
        }
    }
    EXPECT_FALSE(fs::exists("/tmp/x.mp3") && nb::test::read_file("/tmp/x.mp3") == "x");
}

// A library exported from another data folder and replaced into this one:
// every sound is played, trimmed and deleted here, in this library folder.
TEST(ArchiveImport, AReplacedLibraryLivesInThisLibraryFolder) {
    TempDir temp;
    TestLibrary source;
    const std::string zip = exported_library(source);
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{zip, {}}, "replace");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(nb::count_sounds(*lib.core()), 3);

    const std::string& here = lib.core()->paths.library_dir;
    const nb::Json rows = library_rows(*lib.core());
    for (const auto& row : rows["sounds"]) {
        const std::string path = row["filepath"].get<std::string>();
        EXPECT_TRUE(nb::path_is_within(here, path)) << path;
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    // The window lists the library it put in place, as it does once the
    // replacement is done: its changes by id reach that library.
    ASSERT_EQ(lib.request("GET", "/api/sounds").status, 200);
    auto played = lib.request("POST", "/api/sounds/1/play");
    EXPECT_EQ(played.status, 200) << nb::json_dump(played.body);
    auto trimmed = lib.request("POST", "/api/sounds/trim", {}, nb::Json{{"id", 1}, {"startTime", 0}, {"endTime", 0.1}});
    EXPECT_EQ(trimmed.status, 200) << nb::json_dump(trimmed.body);
    for (int id = 1; id <= 3; ++id) {
        auto deleted = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
        EXPECT_EQ(deleted.status, 200) << nb::json_dump(deleted.body);
    }
    EXPECT_EQ(files_under(here), std::vector<std::string>{}) << "deleting every sound leaves no file behind";
    // The other installation's files were never touched.
    EXPECT_EQ(files_under(source.core()->paths.library_dir).size(), 3u);
}

// Files whose stored names differ from their names in the archive (the
// categoriser renames them) are still known the second time, by content.
TEST(ArchiveImport, MergingTheSameArchiveAgainAddsNothing) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    const std::string zip = make_zip({{"Door_Slam_01.mp3", nb::test::mp3_variant(sample_mp3(), 21)},
                                      {"sub/Glass Break (Take 2).mp3", nb::test::mp3_variant(sample_mp3(), 22)}});
    auto first = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, zip}, "merge");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(nb::json_dump(*first), nb::json_dump(import_reply(2, 0)));
    const Snapshot after_first = snapshot(*lib.core());
    for (int again = 0; again < 2; ++again) {
        auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, zip}, "merge");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(nb::json_dump(*r), nb::json_dump(import_reply(0, 2)));
        EXPECT_EQ(snapshot(*lib.core()), after_first);
    }
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// A write that fails part-way (here a file larger than the process may write,
// as a full disk would refuse it) fails the whole archive.
TEST(ArchiveImport, AFailedDiskWriteFailsTheArchive) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    const std::string big(3 << 20, 'b');
    const std::string zip = raw_zip({stored("a-hit.mp3", sample_mp3()), stored("b-hit.mp3", big)});
    const Snapshot before = snapshot(*lib.core());

    // The sound files, the staging copies and the database stay far below
    // the limit; only the big entry reaches it.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, zip}, "merge");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not unpack the archive: " + nb::os_error_text(EFBIG));
    EXPECT_EQ(snapshot(*lib.core()), before);
    EXPECT_TRUE(fs::is_empty(temp.path()));

    // The same archive with room to write is taken whole.
    auto again = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, zip}, "merge");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(nb::count_sounds(*lib.core()), 2);
}

TEST(ArchiveImport, TwentyThousandEntriesAreTakenOneMoreIsRefused) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    auto zip_of = [](std::size_t n) {
        std::vector<Entry> entries;
        entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i) entries.push_back({"f/" + std::to_string(i) + ".txt", ""});
        return make_zip(entries);
    };
    auto at_limit = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, zip_of(20000)}, "merge");
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(nb::json_dump(*at_limit), nb::json_dump(import_reply(0, 0)));
    auto over = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, zip_of(20001)}, "merge");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), nb::kTooManyFilesText);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// ---- The job and its reply ----

TEST(LongJob, AnswersOnTheReplyChannelFromItsOwnThread) {
    struct Tag {
        int n = 0;
    };
    TempDir temp;
    TestLibrary lib;
    const std::string loose = temp.file("loose.zip");
    put(loose, make_zip({{"one-clap.mp3", nb::test::mp3_variant(sample_mp3(), 1)}}));

    struct Case {
        const char* what;
        std::string kind;
        std::string file_name;
        std::string archive_path;
        std::string bytes;
        std::uint16_t status;
        nb::Json body;  // null: checked below
    };
    const Case cases[] = {
        {"one file", "import-file", "snare-hit.mp3", "", sample_mp3(), 200, nullptr},
        {"archive read by the job", "library-import", "loose.zip", loose, "", 200, import_reply(1, 0)},
        {"unreadable archive", "library-import", "gone.zip", temp.file("gone.zip"), "", 500,
         nb::Json{{"error", "Could not read the archive: No such file or directory (os error 2)"}}},
        {"unknown kind", "export", "", "", "", 404, nb::Json{{"error", "Not found"}}},
    };
    auto [tx, rx] = nb::make_channel<nb::ApiReplyOf<Tag>>();
    int tag = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> repaints{0};
        nb::LongJobOf<Tag> job{c.kind, c.file_name, "merge", c.archive_path, c.bytes, tx, Tag{++tag},
                               lib.core(), [&] { ++repaints; }};
        std::thread worker(nb::run_long_job<Tag>, std::move(job));
        auto reply = rx.recv_for(60s);
        worker.join();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->tag.n, tag);
        EXPECT_EQ(reply->response.status, c.status);
        if (!c.body.is_null()) {
            EXPECT_EQ(nb::json_dump(reply->response.body), nb::json_dump(c.body));
        } else {
            EXPECT_EQ(reply->response.body["originalName"], "snare-hit.mp3");
            EXPECT_EQ(reply->response.body["status"], "imported") << reply->response.body;
        }
        EXPECT_EQ(repaints.load(), 1);
    }

    // With the interface gone the reply is dropped, and the repaint still asked for.
    {
        auto [tx2, rx2] = nb::make_channel<nb::ApiReplyOf<Tag>>();
        { auto gone = std::move(rx2); }
        std::atomic<int> repaints{0};
        nb::run_long_job<Tag>({"nothing", "", "", "", "", tx2, Tag{}, lib.core(), [&] { ++repaints; }});
        EXPECT_EQ(repaints.load(), 1);
    }
}

// An export from another data folder whose names are not ASCII: every row of
// the replaced library names a file that is there, byte for byte, and holds
// that sound's audio.
TEST(ArchiveImport, AReplaceKeepsSoundsWhoseNamesAreNotAscii) {
    TempDir temp;
    TestLibrary source;
    auto& from = *source.core();
    const std::string names[] = {
        "문 닫힘.mp3",                    // Korean
        "ドアの音.mp3",                   // Japanese
        "\xEF\xBC\xA4\xEF\xBC\xAF\xEF\xBC\xAF\xEF\xBC\xB2.mp3",  // full-width "DOOR"
        "Cafe\xCC\x81 Ambiance.mp3",      // an accent written as a combining mark
        "Re\xCC\x81veil Sonne\xCC\x81.mp3",
        "\xF0\x9F\x92\xA5 Boom.mp3",      // emoji
        "Plain Door.mp3",
    };
    int variant = 0;
    for (const std::string& name : names) {
        auto r = nb::import_file_bytes(from, nb::test::mp3_variant(sample_mp3(), 40 + variant++), name);
        ASSERT_EQ(r.status, "imported") << name << ": " << r.error.value_or("");
    }
    auto exported = nb::export_library(from);
    ASSERT_TRUE(exported) << exported.error();
    const std::string zip = exported->body["savedTo"].get<std::string>();

    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{zip, {}}, "replace");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(nb::json_dump(*r), nb::json_dump(import_reply(std::size(names), 0)));

    const nb::Json theirs = library_rows(from)["sounds"];
    const nb::Json ours = library_rows(*lib.core())["sounds"];
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const std::string path = ours[i]["filepath"].get<std::string>();
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(nb::test::read_file(path), nb::test::read_file(theirs[i]["filepath"].get<std::string>()));
        EXPECT_EQ(nb::path_basename(path), ours[i]["filename"].get<std::string>());
    }
    EXPECT_EQ(files_under(lib.core()->paths.library_dir).size(), ours.size());
    // Listed first, as the window lists the library it put in place.
    ASSERT_EQ(lib.request("GET", "/api/sounds").status, 200);
    auto trimmed = lib.request("POST", "/api/sounds/trim", {}, nb::Json{{"id", 1}, {"startTime", 0}, {"endTime", 0.2}});
    EXPECT_EQ(trimmed.status, 200) << nb::json_dump(trimmed.body);
}

// Two different sounds of an archive that the categoriser names alike, and
// an archive's sound named like a different one of the library's: each is
// added under a numbered name; only content already there is skipped.
TEST(ArchiveImport, AMergeSkipsByContentAndNumbersNamesAlreadyTaken) {
    ASSERT_EQ(nb::categorize_file_name("grow-wav.mp3").file_stem, "grow");
    TempDir temp;
    TestLibrary lib;
    auto& core = *lib.core();
    TempDir own;
    put(own.file("door.mp3"), nb::test::mp3_tone_bytes(300, "0.5"));
    ASSERT_TRUE(nb::add_file_to_library(core, own.file("door.mp3"), "door.mp3"));

    EnvGuard tmpdir("TMPDIR", temp.path());
    const std::string zip = make_zip({{"grow-wav.mp3", nb::test::mp3_tone_bytes(500, "0.5")},
                                      {"grow.mp3", nb::test::mp3_tone_bytes(700, "0.6")},
                                      {"sub/door.mp3", nb::test::mp3_tone_bytes(900, "0.7")}});
    auto first = nb::import_library_archive(core, nb::ZipSource{{}, zip}, "merge");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(nb::json_dump(*first), nb::json_dump(import_reply(3, 0)));
    std::vector<std::string> names;
    const nb::Json rows = library_rows(core)["sounds"];
    for (const auto& row : rows) {
        names.push_back(row["filename"].get<std::string>());
        EXPECT_TRUE(fs::exists(row["filepath"].get<std::string>())) << row["filepath"];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"door.mp3", "grow.mp3", "grow-1.mp3", "door-1.mp3"}));

    auto again = nb::import_library_archive(core, nb::ZipSource{{}, zip}, "merge");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(nb::json_dump(*again), nb::json_dump(import_reply(0, 3)));
}

// A merge into a library folder on a full disk (a small file system of its
// own) reports the files it could not add: listed beside the ones added, or
// as the failure itself when none was added.
TEST(ArchiveImport, AMergeOnAFullDiskReportsItsFailures) {
    TempDir temp;
    TempDir root;
    const nb::AppPaths paths = nb::app_paths_for_root(root.path());
    fs::create_directories(paths.library_dir);
    const std::string some_fit = make_zip({{"a-tick.mp3", sample_mp3()},
                                           {"b-long-rain.mp3", nb::test::mp3_tone_bytes(440, "40")}});
    const std::string none_fit = make_zip({{"c-long-wind.mp3", nb::test::mp3_tone_bytes(550, "40")}});

    const auto run = nb::test::run_on_small_file_system(paths.library_dir, "64k", [&](const auto& say) {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        auto core = nb::create_core_state(paths);
        if (!core) ::_exit(2);
        for (const std::string* zip : {&some_fit, &none_fit}) {
            auto r = nb::import_library_archive(**core, nb::ZipSource{{}, *zip}, "merge");
            say((r ? nb::json_dump(*r) : "error: " + r.error()) + "\n");
        }
    });
    if (!run.mounted) GTEST_SKIP() << "a small file system cannot be mounted here: " << run.said;
    ASSERT_TRUE(run.ended) << run.said;
    const std::string& said = run.said;

    const std::string full = nb::os_error_text(ENOSPC);
    nb::Json partly = import_reply(1, 0);
    partly["failed"] = 1;
    partly["errors"] = nb::Json::array({nb::Json{{"name", "b-long-rain.mp3"}, {"error", full}}});
    EXPECT_EQ(said, nb::json_dump(partly) + "\nerror: Could not import 1 file (c-long-wind.mp3: " + full + ")\n");
}

// A real export with a second entry at a path it names already: a second
// file there, or a file where a folder is, leaves the library whichever came
// last, so neither mode takes the archive; a folder listed again is the same
// folder, and the archive is taken.
TEST(ArchiveImport, AnArchiveNamingOneFileTwiceIsRefusedOneFolderTwiceIsTaken) {
    TempDir temp;
    TestLibrary source;
    std::vector<Entry> entries = zip_entries(exported_library(source));
    const auto first_in_sounds = [&](mode_t type) {
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.type == type && e.name.find("/sfx-library/") != std::string::npos;
        });
        if (it == entries.end()) throw std::runtime_error("the export has no such entry");
        return *it;
    };
    const Entry sound = first_in_sounds(AE_IFREG);
    const Entry sound_folder = first_in_sounds(AE_IFDIR);
    const std::string folder_path = nb::normalize_archive_path(sound_folder.name);
    ASSERT_EQ(folder_path.substr(folder_path.rfind('/')), "/sfx-library");

    struct Case {
        const char* what;
        Entry again;
        std::string twice;  // the path named in the refusal; empty: taken
    };
    const Case cases[] = {
        {"a sound's path twice", {sound.name, "just text."}, sound.name},
        {"a file at the sound folder's path", {folder_path, "just text."}, folder_path},
        {"the sound folder twice", sound_folder, ""},
    };
    TestLibrary lib;
    lib.add_sound(nb::test::sound_seed("Mine"));
    put(lib.core()->paths.library_dir + "/Foley/mine.mp3", "mine");
    EnvGuard tmpdir("TMPDIR", temp.path());
    for (const Case& c : cases) {
        entries.push_back(c.again);
        const std::string zip = make_zip(entries);
        entries.pop_back();
        for (const char* mode : {"merge", "replace"}) {
            SCOPED_TRACE(std::string(c.what) + " / " + mode);
            const Snapshot before = snapshot(*lib.core());
            auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, zip}, mode);
            if (c.twice.empty()) {
                ASSERT_TRUE(r) << r.error();
                EXPECT_EQ(nb::json_dump(*r), nb::json_dump(import_reply(3, 0)));
            } else {
                ASSERT_FALSE(r) << nb::json_dump(*r);
                EXPECT_EQ(r.error(), "The archive holds two entries at one path (" + c.twice +
                                         "), so it cannot be told which is meant: nothing was imported.");
                EXPECT_EQ(snapshot(*lib.core()), before);
            }
            EXPECT_TRUE(fs::is_empty(temp.path()));
        }
    }
    // Without the second entry the same archive is taken.
    auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, make_zip(entries)}, "replace");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(nb::json_dump(*r), nb::json_dump(import_reply(3, 0)));
}

// An archive whose files unpack to more than the temporary folder's disk has
// free (a small file system of its own) is refused before anything is
// written, in words and as a full disk, for a merge and a replacement; one
// that fits is taken there.
TEST(ArchiveImport, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeUnpacking) {
    TempDir temp;
    TempDir root;
    const nb::AppPaths paths = nb::app_paths_for_root(root.path());
    fs::create_directories(paths.library_dir);
    const std::string too_big = make_zip({{"a-tick.mp3", sample_mp3()}, {"b-zeros.mp3", std::string(4 << 20, '\0')}});
    const std::string fits = make_zip({{"c-tick.mp3", nb::test::mp3_variant(sample_mp3(), 31)}});
    // The large one is read from its file, as the window's import reads it.
    const std::string too_big_file = root.file("too-big.zip");
    put(too_big_file, too_big);

    const auto run = nb::test::run_on_small_file_system(temp.path(), "1m", [&](const auto& say) {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        auto core = nb::create_core_state(paths);
        if (!core) ::_exit(2);
        const std::pair<nb::ZipSource, const char*> imports[] = {
            {nb::ZipSource{too_big_file, {}}, "merge"},
            {nb::ZipSource{too_big_file, {}}, "replace"},
            {nb::ZipSource{{}, fits}, "merge"},
        };
        for (const auto& [zip, mode] : imports) {
            const Snapshot before = snapshot(**core);
            auto r = nb::import_library_archive(**core, zip, mode);
            say((r ? nb::json_dump(*r) : "error " + std::to_string(r.error_status()) + ": " + r.error()) + "\n");
            say(fs::is_empty(temp.path()) ? "" : "a work folder stayed\n");
            if (!r) say(snapshot(**core) == before ? "" : "the library changed\n");
        }
    });
    if (!run.mounted) GTEST_SKIP() << "a small file system cannot be mounted here: " << run.said;
    ASSERT_TRUE(run.ended) << run.said;
    const std::string& said = run.said;

    // Room freed, the same import goes through: a condition the user can
    // mend, answered as a full disk is.
    const std::string refused = "error 503: The archive unpacks to 4.2 MB, more than the 1.0 MB free in the temporary "
                                "folder (" +
                                temp.path() + "), so nothing was imported: free some space there and try again.\n";
    EXPECT_EQ(said, refused + refused + nb::json_dump(import_reply(1, 0)) + "\n");
}

// An entry that an archive marks as a pipe unpacks as an empty file (the
// zip tools that made such entries wrote what came through the pipe), and an
// empty audio file holds no sound: a merge adds neither and says why.
TEST(ArchiveImport, AMergeAddsNoEmptyFile) {
    TempDir temp;
    TestLibrary lib;
    EnvGuard tmpdir("TMPDIR", temp.path());
    RawEntry pipe = stored("b-pipe.mp3", "");
    pipe.unix_mode = S_IFIFO | 0644;
    const std::string zip = raw_zip({stored("a-hit.mp3", sample_mp3()), pipe, stored("c-empty.mp3", "")});

    auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, zip}, "merge");
    ASSERT_TRUE(r) << r.error();
    const std::string empty(nb::kEmptyFileText);
    nb::Json expected = import_reply(1, 0);
    expected["failed"] = 2;
    expected["errors"] = nb::Json::array(
        {nb::Json{{"name", "b-pipe.mp3"}, {"error", empty}}, nb::Json{{"name", "c-empty.mp3"}, {"error", empty}}});
    EXPECT_EQ(nb::json_dump(*r), nb::json_dump(expected));
    EXPECT_EQ(nb::count_sounds(*lib.core()), 1);
    EXPECT_EQ(files_under(lib.core()->paths.library_dir).size(), 1u);

    // With nothing else to add the merge fails, naming the file.
    const Snapshot before = snapshot(*lib.core());
    auto only = nb::import_library_archive(*lib.core(), nb::ZipSource{{}, raw_zip({pipe})}, "merge");
    ASSERT_FALSE(only) << nb::json_dump(*only);
    EXPECT_EQ(only.error(), "Could not import 1 file (b-pipe.mp3: " + empty + ")");
    EXPECT_EQ(snapshot(*lib.core()), before);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Names that differ only in letter case are two files on this system, and a
// library here holds both when both are dropped on it: its export holds both,
// and both come back from it in either mode.
TEST(ArchiveImport, NamesThatDifferOnlyInCaseAreTwoFiles) {
    TempDir temp;
    TestLibrary source;
    int variant = 51;
    for (const char* name : {"Boom.mp3", "boom.mp3"}) {
        auto r = nb::import_file_bytes(*source.core(), nb::test::mp3_variant(sample_mp3(), variant++), name);
        ASSERT_EQ(r.status, "imported") << name << ": " << r.error.value_or("");
    }
    const std::vector<std::string> files = files_under(source.core()->paths.library_dir);
    ASSERT_EQ(files.size(), 2u);
    ASSERT_NE(files[0], files[1]);
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    ASSERT_EQ(lower(files[0]), lower(files[1]));
    auto exported = nb::export_library(*source.core());
    ASSERT_TRUE(exported) << exported.error();
    const std::string zip = exported->body["savedTo"].get<std::string>();

    EnvGuard tmpdir("TMPDIR", temp.path());
    for (const char* mode : {"merge", "replace"}) {
        SCOPED_TRACE(mode);
        TestLibrary lib;
        auto r = nb::import_library_archive(*lib.core(), nb::ZipSource{zip, {}}, mode);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(nb::json_dump(*r), nb::json_dump(import_reply(2, 0)));
        EXPECT_EQ(nb::count_sounds(*lib.core()), 2);
        EXPECT_EQ(files_under(lib.core()->paths.library_dir).size(), 2u);
    }
    EXPECT_TRUE(fs::is_empty(temp.path()));
}
