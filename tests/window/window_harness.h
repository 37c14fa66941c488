#pragma once
// What the tests of real windows share: a private Xvfb server, a program run
// in it with its own environment and ended by its process id, and pixel
// access to the PNG files the program writes.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/gl_renderer.h"
#include "platform/gui/image.h"
#include "support/time_scale.h"

namespace nb::test {

// A private X server on a display number of its own choosing.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":7"; empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct ProgramRun {
    bool exited = false;
    int code = -1;
    std::string stderr_text;
};

// A program started with the test's environment changed by `env` (a value
// of none unsets the variable; the automation variables are never
// inherited), its standard error going to `stderr_path`.
class WindowProgram {
public:
    WindowProgram(const std::string& program, const std::map<std::string, std::optional<std::string>>& env,
                  const std::string& stderr_path);
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;
    pid_t pid() const { return pid_; }

    // Waits for the exit; kills the program when `timeout` (stretched for an
    // instrumented build) passes first.
    ProgramRun wait(std::chrono::milliseconds timeout);
    bool running();
    // CPU seconds used so far (user and system).
    double cpu_seconds() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string stderr_path_;
};

// A helper program (xdnd-peer, say) on the test's display, ended by its
// process id.
class PeerProcess {
public:
    PeerProcess(const std::string& display, const std::vector<std::string>& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

private:
    pid_t pid_ = -1;
};

// Waits until `done` holds, `program` (when given) has ended (`done` is then
// asked once more) or `limit` (stretched) has passed.
bool wait_for_program(WindowProgram* program, const std::function<bool()>& done, std::chrono::milliseconds limit);

// Where the window titled exactly `title` sits on the screen once it shows,
// as xdotool finds it; none when it did not show while `program` ran.
struct ShownWindow {
    std::string id;
    int x = 0;
    int y = 0;
};
std::optional<ShownWindow> wait_for_shown_window(WindowProgram* program, const std::string& display,
                                                 const std::string& title);

// Runs xdotool with `args` (a shell word list) on the display, as a user's
// real mouse and keyboard; gives what it printed.
std::string run_xdotool(const std::string& display, const std::string& args);

// The lines of a frame log's text without their "frame N: " prefix.
std::vector<std::string> frame_log_texts(const std::string& log);

// The environment of a test run of the program: the test's X server, a home
// folder and frame log under `folder`, dummy audio, and an updater that
// cannot reach the network (its feed is a closed local port).
std::map<std::string, std::optional<std::string>> program_env(const std::string& display, const std::string& folder);

// A PNG file read back for its pixels.
struct Screenshot {
    gui::RgbaImage image;
    const unsigned char* at(int x, int y) const {
        return &image.pixels[(std::size_t(y) * image.width + std::size_t(x)) * 4];
    }
};
std::optional<Screenshot> read_screenshot(const std::string& path);

// A shown window of its own on a private X server, its OpenGL 3.3 context
// current, the real renderer ready in it and a toolkit context of the
// window's size with its font atlas uploaded: for drawing through the
// renderer and reading the pixels back.
class GlWindow {
public:
    GlWindow(const char* title, int width, int height);
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;
    // Empty once all of it is ready; else what failed.
    const std::string& error() const { return error_; }
    gui::GlRenderer& renderer() { return *renderer_; }

private:
    Xvfb xvfb_;
    void* window_ = nullptr;  // SDL_Window
    void* gl_ = nullptr;      // SDL_GLContext
    std::unique_ptr<gui::GlRenderer> renderer_;
    bool toolkit_ = false;
    std::string error_;
};

// The first frame from `from` on that a frame log (its text) reports
// settled: the interface asked for no frame at once, only on a timer (a
// spinner turning, a moving backdrop); -1 while none has come.
int first_settled_frame(const std::string& log, int from);
// The frame from which a frame log (its text) reports the interface settled
// to its end; -1 while its last word is that it moves, or none was logged.
int settled_since(const std::string& log);

}  // namespace nb::test
