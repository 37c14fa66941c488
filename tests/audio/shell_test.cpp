// Showing files and opening links through stand-in programs that record the
// arguments they were started with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "audio/audio_support.h"
#include "platform/shell.h"

using namespace nb;
using namespace std::chrono_literals;
using nb::test::TempDir;
using nb::test::wait_until;

namespace {

// A program that writes its arguments, one a line, to `record` and exits
// with `code`.
std::string stand_in(const TempDir& dir, const std::string& name, const std::string& record, int code) {
    std::string path = dir.file(name);
    nb::test::write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                   ".tmp'\nmv '" + record + ".tmp' '" + record + "'\nexit " +
                                   std::to_string(code) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::string recorded(const std::string& record) {
    if (!wait_until([&] { return exists(record); }, 5s)) return "<not started>";
    return nb::test::read_file(record);
}

}  // namespace

TEST(Shell, FileUrisArePercentEncoded) {
    struct Case {
        const char* path;
        const char* uri;
    };
    // Slashes, letters, digits and -._~ stay; each other byte becomes % and two uppercase hex
    // digits. This goes by byte, not by character: é is C3 A9 in UTF-8 and gives %C3%A9.
    const Case cases[] = {
        {"/home/me/sfx/door.mp3", "file:///home/me/sfx/door.mp3"},
        {"/a b/it's \"x\".wav", "file:///a%20b/it%27s%20%22x%22.wav"},
        {"/100%/#1?[x],y;z", "file:///100%25/%231%3F%5Bx%5D%2Cy%3Bz"},
        {"/caf\xC3\xA9/back\\slash", "file:///caf%C3%A9/back%5Cslash"},
        {"/keep-._~", "file:///keep-._~"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::file_uri(c.path), c.uri) << c.path;
}

TEST(Shell, RevealSelectsTheFileOrOpensTheRightFolder) {
    TempDir dir;
    std::string folder = dir.file("my sounds");
    std::filesystem::create_directories(folder);
    std::string file = folder + "/it's a \"door\".mp3";
    nb::test::write_file(file, "x");
    // Built with file_uri, as the test above covers the encoding. The apostrophe in the name
    // becomes %27, so it cannot end the quoted string inside ['...'].
    std::string uri = platform::file_uri(file);
    // The blank line at the end is a last argument that is empty.
    const std::string show_items_args =
        "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n/org/freedesktop/FileManager1\n"
        "--method\norg.freedesktop.FileManager1.ShowItems\n['" + uri + "']\n\n";
    struct Case {
        const char* name;
        std::string path;
        int bus_code;                        // what the bus call exits with
        // For both programs, nullopt means that it must not be started at all.
        std::optional<std::string> bus;      // arguments the bus call got
        std::optional<std::string> opener;   // arguments xdg-open got
    };
    const std::vector<Case> cases = {
        {"file, file manager answers", file, 0, show_items_args, std::nullopt},
        {"file, nobody answers", file, 1, show_items_args, folder + "\n"},
        {"folder opens itself", folder, 0, std::nullopt, folder + "\n"},
        {"missing file", folder + "/gone.mp3", 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a record left by one case is not taken for the next
        // one's.
        TempDir bin;
        std::string bus_record = bin.file("bus.txt"), open_record = bin.file("open.txt");
        platform::ShellPrograms programs{stand_in(bin, "gdbus", bus_record, c.bus_code),
                                         stand_in(bin, "xdg-open", open_record, 0)};
        (void)platform::reveal_in_file_manager(c.path, programs, 10000);
        if (c.opener) {
            EXPECT_EQ(recorded(open_record), *c.opener) << c.name;
        } else {
            // Absence cannot be waited for, so a program started by mistake gets 200 ms to leave
            // its record.
            std::this_thread::sleep_for(200ms);
            EXPECT_FALSE(exists(open_record)) << c.name;
        }
        if (c.bus) {
            EXPECT_EQ(recorded(bus_record), *c.bus) << c.name;
        } else {
            // Needs no pause of its own: by now the opener has been recorded or the 200 ms have
            // passed.
            EXPECT_FALSE(exists(bus_record)) << c.name;
        }
    }
}

TEST(Shell, AProgramThatCannotStartIsReportedOnStandardError) {
    TempDir dir;
    std::string file = dir.file("a.wav");
    nb::test::write_file(file, "x");
    platform::ShellPrograms missing{dir.file("no-gdbus"), dir.file("no-xdg-open")};

    testing::internal::CaptureStderr();
    (void)platform::reveal_in_file_manager(file, missing, 10000);
    (void)platform::open_link_with("https://example.com/a", missing);
    std::string printed = testing::internal::GetCapturedStderr();
    // Both programs are missing, yet only the opener is named: a bus call that fails just leads on
    // to the opener.
    EXPECT_EQ(printed,
              "Could not show the file: no file manager could be started (" + missing.opener +
                  ": No such file or directory (os error 2))\n"
              "Could not open the link: No such file or directory (os error 2)\n");
    // What the user is shown names the file manager, not the file.
    const Status shown = platform::reveal_in_file_manager(file, missing, 10000);
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error(), "Could not show the file: no file manager could be started");
}

TEST(Shell, OnlyWebLinksAreOpened) {
    struct Case {
        const char* text;
        bool opened;
    };
    const Case cases[] = {
        {"https://www.youtube.com/watch?v=abc&t=1", true},
        {"http://", true},
        {"https://", true},
        {"http:/", false},
        {"HTTPS://example.com", false},
        {"Http://example.com", false},
        {"ftp://example.com", false},
        {"example.com", false},
        {"", false},
        {"file:///etc/passwd", false},
        {" https://example.com", false},
    };
    for (const Case& c : cases) {
        // Both functions are held to the same answer, so the opener cannot start for a text that
        // is_web_link turns down.
        EXPECT_EQ(platform::is_web_link(c.text), c.opened) << c.text;
        TempDir bin;
        std::string record = bin.file("open.txt");
        platform::ShellPrograms programs{bin.file("unused"), stand_in(bin, "xdg-open", record, 0)};
        (void)platform::open_link_with(c.text, programs);
        if (c.opened) {
            EXPECT_EQ(recorded(record), std::string(c.text) + "\n") << "one argument, as given";
        } else {
            std::this_thread::sleep_for(100ms);
            EXPECT_FALSE(exists(record)) << c.text;
        }
    }
}
