/*
 * Runs the tool updater against a local HTTPS server and checks what it returns, what it requests
 * and what it leaves on disk. The fixture publishes a release or an ffmpeg build, hands the
 * updater an environment pointing at that server, and records message boxes instead of showing
 * them. Most checks compare a snapshot of the tools folder with an exact map, so stray temporary
 * entries fail a test just as missing files do. The later tests call the version, checksum, asset,
 * swap and unpack helpers directly, without the server.
 */
#include "base/sha256.h"
#include "core/updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/tools.h"
#include "core/updater/feed.h"
#include "core/updater/install.h"
#include "support/https_server.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// The clock the updater sees, in milliseconds. The state-file cases are offsets from it, and the
// expected JSON repeats its digits literally, so change both together.
constexpr std::int64_t kNow = 1700000000000;
const std::string kTag = "2025.10.22";
const std::string kReleasePath = "/repos/yt-dlp/yt-dlp/releases/latest";
const std::string kFfmpegDir = "/yt-dlp/FFmpeg-Builds/releases/download/latest/";
const std::string kFfmpegAsset = "ffmpeg-master-latest-linux64-gpl.tar.xz";

// Builds a shell script that prints a version and exits with the given code. The same text is
// served as the download, hashed for the checksum list and run for the version check, so one
// string drives all three steps.
std::string fake_ytdlp(const std::string& version, int code = 0) {
    return "#!/bin/sh\necho " + version + "\nexit " + std::to_string(code) + "\n";
}

// Parent folders come first because callers name paths in folders that may not exist yet. The mode
// replaces whatever was there with 0750; without the execute bit the version check could not run
// the script.
void write_program(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    test::write_file(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Every entry under a folder: files with their contents, folders as "<dir>".
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The error_code overloads keep a missing folder from throwing: the loop ends at once and the
    // map is empty. A missing folder and an empty one therefore compare equal.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).string();
        // Links to folders also read as "<dir>", because is_directory follows links, though the
        // walk does not descend into them. A link that got unpacked would still show up as an
        // extra key.
        out[rel] = it->is_directory() ? "<dir>" : test::read_file(it->path().string());
    }
    return out;
}

// Shared setup for the tests that need a server. Tests edit env_ and publish files first, then
// call options(), and only then run the updater.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test::LocalHttpsServer>(server_dir_.path());
        // A fatal failure here makes gtest skip the test body, so no test goes on to use a server
        // that did not start.
        ASSERT_TRUE(server_->ok()) << server_->error();
        paths_ = app_paths_for_root(home_.file("Nimbrel"));
        // These reach the updater through options().env, not the process environment. The server's
        // own CA file is passed along because its certificate would not chain to a system root.
        env_ = {{"NIMBREL_RELEASE_API_URL", server_->url("")},
                {"NIMBREL_RELEASE_DOWNLOAD_URL", server_->url("/")},
                {"NIMBREL_CA_BUNDLE", server_->ca_file()}};
        // Stands in for PATH in the ffmpeg tests, so an ffmpeg installed on the machine cannot
        // make the updater report "present".
        empty_bin_ = home_.file("empty-bin");
        fs::create_directories(empty_bin_);
    }

    UpdaterOptions options() {
        UpdaterOptions o;
        // The lambda holds a copy of env_ taken at this moment. A change to env_ made after
        // options() returns is not seen by that run.
        o.env = [env = env_](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        o.now = [] { return kNow; };
        o.show_error_message_box = [this](const std::string& title, const std::string& text) {
            boxes_.push_back({title, text});
        };
        return o;
    }

    std::string tools(const std::string& name) const { return (fs::path(paths_.tools_dir) / name).string(); }
    std::string program() const { return tools("yt-dlp_linux/yt-dlp"); }

    // Publishes the binary, its checksum list and the release document. Passing sums replaces the
    // whole list, and binary_path changes only the advertised address: the binary itself stays at
    // /dl/yt-dlp_linux, so a redirecting path can lead back to it.
    void publish_release(const std::string& binary, const std::string& tag = kTag,
                         std::optional<std::string> sums = std::nullopt,
                         const std::string& binary_path = "/dl/yt-dlp_linux") {
        server_->put("/dl/yt-dlp_linux", binary);
        // The default list opens with a line for yt-dlp_linux.sig. A look-up that matched only the
        // start of a name would take that digest and reject a good download.
        server_->put("/dl/SHA2-256SUMS", sums ? *sums
                                              : "0000000000000000000000000000000000000000000000000000000000000000  "
                                                "yt-dlp_linux.sig\n" +
                                                    sha256_hex(binary) + "  yt-dlp_linux\n");
        Json doc = Json::object();
        doc["tag_name"] = tag;
        doc["assets"] = Json::array();
        doc["assets"].push_back({{"name", "yt-dlp_linux"}, {"browser_download_url", server_->url(binary_path)}});
        doc["assets"].push_back({{"name", "SHA2-256SUMS"}, {"browser_download_url", server_->url("/dl/SHA2-256SUMS")}});
        server_->put(kReleasePath, json_dump(doc));
    }

    // A Linux ffmpeg build whose program folder holds the two tools and more.
    void publish_ffmpeg(const std::vector<test::ArchiveItem>& items, bool tamper = false) {
        std::string archive = server_dir_.file("build.tar.xz");
        test::write_archive(archive, "tar.xz", items);
        std::string bytes = test::read_file(archive);
        // The digest is taken before any tampering, so it always describes the intact archive. The
        // star before the name, the CRLF endings and the extra line for other.zip make the parser
        // cope with more than the plainest format.
        server_->put(kFfmpegDir + "checksums.sha256",
                     sha256_hex(bytes) + " *" + kFfmpegAsset + "\r\n" + sha256_hex("x") + "  other.zip\r\n");
        // Flips one bit in the middle: the length stays the same, so only the checksum can reveal
        // the change.
        if (tamper) bytes[bytes.size() / 2] ^= 0x01;
        server_->put(kFfmpegDir + kFfmpegAsset, bytes);
    }

    // Holds more than the updater keeps: ffplay and the readme must not reach the tools folder,
    // and the two wanted programs sit below a top folder and bin.
    static std::vector<test::ArchiveItem> good_build() {
        const std::string top = "ffmpeg-master-latest-linux64-gpl/";
        return {{top, "", test::ArchiveItem::Folder},
                {top + "bin/ffmpeg", "#!/bin/sh\necho ffmpeg\n", test::ArchiveItem::File, 0755},
                {top + "bin/ffprobe", "#!/bin/sh\necho ffprobe\n", test::ArchiveItem::File, 0755},
                {top + "bin/ffplay", "#!/bin/sh\n", test::ArchiveItem::File, 0755},
                {top + "doc/readme.txt", "docs", test::ArchiveItem::File, 0644}};
    }

    // Declared before server_ so that they are destroyed after it; the server's folder still
    // exists while the server shuts down.
    test::TempDir home_, server_dir_;
    std::unique_ptr<test::LocalHttpsServer> server_;
    AppPaths paths_;
    Env env_;
    std::string empty_bin_;
    // Title and text of each box, in order. It keeps growing across runs, so a test that runs the
    // updater twice clears it in between.
    std::vector<std::pair<std::string, std::string>> boxes_;
};

TEST_F(UpdaterTest, FirstInstallPutsYtdlpInPlaceAndWritesTheStateFile) {
    publish_release(fake_ytdlp(kTag));
    write_program(tools("yt-dlp"), fake_ytdlp("2020.01.01"));  // a single-file copy, made redundant

    auto outcome = update_ytdlp(paths_, options());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, "updated");
    // The version is compared as one number, year, month and day run together: 2025.10.22 becomes
    // 20251022.
    EXPECT_EQ(installed_ytdlp_version(program()), 20251022u);
    EXPECT_EQ(test::read_file(tools("yt-dlp-update.json")),
              "{\n  \"lastCheckedAt\": 1700000000000,\n  \"latestVersion\": \"2025.10.22\"\n}");
    auto left = snapshot(paths_.tools_dir);
    // The map yields names in byte order, which puts "yt-dlp-update.json" before "yt-dlp_linux"
    // since '-' sorts before '_'. The exact list also shows that the single-file copy and any work
    // files are gone.
    std::vector<std::string> names;
    for (const auto& [name, _] : left) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"yt-dlp-update.json", "yt-dlp_linux", "yt-dlp_linux/yt-dlp"}));
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 3u);
    // rfind with position 0 is a starts-with test. The space after the path closes it, so a longer
    // path with the same beginning would not match.
    EXPECT_EQ(requests[0].rfind("GET " + kReleasePath + " ", 0), 0u);
    EXPECT_EQ(requests[1].rfind("GET /dl/yt-dlp_linux ", 0), 0u);
    EXPECT_EQ(requests[2].rfind("GET /dl/SHA2-256SUMS ", 0), 0u);
}

// A check less than 24 hours old skips the feed, but only when the stamp is usable and the program
// is there.
TEST_F(UpdaterTest, TheDailyWindowDecidesWhetherTheFeedIsAsked) {
    struct Case {
        std::string state;
        bool installed;
        std::string outcome;
    };
    // The window is 86400000 ms: an age of 86399999 still skips, while exactly 86400000 asks. A
    // stamp 5 seconds in the future also skips. A fraction, a string, a number too big for a
    // signed 64-bit value and text that is not JSON all count as no stamp. In the last row the
    // stamp is a minute old, but with no program installed the updater downloads anyway.
    const std::vector<Case> cases = {
        {"{\"lastCheckedAt\": " + std::to_string(kNow - 86399999) + "}", true, "recently-checked"},
        {"{\"lastCheckedAt\": " + std::to_string(kNow + 5000) + "}", true, "recently-checked"},
        {"{\"lastCheckedAt\": " + std::to_string(kNow - 86400000) + "}", true, "current"},
        {"{\"lastCheckedAt\": " + std::to_string(kNow - 1000) + ".5}", true, "current"},
        {"{\"lastCheckedAt\": \"" + std::to_string(kNow) + "\"}", true, "current"},
        {"{\"lastCheckedAt\": 18446744073709551615}", true, "current"},
        {"not json", true, "current"},
        {"{\"lastCheckedAt\": " + std::to_string(kNow - 60000) + "}", false, "updated"},
    };
    publish_release(fake_ytdlp(kTag));
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case starts from nothing. A program left by the row before would turn the last
        // row's "updated" into "current".
        fs::remove_all(paths_.tools_dir);
        if (cases[i].installed) write_program(program(), fake_ytdlp(kTag));
        test::write_file(tools("yt-dlp-update.json"), cases[i].state);
        // The request log covers the whole life of the server, so each case counts only what was
        // added after this point.
        size_t before = server_->requests().size();

        auto outcome = update_ytdlp(paths_, options());
        ASSERT_TRUE(outcome.ok()) << "case " << i << ": " << outcome.error();
        EXPECT_EQ(*outcome, cases[i].outcome) << "case " << i;
        size_t asked = server_->requests().size() - before;
        if (cases[i].outcome == "recently-checked") {
            EXPECT_EQ(asked, 0u) << "case " << i;
            // A skipped check must leave the stamp alone. If it were renewed, frequent starts
            // would keep pushing the next real check further away.
            EXPECT_EQ(test::read_file(tools("yt-dlp-update.json")), cases[i].state) << "case " << i;
        } else {
            // One request is the release document alone; three are the document, the binary and
            // the checksum list.
            EXPECT_EQ(asked, cases[i].outcome == "current" ? 1u : 3u) << "case " << i;
            EXPECT_NE(test::read_file(tools("yt-dlp-update.json")).find("\"lastCheckedAt\": 1700000000000"),
                      std::string::npos)
                << "case " << i;
        }
    }
}

TEST_F(UpdaterTest, NewerReleaseReplacesTheInstallAndAnOlderOneIsCurrent) {
    write_program(program(), fake_ytdlp("2025.01.01"));
    // A file the new release does not have. Its absence afterwards shows that the folder is
    // replaced as a whole, not written over.
    write_program(tools("yt-dlp_linux/_internal/lib.so"), "old library");
    publish_release(fake_ytdlp(kTag));
    auto updated = update_ytdlp(paths_, options());
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(*updated, "updated");
    EXPECT_EQ(installed_ytdlp_version(program()), 20251022u);
    EXPECT_FALSE(fs::exists(tools("yt-dlp_linux/_internal")));

    // The installed copy is newer than the release: nothing is downloaded.
    write_program(program(), fake_ytdlp("2026.01.01"));
    // The first update stamped the file with kNow and the clock does not move, so leaving it would
    // give "recently-checked" and never reach the version comparison.
    fs::remove(tools("yt-dlp-update.json"));
    size_t before = server_->requests().size();
    auto current = update_ytdlp(paths_, options());
    ASSERT_TRUE(current.ok()) << current.error();
    EXPECT_EQ(*current, "current");
    EXPECT_EQ(server_->requests().size() - before, 1u);
    EXPECT_EQ(installed_ytdlp_version(program()), 20260101u);
}

TEST_F(UpdaterTest, FailuresLeaveTheToolsFolderAsItWas) {
    struct Case {
        std::string name;
        // Runs after a good release has been published, so each case only has to break one thing.
        std::function<void()> arrange;
        std::string error;  // whole text, or the start of it when it ends in "..."
    };
    const std::string good = fake_ytdlp(kTag);
    // The first case lists a digest for different bytes; the second lists the right digest and
    // then swaps the served file. "abc" is too short for a SHA-256 digest, so that line counts as
    // absent. A numeric tag is rejected as an invalid response, while "nightly" is a valid string
    // that holds no date.
    const std::vector<Case> cases = {
        {"tampered", [&] { publish_release(good, kTag, sha256_hex(good + " ") + "  yt-dlp_linux\n"); },
         "Downloaded yt-dlp checksum did not match the official release checksum"},
        {"tampered in transit",
         [&] {
             publish_release(good);
             server_->put("/dl/yt-dlp_linux", good + "echo pwned\n");
         },
         "Downloaded yt-dlp checksum did not match the official release checksum"},
        {"no checksum line", [&] { publish_release(good, kTag, "abc  yt-dlp_linux\n"); },
         "Checksum for yt-dlp_linux was not found"},
        {"no release", [&] { fs::remove(server_dir_.file("root" + kReleasePath)); },
         "Could not contact GitHub: The requested URL returned error: 404"},
        {"eleven redirects", [&] { publish_release(good, kTag, std::nullopt, "/redirect/11/dl/yt-dlp_linux"); },
         "Could not contact GitHub: ..."},
        {"no assets", [&] { server_->put(kReleasePath, "{\"tag_name\": \"2025.10.22\"}"); },
         "yt-dlp release is missing yt-dlp_linux"},
        {"no tag", [&] { server_->put(kReleasePath, "{\"tag_name\": 20251022}"); },
         "GitHub returned an invalid yt-dlp release response"},
        {"odd tag", [&] { publish_release(good, "nightly"); }, "Could not parse yt-dlp release nightly"},
        {"broken document", [&] { server_->put(kReleasePath, "{\"tag_name\": "); }, "[json.exception.parse_error..."},
        {"dead server",
         [&] { env_["NIMBREL_RELEASE_API_URL"] = "https://127.0.0.1:" + std::to_string(test::unused_local_port()); },
         "Could not contact GitHub: ..."},
    };
    for (const auto& c : cases) {
        fs::remove_all(paths_.tools_dir);
        write_program(program(), fake_ytdlp("2025.01.01"));
        const auto before = snapshot(paths_.tools_dir);
        const Env saved_env = env_;
        // Puts back whatever the previous case removed or overwrote on the server.
        publish_release(good);
        c.arrange();

        auto outcome = update_ytdlp(paths_, options());
        // Undoes the dead-server case's change to env_. It waits until the run is over because
        // options() copies env_ when called.
        env_ = saved_env;
        ASSERT_FALSE(outcome.ok()) << c.name;
        // A trailing "..." limits the comparison to the start of the message, for cases where the
        // rest comes from the network or JSON library or varies with the port.
        if (c.error.size() > 3 && c.error.substr(c.error.size() - 3) == "...") {
            EXPECT_EQ(outcome.error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u)
                << c.name << ": " << outcome.error();
        } else {
            EXPECT_EQ(outcome.error(), c.error) << c.name;
        }
        // The starting folder has no state file, so this also shows that a failed run records no
        // check, and the next start tries again.
        EXPECT_EQ(snapshot(paths_.tools_dir), before) << c.name;
    }
}

TEST_F(UpdaterTest, UnverifiedDownloadPutsThePreviousInstallBack) {
    write_program(program(), fake_ytdlp("2025.01.01"));
    // The checksum is computed from this very script, so the download passes that test. The
    // failure comes only after the swap, when the program reports 20241231 although the release is
    // tagged 20251022.
    publish_release(fake_ytdlp("2024.12.31"));
    const auto before = snapshot(paths_.tools_dir);
    auto outcome = update_ytdlp(paths_, options());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "yt-dlp was downloaded but could not be verified after installation");
    EXPECT_EQ(snapshot(paths_.tools_dir), before);
}

TEST_F(UpdaterTest, ProxyFromTheEnvironmentCarriesTheRequests) {
    test::TempDir proxy_dir;
    test::LocalConnectProxy proxy(proxy_dir.path());
    ASSERT_TRUE(proxy.ok());
    // Set in env_ rather than in the process, so it must be in place before options() copies the
    // map.
    env_["https_proxy"] = proxy.address();
    publish_release(fake_ytdlp(kTag));
    auto outcome = update_ytdlp(paths_, options());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, "updated");
    // Only a lower bound, because requests may share one tunnel when the connection is reused.
    EXPECT_GE(proxy.requests().size(), 1u);
}

TEST_F(UpdaterTest, MissingFfmpegIsInstalledIntoTheToolsFolder) {
    // ffmpeg on PATH without ffprobe still counts as missing.
    write_program(empty_bin_ + "/ffmpeg", "#!/bin/sh\n");
    test::EnvGuard path("PATH", empty_bin_);
    publish_ffmpeg(good_build());
    // Half an install: with no ffprobe beside it, this folder must not count as present, and its
    // old ffmpeg must be replaced.
    write_program(tools("ffmpeg/ffmpeg"), "old ffmpeg without its ffprobe");

    auto outcome = install_ffmpeg_if_missing(paths_, options());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, "installed");
    auto left = snapshot(paths_.tools_dir);
    // The top folder and bin are dropped, both programs land directly in ffmpeg/, and ffplay, the
    // readme and the work files are absent.
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"ffmpeg", "<dir>"},
                                                         {"ffmpeg/ffmpeg", "#!/bin/sh\necho ffmpeg\n"},
                                                         {"ffmpeg/ffprobe", "#!/bin/sh\necho ffprobe\n"}}));
    EXPECT_TRUE(platform::is_executable_file(tools("ffmpeg/ffprobe")));
    EXPECT_TRUE(command_exists("ffprobe", paths_.tools_dir));

    // PATH still offers only ffmpeg, so "present" here has to come from the pair in the tools
    // folder.
    auto again = install_ffmpeg_if_missing(paths_, options());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, "present");
}

TEST_F(UpdaterTest, BadFfmpegBuildsChangeNothing) {
    test::EnvGuard path("PATH", empty_bin_);
    struct Case {
        std::string name;
        std::vector<test::ArchiveItem> items;
        bool tamper;
        std::string error;
    };
    // A failed checksum stops the install before unpacking. The second build has a valid checksum,
    // yet its entry climbs out of the unpack folder. The third holds ffprobe alone, which is not
    // enough.
    const std::vector<Case> cases = {
        {"tampered", good_build(), true, "Downloaded ffmpeg checksum did not match the official release checksum"},
        {"escaping entry",
         {{"ffmpeg-x/bin/ffmpeg", "x", test::ArchiveItem::File, 0755},
          {"ffmpeg-x/../../escaped", "x", test::ArchiveItem::File}},
         false, "Could not unpack ffmpeg: unpacking failed: unsafe entry name ffmpeg-x/../../escaped"},
        {"no program", {{"ffmpeg-x/bin/ffprobe", "x", test::ArchiveItem::File, 0755}}, false,
         "The ffmpeg download did not contain ffmpeg"},
    };
    for (const auto& c : cases) {
        fs::remove_all(paths_.tools_dir);
        // Without an ffprobe this still counts as missing, so the install is attempted; the old
        // file must survive its failure.
        write_program(tools("ffmpeg/ffmpeg"), "working ffmpeg");
        const auto before = snapshot(paths_.tools_dir);
        publish_ffmpeg(c.items, c.tamper);
        auto outcome = install_ffmpeg_if_missing(paths_, options());
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.error(), c.error) << c.name;
        EXPECT_EQ(snapshot(paths_.tools_dir), before) << c.name;
        EXPECT_FALSE(fs::exists(home_.file("escaped")));
    }
    // The archive is still served. Without its checksum list the install fails rather than going
    // ahead unchecked.
    fs::remove(server_dir_.file("root" + kFfmpegDir + "checksums.sha256"));
    auto no_sums = install_ffmpeg_if_missing(paths_, options());
    ASSERT_FALSE(no_sums.ok());
    EXPECT_EQ(no_sums.error(), "Could not contact GitHub: The requested URL returned error: 404");
}

TEST_F(UpdaterTest, WholeRunReportsMissingToolsOnceInOrder) {
    test::EnvGuard path("PATH", empty_bin_);
    // Both addresses point at a port nobody listens on, so both tools fail on connecting and the
    // error text starts the same way.
    env_["NIMBREL_RELEASE_API_URL"] = "https://127.0.0.1:" + std::to_string(test::unused_local_port());
    env_["NIMBREL_RELEASE_DOWNLOAD_URL"] = env_["NIMBREL_RELEASE_API_URL"];
    // Leftovers of an interrupted run go first; other entries stay.
    fs::create_directories(tools(".yt-dlp-999999999-5.unpack/x"));
    // The clean-up covers names carrying this process's id as well as a foreign one, and both
    // files and filled folders. The notes file shares the prefix but lacks the number and ending,
    // so it must stay.
    test::write_file(tools(".ffmpeg-" + std::to_string(::getpid()) + "-7.download"), "partial");
    test::write_file(tools(".yt-dlp-notes"), "mine");

    testing::internal::CaptureStderr();
    auto report = run_tools_updater_with(paths_, options());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(report.ytdlp.ok());
    EXPECT_FALSE(report.ffmpeg.ok());
    EXPECT_NE(err.find("yt-dlp update skipped: Could not contact GitHub: "), std::string::npos) << err;
    EXPECT_NE(err.find("ffmpeg install failed: Could not contact GitHub: "), std::string::npos) << err;
    // Two failures share a single box that lists both tools, yt-dlp first.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].first, "Missing Dependencies");
    EXPECT_EQ(boxes_[0].second,
              "Nimbrel couldn't download:\n\n  \u2022 yt-dlp\n  \u2022 ffmpeg\n\nCheck your internet connection and "
              "relaunch Nimbrel to try again.");
    EXPECT_EQ(snapshot(paths_.tools_dir), (std::map<std::string, std::string>{{".yt-dlp-notes", "mine"}}));

    // yt-dlp present (its update failed), ffmpeg missing: the box names ffmpeg alone.
    boxes_.clear();
    write_program(program(), fake_ytdlp("2025.01.01"));
    testing::internal::CaptureStderr();
    auto second = run_tools_updater_with(paths_, options());
    // The text is not needed, but the capture has to be ended or stderr would stay redirected.
    testing::internal::GetCapturedStderr();
    // A failed update does not make yt-dlp missing, because the installed copy is still usable.
    EXPECT_EQ(second.missing, (std::vector<std::string>{"ffmpeg"}));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second, missing_dependencies_text({"ffmpeg"}));
    EXPECT_NE(boxes_[0].second.find(":\n\n  \u2022 ffmpeg\n\nCheck"), std::string::npos);
}

TEST_F(UpdaterTest, WholeRunInstallsBothAndShowsNoBox) {
    // Hides any ffmpeg on the machine; otherwise the run could report it as present and install
    // nothing.
    test::EnvGuard path("PATH", empty_bin_);
    publish_release(fake_ytdlp(kTag));
    publish_ffmpeg(good_build());
    testing::internal::CaptureStdout();
    auto report = run_tools_updater_with(paths_, options());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(report.ytdlp.ok()) << report.ytdlp.error();
    ASSERT_TRUE(report.ffmpeg.ok()) << report.ffmpeg.error();
    EXPECT_EQ(out, "yt-dlp updated\nffmpeg installed\n");
    EXPECT_TRUE(report.missing.empty());
    EXPECT_TRUE(boxes_.empty());
}

TEST(UpdaterPieces, VersionNumbers) {
    // The first group of four, two and two digits counts, so a leading "v", a trailing ".1" or a
    // second date changes nothing. "2025.9.1" fails for its one-digit month and day. In the last
    // row the bytes before ".10.22" are not ASCII digits, so there is no year.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"2025.10.22", 20251022u},   {"2025.10.22\n", 20251022u}, {"v2024.03.10.1", 20240310u},
        {"2023.11.16 2025.10.22", 20231116u}, {"2025.9.1", std::nullopt}, {"", std::nullopt},
        {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa5.10.22", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ytdlp_version_number(text), want) << text;
}

TEST(UpdaterPieces, InstalledVersionNeedsExitCodeZero) {
    test::TempDir dir;
    struct Case {
        std::string script;
        std::optional<std::uint64_t> want;
    };
    // A version counts only when it is printed on stdout by a program that exits with 0. A good
    // version with exit code 1, or one written to stderr, gives no result, and neither does a
    // missing file.
    const std::vector<Case> cases = {
        {fake_ytdlp("2025.10.22"), 20251022u},
        {fake_ytdlp("2025.10.22", 1), std::nullopt},
        {"#!/bin/sh\necho 2025.10.22 >&2\n", std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string p = dir.file("yt-dlp-" + std::to_string(i));
        write_program(p, cases[i].script);
        EXPECT_EQ(installed_ytdlp_version(p), cases[i].want) << i;
    }
    EXPECT_EQ(installed_ytdlp_version(dir.file("absent")), std::nullopt);
}

TEST(UpdaterPieces, ChecksumListLookUp) {
    const std::string d(64, 'a');
    const std::string D(64, 'A');
    struct Case {
        std::string list;
        std::optional<std::string> want;
    };
    // A digest must be exactly 64 hex digits: the lines with 63 and 65 are passed over and the
    // third is used, even without a final newline. Upper-case digests come back in lower case, but
    // file names must match exactly, including case.
    const std::vector<Case> cases = {
        {d + "  yt-dlp_linux\n", d},
        {"   " + D + " \t *yt-dlp_linux   \r\n", d},
        {std::string(63, 'b') + "  yt-dlp_linux\n" + std::string(65, 'c') + "  yt-dlp_linux\n" + d + " yt-dlp_linux",
         d},
        {d + "  yt-dlp_linux.sig\n" + d + "  YT-DLP_LINUX\n" + d + "\n\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256sums_lookup(c.list, "yt-dlp_linux"), c.want) << c.list;
}

TEST(UpdaterPieces, ReleaseAssetLookUp) {
    auto doc = [](const char* text) { return *json_parse(text); };
    struct Case {
        const char* doc;
        std::string want;  // address, or the error text
        bool ok;
    };
    // The first entry with the right name decides: in the second row it has no address, and the
    // later one that does is not tried. Entries of the wrong type are skipped, and a document of
    // the wrong shape gives the same error as a missing asset.
    const std::vector<Case> cases = {
        {R"({"assets": [{"name": "x"}, {"name": "yt-dlp_linux", "browser_download_url": "https://a/b"}]})",
         "https://a/b", true},
        {R"({"assets": [{"name": "yt-dlp_linux"}, {"name": "yt-dlp_linux", "browser_download_url": "https://c"}]})",
         "yt-dlp release is missing yt-dlp_linux", false},
        {R"({"assets": [7, {"name": 3}, {"name": "yt-dlp_linux", "browser_download_url": "u"}]})", "u", true},
        {R"({"assets": {}})", "yt-dlp release is missing yt-dlp_linux", false},
        {R"({"tag_name": "2025.10.22"})", "yt-dlp release is missing yt-dlp_linux", false},
        {R"([])", "yt-dlp release is missing yt-dlp_linux", false},
    };
    for (const auto& c : cases) {
        auto got = release_asset_url(doc(c.doc), "yt-dlp_linux");
        ASSERT_EQ(got.ok(), c.ok) << c.doc;
        EXPECT_EQ(got ? *got : got.error(), c.want) << c.doc;
    }
    // The length is given because the data starts with a zero byte; built from the bare literal,
    // the string would be empty.
    EXPECT_EQ(hex_lower(std::string("\x00\x0f\xab", 3)), "000fab");
    EXPECT_EQ(hex_lower(""), "");
    // A fixed, well-known digest. The fixture builds its checksum lists with sha256_hex itself, so
    // a mistake in that function could otherwise cancel out.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdaterPieces, SwapKeepsAWorkingInstallWhenTheNewOneCannotMoveIn) {
    test::TempDir dir;
    const std::string install = dir.file("tool"), old = dir.file(".tool.old"), fresh = dir.file(".tool.new");
    write_program(install + "/run", "old");

    // The source folder does not exist, so the move in fails. The old install must be back under
    // its own name, with no .tool.old left behind.
    auto failed = swap_into_place(dir.file("never-made"), install, old);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"tool", "<dir>"}, {"tool/run", "old"}}));

    write_program(fresh + "/run", "new");
    // On success the previous install is kept under the old name instead of being deleted, which
    // is what lets restore_previous bring it back.
    auto swapped = swap_into_place(fresh, install, old);
    ASSERT_TRUE(swapped.ok()) << swapped.error();
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                        {".tool.old", "<dir>"}, {".tool.old/run", "old"},
                                        {"tool", "<dir>"}, {"tool/run", "new"}}));
    restore_previous(install, old);
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"tool", "<dir>"}, {"tool/run", "old"}}));
}

TEST(UpdaterPieces, UnpackWritesOnlyFilesAndFoldersInsideTheDestination) {
    test::TempDir dir;
    struct Case {
        std::string format;
        std::vector<test::ArchiveItem> items;
        std::string error;  // empty: succeeds
        std::map<std::string, std::string> left;
    };
    // Links are left out without an error, whatever they point to, while a name that climbs out or
    // is absolute fails the whole archive.
    const std::vector<Case> cases = {
        {"zip",
         {{"top/", "", test::ArchiveItem::Folder},
          {"top/run", "#!/bin/sh\n", test::ArchiveItem::File, 0755},
          {"top/link", "", test::ArchiveItem::Symlink, 0777, "/etc/passwd"}},
         "",
         {{"top", "<dir>"}, {"top/run", "#!/bin/sh\n"}}},
        {"tar.xz",
         {{"a/b/c.txt", "c", test::ArchiveItem::File}, {"a/up", "", test::ArchiveItem::Symlink, 0777, ".."}},
         "",
         {{"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/c.txt", "c"}}},
        {"tar.xz", {{"../out.txt", "x", test::ArchiveItem::File}}, "unpacking failed: unsafe entry name ../out.txt",
         {}},
        {"tar.xz", {{"/tmp/abs.txt", "x", test::ArchiveItem::File}}, "unpacking failed: unsafe entry name /tmp/abs.txt",
         {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string archive = dir.file("a" + std::to_string(i) + "." + cases[i].format);
        std::string dest = dir.file("out" + std::to_string(i));
        test::write_archive(archive, cases[i].format, cases[i].items);
        auto done = unpack_archive(archive, dest);
        if (cases[i].error.empty()) {
            ASSERT_TRUE(done.ok()) << i << ": " << done.error();
        } else {
            ASSERT_FALSE(done.ok()) << i;
            EXPECT_EQ(done.error(), cases[i].error) << i;
        }
        // For the failing rows the expected map is empty, which holds whether the destination was
        // never created or holds nothing.
        EXPECT_EQ(snapshot(dest), cases[i].left) << i;
        // Where "../out.txt" would land if it were followed from the destination folder.
        EXPECT_FALSE(fs::exists(dir.file("out.txt")));
    }
    // Shows that the execute permission stored in the zip entry survives unpacking; without it an
    // unpacked program could not be run.
    EXPECT_TRUE(platform::is_executable_file(dir.file("out0/top/run")));
    auto not_archive = unpack_archive(dir.file("a0.zip") + ".missing", dir.file("none"));
    EXPECT_FALSE(not_archive.ok());
}

}  // namespace
}  // namespace nb
