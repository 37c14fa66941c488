#pragma once
// A line-per-event trace of the frame loop for the window tests: which frame
// ran when, how many replies it applied and which automation steps and input
// events it saw. Written only when "NIMBREL_FRAME_LOG" names a file.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace nb::gui {

class FrameLog {
public:
    // Opens the file named by "NIMBREL_FRAME_LOG"; disabled when unset.
    static FrameLog& instance();

    bool enabled() const { return file_ != nullptr; }
    // Milliseconds since the process opened the log.
    double now_ms() const;
    // Writes "frame N: text" (any thread).
    void frame_line(std::uint64_t frame, const std::string& text);
    // Writes the text as it is (any thread).
    void line(const std::string& text);

private:
    FrameLog();
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    double start_ms_ = 0.0;
};

}  // namespace nb::gui
