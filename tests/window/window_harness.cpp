/*
 * Starts X servers, programs and helpers as child processes, and turns what they write into values
 * a test can check. An Xvfb comes first, since its display name goes into the environment of a
 * WindowProgram, a PeerProcess or an xdotool call. Waiting is done by polling against a deadline
 * stretched by scaled(), so a slow build gets more time. Each child belongs to the object that
 * forked it, whose destructor signals it. GlWindow instead opens its window inside the test
 * process, and the last functions read the text of a frame log.
 */
#include "window/window_harness.h"

#include <SDL.h>
#include <fcntl.h>
#include <imgui.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace nb::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Forks the server with the write end of a pipe, lets it pick a free display and reads the number
// back: "7" and a newline give ":7". A failed pipe, or a server that ends without writing, leaves
// display_ empty, which callers must check.
Xvfb::Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        // Without -noreset the server starts afresh whenever its last client
        // leaves, and a program connecting meanwhile is refused: a test that
        // looks at the display (opening and closing a connection) before the
        // program has connected would leave it with no window at all.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
        // test process, which exit would run a second time.
        _exit(127);
    }
    // While the parent held its own copy of the write end, read could never report end of file,
    // and a server that died early would cost the whole deadline.
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    const auto deadline = Clock::now() + scaled(20s);
    // A blocking read would hold the loop past its deadline.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (Clock::now() < deadline) {
        const ssize_t n = read(fds[0], &c, 1);
        if (n == 1) {
            if (c == '\n') break;
            number += c;
        } else if (n == 0) {
            break;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
    // After a failed pipe or fork pid_ is still -1, and kill(-1) would signal every process the
    // user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

WindowProgram::WindowProgram(const std::string& program, const std::map<std::string, std::optional<std::string>>& env,
                             const std::string& stderr_path)
    : stderr_path_(stderr_path) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        const auto eq = kv.find('=');
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Dropped before `env` is applied, so a test can still set these itself while values from the
    // calling shell never get through.
    for (const char* inherited : {"NB_SCRIPT", "NB_SCRIPT_START", "NB_SCREENSHOT", "NB_SCENE", "NIMBREL_TEST_WAKE_FILE"})
        all.erase(inherited);
    for (const auto& [k, v] : env) {
        if (v) all[k] = *v;
        else all.erase(k);
    }
    std::vector<std::string> strings;
    for (const auto& [k, v] : all) strings.push_back(k + "=" + v);
    // The program leads a process group of its own, so that what it leaves
    // behind (a message box's forked child outlives it) ends with it.
    pid_ = fork();
    // Set on both sides of the fork: whichever process runs first, the group exists before the
    // parent can signal it and before the program starts.
    if (pid_ > 0) setpgid(pid_, pid_);
    if (pid_ == 0) {
        setpgid(0, 0);
        // These pointers lead into `strings`, which must stay unchanged until the exec.
        std::vector<char*> envp;
        for (auto& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(err, 2);
        execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
}

WindowProgram::~WindowProgram() {
    // With pid_ at -1 the negated id below would name process 1.
    if (pid_ <= 0) return;
    // A negative id signals the whole group, and this is sent even after the program was reaped,
    // since its children may still run.
    kill(-pid_, SIGKILL);
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

ProgramRun WindowProgram::wait(std::chrono::milliseconds timeout) {
    ProgramRun run;
    const auto deadline = Clock::now() + scaled(timeout);
    while (true) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            run.exited = WIFEXITED(status);
            // An exit gives its status, a signal its negated number: SIGKILL gives -9 with
            // `exited` false. A time-out leaves the defaults, false and -1.
            run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (Clock::now() > deadline) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    run.stderr_text = read_file(stderr_path_);
    return run;
}

bool WindowProgram::running() {
    if (reaped_) return false;
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
}

double WindowProgram::cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so
    // fields are counted from the last one.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) v.push_back(f);
    if (v.size() < 13) return -1;
    // The list starts at the third field of the stat line, so indexes 11 and 12 are fields 14 and
    // 15, user and system time in clock ticks. At 100 ticks a second, 150 and 50 make 2.0 seconds.
    return (std::stod(v[11]) + std::stod(v[12])) / double(sysconf(_SC_CLK_TCK));
}

// args[0] must be the path of the helper, as execv does not search PATH. The rest of the
// environment is the test's own.
PeerProcess::PeerProcess(const std::string& display, const std::vector<std::string>& args) {
    pid_ = fork();
    if (pid_ == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

PeerProcess::~PeerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string run_xdotool(const std::string& display, const std::string& args) {
    // A UTF-8 locale, so that it types the characters of a text rather than its bytes.
    const std::string command = "DISPLAY=" + display + " LC_ALL=C.UTF-8 xdotool " + args + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        // Waits for xdotool to end, so its input has been sent before the caller goes on. Its exit
        // status is dropped.
        pclose(pipe);
    }
    return out;
}

bool wait_for_program(WindowProgram* program, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + scaled(limit);
    while (Clock::now() < deadline) {
        if (done()) return true;
        // Asked again because the program may have fulfilled the condition between the check above
        // and its end.
        if (program && !program->running()) return done();
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::optional<ShownWindow> wait_for_shown_window(WindowProgram* program, const std::string& display,
                                                 const std::string& title) {
    std::optional<ShownWindow> shown;
    (void)wait_for_program(program, [&] {
        const std::string geometry =
            run_xdotool(display, "search --onlyvisible --name '^" + title + "$' getwindowgeometry --shell");
        // The title is placed in a quoted shell word and read as a pattern, so it must hold no
        // single quote and no unescaped regex characters.
        std::smatch m;
        if (!std::regex_search(geometry, m, std::regex(R"(WINDOW=(\d+)\s+X=(-?\d+)\s+Y=(-?\d+))"))) return false;
        shown = ShownWindow{m[1], std::stoi(m[2]), std::stoi(m[3])};
        return true;
    }, 60s);
    return shown;
}

std::vector<std::string> frame_log_texts(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "frame 12: view All" gives "view All", while a timing line such as "frame 12 t=3.5
        // replies=1" has no colon and is left out.
        const auto colon = line.find(": ");
        if (line.rfind("frame ", 0) == 0 && colon != std::string::npos) out.push_back(line.substr(colon + 2));
    }
    return out;
}

std::map<std::string, std::optional<std::string>> program_env(const std::string& display, const std::string& folder) {
    return {
        {"DISPLAY", display},
        {"NIMBREL_HOME", folder + "/home"},
        {"NIMBREL_FRAME_LOG", folder + "/frames.log"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"NIMBREL_RELEASE_API_URL", "https://127.0.0.1:9"},
        {"NIMBREL_RELEASE_DOWNLOAD_URL", "https://127.0.0.1:9"},
    };
}

std::optional<Screenshot> read_screenshot(const std::string& path) {
    auto image = gui::decode_png_rgba(read_file(path));
    if (!image) return std::nullopt;
    return Screenshot{std::move(*image)};
}

// Builds in order and stops at the first failure with error_ set; the destructor then undoes
// whatever exists. renderer() may be used only when error() is empty, since before that renderer_
// can be null.
GlWindow::GlWindow(const char* title, int width, int height) {
    if (xvfb_.display().empty()) {
        error_ = "Xvfb did not start";
        return;
    }
    // Must precede SDL_Init, which connects to the display named here. The variable stays changed
    // for the rest of the test process.
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error_ = SDL_GetError();
        return;
    }
    // SDL applies these when the window and context are created, so they come before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow(title, 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    window_ = window;
    if (!window) {
        error_ = SDL_GetError();
        return;
    }
    gl_ = SDL_GL_CreateContext(window);
    if (!gl_) {
        error_ = SDL_GetError();
        return;
    }
    renderer_ = std::make_unique<gui::GlRenderer>();
    if (!renderer_->init(&error_)) return;
    ImGui::CreateContext();
    toolkit_ = true;
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a layout file, which would carry state between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DeltaTime = 1.0f / 60.0f;
    renderer_->upload_font_atlas(*io.Fonts);
}

// Runs in reverse order, so the renderer goes while its GL context still exists. xvfb_ is
// destroyed after this body, so the server outlasts the window.
GlWindow::~GlWindow() {
    if (toolkit_) ImGui::DestroyContext();
    renderer_.reset();
    if (gl_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(gl_));
    if (window_) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    SDL_Quit();
}

int first_settled_frame(const std::string& log, int from) {
    static const std::regex re(R"(^frame (\d+): interface (settled|moving)$)");
    bool settled = false;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, re)) continue;
        const int frame = std::stoi(m[1]);
        // A state holds until the next such line. With settled at 10, moving at 20 and settled at
        // 30, `from` 15 gives 15, 20 gives 30 and 40 gives 40. The comparison is strict because a
        // line at `from` itself decides that frame.
        if (frame > from && settled) return from;
        settled = m[2] == "settled";
        if (frame >= from && settled) return frame;
    }
    return settled ? from : -1;
}

int settled_since(const std::string& log) {
    static const std::regex re(R"(^frame (\d+): interface (settled|moving)$)");
    int since = -1;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // A moving line discards what came before: settled 10, moving 20, settled 30 gives 30, and
        // a log ending at 20 gives -1.
        if (std::regex_match(line, m, re)) since = m[2] == "settled" ? std::stoi(m[1]) : -1;
    }
    return since;
}


}  // namespace nb::test
