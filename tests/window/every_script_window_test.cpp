// Sounds named in Korean, Japanese and Chinese in the real window: their
// characters reach the font atlas composed, a font of the system draws them,
// and the rows show them rather than replacement marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/paths.h"
#include "core/transport.h"
#include "support/library_files.h"
#include "support/library_requests.h"
#include "support/test_support.h"
#include "window/window_harness.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

struct Row {
    std::string name;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Each name's characters that only a fallback font has, composed.
struct Named {
    const char* file;
    const char* characters;
};
const Named kNames[] = {
    {"한국어 효과음", "한국어효과음"},
    {"こんにちは ベル", "こんにちはベル"},
    {"雷声 音效", "雷声音效"},
    {"door knock", ""},
};

class EveryScriptWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        const AppPaths paths = app_paths_for_root(dir.file("home"));
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        std::vector<std::string> names;
        for (const Named& n : kNames) names.emplace_back(n.file);
        const ApiResponse imported = test::import_tones(*core, dir, names, "0.5", 100);
        ASSERT_EQ(imported.status, 200) << json_dump(imported.body);
        test::write_file(paths.settings_path, R"({"viewMode": "list", "animatedBackground": false})");
        // The same system's fonts without any that has Hangul, Kana or Han.
        test::write_file(dir.file("no-cjk.conf"),
                         "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                         "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"
                         "<selectfont><rejectfont><glob>*CJK*</glob><glob>*wqy*</glob></rejectfont></selectfont>"
                         "</fontconfig>");
    }

    // Runs the program with `script` to its end; gives the frame log's lines.
    std::vector<std::string> run(const std::string& script, bool without_cjk_fonts) {
        std::filesystem::remove(dir.file("frames.log"));
        auto env = test::program_env(xvfb.display(), dir.path());
        env["NB_SCRIPT"] = script;
        if (without_cjk_fonts) env["FONTCONFIG_FILE"] = dir.file("no-cjk.conf");
        test::WindowProgram program(NIMBREL_PROGRAM, env, dir.file("stderr.txt"));
        const test::ProgramRun result = program.wait(100s);
        EXPECT_TRUE(result.exited) << result.stderr_text;
        std::vector<std::string> lines;
        std::istringstream in(test::read_file(dir.file("frames.log")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The last "fonts extra=… missing=…" report (of a new atlas or of
    // glyphs placed in the one on show): the two lists.
    static std::pair<std::string, std::string> atlas(const std::vector<std::string>& lines) {
        std::pair<std::string, std::string> out;
        for (const auto& line : lines) {
            const auto at = line.find(" fonts extra=");
            if (at == std::string::npos) continue;
            const auto missing = line.find(" missing=", at);
            out = {line.substr(at + 13, missing - at - 13), line.substr(missing + 9)};
        }
        return out;
    }

    // The last place each name's row was drawn.
    static std::map<std::string, Row> rows(const std::vector<std::string>& lines) {
        static const std::regex re(R"re(^frame \d+: row \d+ \d+ "(.*)" ".*" \S+ at (-?\d+),(-?\d+),(-?\d+),(-?\d+) .*$)re");
        std::map<std::string, Row> out;
        for (const auto& line : lines) {
            std::smatch m;
            if (std::regex_match(line, m, re))
                out[m[1]] = Row{m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
        }
        return out;
    }

    test::TempDir dir;
    test::Xvfb xvfb;
};

// How many pixels of the row differ between the two screenshots.
int pixels_apart(const test::Screenshot& a, const test::Screenshot& b, const Row& r) {
    int n = 0;
    for (int y = r.y0 + 2; y < r.y1 - 2; ++y) {
        for (int x = r.x0 + 2; x < r.x1 - 2; ++x) {
            const unsigned char* p = a.at(x, y);
            const unsigned char* q = b.at(x, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60) ++n;
        }
    }
    return n;
}

TEST_F(EveryScriptWindowTest, NamesInHangulKanaAndHanAreDrawnWithTheirOwnGlyphs) {
    const auto with_fonts = run("wait 40; shot " + dir.file("with.png") + "; wait 2", false);
    const auto [extra, missing] = atlas(with_fonts);
    for (const Named& n : kNames) {
        std::size_t pos = 0;
        const std::string chars = n.characters;
        while (pos < chars.size()) {
            const std::size_t len = (static_cast<unsigned char>(chars[pos]) >= 0xE0) ? 3 : 1;
            const std::string c = chars.substr(pos, len);
            EXPECT_NE(extra.find(c), std::string::npos) << c << " not asked of the atlas: " << extra;
            pos += len;
        }
    }
    EXPECT_EQ(missing, "") << "every character has a glyph";
    // Hangul reaches the atlas as syllables, not as the stored loose jamo.
    EXPECT_EQ(extra.find("\u1112"), std::string::npos) << extra;

    const auto without_fonts = run("wait 40; shot " + dir.file("without.png") + "; wait 2", true);
    EXPECT_NE(atlas(without_fonts).second, "") << "the comparison run really lacks the fonts";

    const auto shown = rows(with_fonts);
    ASSERT_EQ(shown.size(), 4u);
    const auto a = test::read_screenshot(dir.file("with.png"));
    const auto b = test::read_screenshot(dir.file("without.png"));
    ASSERT_TRUE(a && b);
    // Latin rows look the same either way; the others show glyphs where the
    // run without the fonts shows replacement marks.
    for (const auto& [name, row] : shown) {
        const int apart = pixels_apart(*a, *b, row);
        const bool latin = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (latin) EXPECT_LT(apart, 20) << name;
        else EXPECT_GT(apart, 60) << name;
    }
}

// A typed character's glyph is placed in the frame that draws it, with no
// new atlas. A new atlas (for new sizes) is built beside the frames: the
// frame that asks for it is drawn before it comes in, and the old atlas
// draws meanwhile.
TEST_F(EveryScriptWindowTest, NewCharactersAreRasterisedWhileFramesGoOn) {
    const std::string typed = "\u9418\u9F13";  // 鐘鼓, in no name of the library
    const auto lines = run("wait 20; click @library-search; type " + typed + "; wait 20; shot " + dir.file("typed.png") +
                               "; wait 2",
                           false);
    static const std::regex frame_re(R"(^frame (\d+): (.*)$)");
    struct Build {
        long started = -1, swapped = -1;
        bool drawn_meanwhile = false;  // the starting frame was drawn before the swap
    };
    std::vector<Build> builds;
    long typed_in = -1;
    std::set<long> placed_in;  // frames that placed glyphs in the atlas on show
    for (const auto& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, frame_re)) continue;
        const long frame = std::stol(m[1]);
        const std::string what = m[2];
        if (what == "input text " + typed) typed_in = frame;
        if (what.rfind("glyphs placed, ", 0) == 0) placed_in.insert(frame);
        if (what.rfind("fonts building", 0) == 0) {
            ASSERT_TRUE(builds.empty() || builds.back().swapped >= 0) << "one build at a time: " << line;
            builds.push_back(Build{frame});
        } else if (what.rfind("fonts extra=", 0) == 0 && !builds.empty() && builds.back().swapped < 0) {
            builds.back().swapped = frame;
        } else if (what.rfind("drawn in ", 0) == 0 && !builds.empty() && builds.back().swapped < 0 &&
                   frame >= builds.back().started) {
            builds.back().drawn_meanwhile = true;
        }
    }
    ASSERT_GE(typed_in, 0) << "the script typed the text";
    EXPECT_TRUE(placed_in.count(typed_in)) << "the frame that types the characters places their glyphs";
    ASSERT_FALSE(builds.empty()) << "the search box and its chip asked for new sizes";
    for (const Build& b : builds) {
        SCOPED_TRACE("build started in frame " + std::to_string(b.started));
        EXPECT_GT(b.swapped, b.started) << "the new atlas comes in at a later frame";
        EXPECT_TRUE(b.drawn_meanwhile) << "frames were drawn with the old atlas while the new one was built";
    }
    const auto [extra, missing] = atlas(lines);
    EXPECT_NE(extra.find(typed.substr(0, 3)), std::string::npos) << extra;
    EXPECT_NE(extra.find(typed.substr(3)), std::string::npos) << extra;
    EXPECT_NE(extra.find("\uD55C"), std::string::npos) << "the names' characters too: " << extra;
    EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace nb
