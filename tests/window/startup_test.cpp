#include "app/shell/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/os_error.h"
#include "core/core_state.h"
#include "core/paths.h"
#include "platform/gui/message_box.h"
#include "support/local_port.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace nb {
namespace {

TEST(StartupPathTest, ToolsFfmpegFolderGoesFirst) {
    const std::string ff = "/home/u/Nimbrel/tools/ffmpeg";
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/usr/bin:/bin", ff + ":/usr/bin:/bin"},
        {std::nullopt, ff + ":"},
        {"", ff + ":"},
        {"/a::/b", ff + ":/a::/b"},  // an empty entry keeps its place
        {"/a:", ff + ":/a:"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_with_entry_first(ff, c.path), c.expected) << c.path.value_or("<unset>");
    EXPECT_FALSE(path_with_entry_first("/odd:root/tools/ffmpeg", "/usr/bin")) << "no PATH can hold a colon";
}

TEST(StartupPathTest, NimbrelHomeDecidesWhichFfmpegFolder) {
    test::EnvGuard home("NIMBREL_HOME", "/srv/sounds");
    test::EnvGuard path("PATH", "/usr/bin");
    put_tools_ffmpeg_first_on_path(app_paths_new());
    EXPECT_STREQ(std::getenv("PATH"), "/srv/sounds/tools/ffmpeg:/usr/bin");
}

TEST(StartupIconTest, TheBuiltInIconIs256SquareRgba) {
    const gui::RgbaImage icon = decode_app_icon();
    EXPECT_EQ(icon.width, 256u);
    EXPECT_EQ(icon.height, 256u);
    EXPECT_EQ(icon.pixels.size(), 256u * 256u * 4u);
    EXPECT_EQ(icon.pixels[3], 0) << "the corner is transparent";
    EXPECT_EQ(icon.pixels[(128 * 256 + 128) * 4 + 3], 255);
}

TEST(StartupIconTest, OnlyEightBitRgbAndRgbaDecode) {
    test::TempDir dir;
    ASSERT_TRUE(gui::write_png(dir.file("a.png"), gui::RgbaImage{2, 1, {10, 20, 30, 40, 50, 60, 70, 80}}));
    const std::string rgba = test::read_file(dir.file("a.png"));
    ASSERT_EQ(rgba[25], 6) << "colour type RGBA";
    auto decoded = gui::decode_png_rgba(rgba);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60, 70, 80}));
    std::string grey = rgba;
    grey[25] = 0;  // colour type: greyscale
    EXPECT_FALSE(gui::decode_png_rgba(grey));
    std::string deep = rgba;
    deep[24] = 16;  // 16 bits a channel
    EXPECT_FALSE(gui::decode_png_rgba(deep));
    EXPECT_FALSE(gui::decode_png_rgba("not a png at all, not even close to one"));
    EXPECT_FALSE(gui::decode_png_rgba(rgba.substr(0, 40))) << "cut short";
}

TEST(StartupWindowTest, WindowOptions) {
    const gui::WindowOptions o = nimbrel_window_options();
    EXPECT_EQ(o.title, "Nimbrel");
    EXPECT_EQ(o.app_name, "Nimbrel");
    EXPECT_EQ(o.width, 1400);
    EXPECT_EQ(o.height, 900);
    EXPECT_EQ(o.min_width, 900);
    EXPECT_EQ(o.min_height, 600);
    EXPECT_TRUE(o.drag_and_drop);
    EXPECT_EQ(o.icon.width, 256u);
    // Three dot-separated parts: something, "nimbrel", "native".
    const std::string id = o.app_id;
    const auto first = id.find('.'), second = id.find('.', first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(id.substr(first + 1, second - first - 1), "nimbrel");
    EXPECT_EQ(id.substr(second + 1), "native");
}

TEST(StartupFailureTest, TheLineIsWrittenBeforeTheBoxShows) {
    std::string seen_when_box_showed;
    std::string title, text;
    testing::internal::CaptureStderr();
    report_startup_failure("Could not open the library database: unable to open database file",
                           [&](const std::string& t, const std::string& m) {
                               seen_when_box_showed = testing::internal::GetCapturedStderr();
                               title = t;
                               text = m;
                           });
    EXPECT_EQ(seen_when_box_showed,
              "Nimbrel could not start: Could not open the library database: unable to open database file\n");
    EXPECT_EQ(title, "Nimbrel could not start");
    EXPECT_EQ(text, "Could not open the library database: unable to open database file");
}

// NIMBREL_HOME under a regular file: the line on standard error keeps the
// system's error number for whoever looks it up, the box a user reads does
// not. With no display to show the box on (none named, or one that does not
// answer) its text goes to standard error, also when zenity is installed,
// whose failure to open the display SDL takes for a box shown. The box's line
// is looked for after the logged line, not right after it: a program the box
// starts writes to the same standard error.
TEST(StartupFailureTest, TheBoxOfAStartUnderAFileReadsWithoutTheSystemsErrorNumber) {
    test::TempDir dir;
    test::write_file(dir.file("a file"), "");
    auto core = create_core_state(app_paths_for_root(dir.file("a file/nimbrel")));
    ASSERT_FALSE(core);
    const std::string failure = core.error();
    ASSERT_NE(failure.find("(os error 20)"), std::string::npos) << failure;

    // As zenity without a display: a warning, and the exit of a dialog closed.
    test::write_script(dir.file("zenity/zenity"),
                       "#!/bin/sh\necho '(zenity:1): Gtk-WARNING **: cannot open display: ' >&2\nexit 1\n");
    std::filesystem::create_directories(dir.file("none"));
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"no display, zenity installed", std::nullopt, dir.file("zenity")},
        {"no display, no zenity", std::nullopt, dir.file("none")},
        // A port nothing listens on: the display it names cannot answer.
        {"a display that does not answer, zenity installed",
         "127.0.0.1:" + std::to_string(test::unused_local_port() - 6000), dir.file("zenity")},
    };
    // What the start writes on standard error, in a child of its own.
    const auto said_on_stderr = [&](const Case& c) -> std::string {
        const std::string said = dir.file("stderr.txt");
        const pid_t child = ::fork();
        if (child < 0) return "fork failed";
        if (child == 0) {
            if (c.display) ::setenv("DISPLAY", c.display->c_str(), 1);
            else ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("PATH", c.path.c_str(), 1);
            const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(1);
            report_startup_failure(failure, gui::show_error_message_box);
            ::_exit(0);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "the child did not end well";
        return test::read_file(said);
    };
    const std::string logged = "Nimbrel could not start: " + failure + "\n";
    const std::string box_begins = "Nimbrel could not start: " + without_os_error_codes(failure) + " (no message box: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = said_on_stderr(c);
        const std::size_t logged_at = text.find(logged);
        const std::size_t box_at =
            logged_at == std::string::npos ? logged_at : text.find(box_begins, logged_at + logged.size());
        EXPECT_NE(logged_at, std::string::npos) << text;
        EXPECT_NE(box_at, std::string::npos) << text;
        if (box_at == std::string::npos) continue;
        const std::string box = text.substr(box_at, text.find('\n', box_at) - box_at);
        EXPECT_EQ(box.find("(os error"), std::string::npos) << box;
    }
}

}  // namespace
}  // namespace nb
