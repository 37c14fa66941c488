/*
 * Hands files and links to desktop programs by way of run_child and spawn_detached. A reveal first
 * asks the file manager over the session bus and waits for that answer; when it fails, or the path
 * is a folder, the opener is started on the folder and not waited for. Links go straight to the
 * opener. The reveal's entry point for the interface does this on a detached thread, so its
 * failures arrive through a callback, whereas the other calls return a Status.
 */
#include "platform/shell.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/process.h"

namespace nb::platform {

namespace {

constexpr int kShowItemsTimeoutMs = 10000;

// Does not fail: the last path is returned unchecked, so a missing program shows up as a start
// error when it is run.
std::string program_path(const char* name) {
    if (auto found = find_program_on_path(name)) return *found;
    std::string in_usr = std::string("/usr/bin/") + name;
    if (is_executable_file(in_usr)) return in_usr;
    return std::string("/bin/") + name;
}

void report(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The result tells whether the opener started, not whether it managed to open the target.
Status open_with(const std::string& opener, const std::string& target) {
    ProcessSpec desc;
    desc.program = opener;
    desc.args = {target};
    desc.output = OutputMode::Discard;
    return spawn_detached(desc);
}

// Resolves against the current folder and folds ".." in the text alone, without following links:
// in "/s", "a/../b.wav" gives "/s/b.wav".
std::string absolute_of(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return abs.lexically_normal().string();
}

}  // namespace

ShellPrograms default_shell_programs() { return ShellPrograms{program_path("gdbus"), program_path("xdg-open")}; }

std::string file_uri(std::string_view absolute_path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    // The bytes must be unsigned: a negative char would index outside `hex`. A space becomes
    // "%20", and the two UTF-8 bytes of "é" become "%C3%A9".
    for (unsigned char c : absolute_path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

Status reveal_in_file_manager(const std::string& path, const ShellPrograms& programs, int call_timeout_ms) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err("Could not show the file in the file manager: it no longer exists");
    std::string abs = absolute_of(path);
    std::string folder = abs;
    if (!S_ISDIR(st.st_mode)) {
        ProcessSpec call;
        call.program = programs.dbus_call;
        // The URI stands in single quotes inside a list; file_uri encodes a quote in the path as
        // "%27", so the path cannot end the string early.
        call.args = {"call",
                     "--session",
                     "--dest",
                     "org.freedesktop.FileManager1",
                     "--object-path",
                     "/org/freedesktop/FileManager1",
                     "--method",
                     "org.freedesktop.FileManager1.ShowItems",
                     "['" + file_uri(abs) + "']",
                     ""};
        call.output = OutputMode::Discard;
        ChildRun run = run_child(call, nullptr, nullptr, std::chrono::milliseconds(call_timeout_ms));
        // Both tests are needed: a call that timed out or never started also leaves `code` at 0.
        if (run.status == ChildRun::Status::Exited && run.code == 0) return {};
        // No file manager answers on the bus: open the folder instead.
        folder = std::filesystem::path(abs).parent_path().string();
        if (folder.empty()) folder = "/";
    }
    if (auto started = open_with(programs.opener, folder); !started) {
        // The system's own reason ("No such file or directory") is about the
        // opener, and would read as if the sound were missing.
        const std::string text = "Could not show the file: no file manager could be started";
        report(text + " (" + programs.opener + ": " + started.error() + ")");
        return err(text);
    }
    return {};
}

// The thread owns copies of all it uses, since it outlives this call. `on_failure` runs on that
// thread, so whatever it touches must allow that. The programs are looked up before the thread
// starts.
void reveal_in_explorer(const std::string& path, ShellFailure on_failure) {
    // The bus call can take a while when no file manager runs; the interface
    // must not wait for it.
    std::thread([path, programs = default_shell_programs(), on_failure = std::move(on_failure)] {
        if (auto shown = reveal_in_file_manager(path, programs, kShowItemsTimeoutMs); !shown && on_failure)
            on_failure(shown.error());
    }).detach();
}

bool is_web_link(std::string_view text) {
    return (text.size() > 6 && text.starts_with("http://")) || (text.size() > 7 && text.starts_with("https://"));
}

Status open_link_with(const std::string& text, const ShellPrograms& programs) {
    // Ignored text gives success, so a caller cannot tell it from an opened link.
    if (!is_web_link(text)) return {};
    if (auto started = open_with(programs.opener, text); !started) {
        const std::string reason = "Could not open the link: " + started.error();
        report(reason);
        return err(reason);
    }
    return {};
}

Status open_link_in_browser(const std::string& text) { return open_link_with(text, default_shell_programs()); }

}  // namespace nb::platform
