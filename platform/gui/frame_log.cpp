/*
 * Opens the trace file on the first call to `instance` and then writes one flushed line per call;
 * without an open file the writers return at once.
 */
#include "platform/gui/frame_log.h"

#include <chrono>
#include <cstdlib>

namespace nb::gui {

namespace {
double steady_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

FrameLog& FrameLog::instance() {
    static FrameLog log;
    return log;
}

FrameLog::FrameLog() {
    start_ms_ = steady_ms();
    if (const char* path = std::getenv("NIMBREL_FRAME_LOG"); path && *path) file_ = std::fopen(path, "w");
    if (file_) {
        using namespace std::chrono;
        const auto epoch_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        line("log opened epoch_ms=" + std::to_string(epoch_ms));
    }
}

double FrameLog::now_ms() const { return steady_ms() - start_ms_; }

void FrameLog::frame_line(std::uint64_t frame, const std::string& text) {
    if (!file_) return;
    line("frame " + std::to_string(frame) + ": " + text);
}

void FrameLog::line(const std::string& text) {
    if (!file_) return;
    // Text and newline go out under one lock, so lines of two threads can't mix.
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    // Flushed per line, so a test can read the trace while the program still runs.
    std::fflush(file_);
}

}  // namespace nb::gui
