#pragma once
// The program on a disk that stops reading part-way through some files: the
// request console (tests/tools/nimbrel_request.cpp), which opens the library
// as the program's start does, with the stand-in disk of
// tests/fakes/failing_reads.c preloaded into it and into the tools it starts.
// Header-only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "support/time_scale.h"

namespace nb::test {

struct FailingDisk {
    std::vector<std::string> files;  // whose reads fail
    double past = 0.5;               // from this share of each file's length
    std::optional<int> times;        // reads of each that fail; none: every one
};

// What a program started on the failing disk is given: the stand-in
// preloaded, and the files it fails.
inline std::map<std::string, std::string> failing_disk_env(const FailingDisk& disk) {
    std::string files;
    for (const std::string& f : disk.files) files += (files.empty() ? "" : ":") + f;
    std::map<std::string, std::string> env = {{"LD_PRELOAD", NIMBREL_BIN_DIR "/tests/failing-reads.so"},
                                              {"NB_FAILING_FILES", files},
                                              {"NB_FAILING_PAST", std::to_string(disk.past)}};
    if (disk.times) env["NB_FAILING_TIMES"] = std::to_string(*disk.times);
    // The stand-in comes before AddressSanitizer's runtime, which it leaves
    // whole: the runtime's check of its place is not for it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    return env;
}

// The answers of the request console on the library of `root` to
// `requests`, one answer a request, with the reads of `disk.files` failing.
inline std::vector<Json> answers_on_failing_disk(const std::string& root, const std::vector<Json>& requests,
                                                 const FailingDisk& disk) {
    TempDir io;
    std::string input;
    for (const Json& request : requests) input += json_dump(request) + "\n";
    write_file(io.file("requests"), input);
    platform::ProcessSpec spec;
    // The runner gives a child no standard input of its own.
    spec.program = "/bin/sh";
    spec.args = {"-c", "exec \"$0\" < \"$1\"", NIMBREL_BIN_DIR "/tests/nimbrel-request", io.file("requests")};
    spec.env = failing_disk_env(disk);
    spec.env["NIMBREL_HOME"] = root;
    std::string out, errors;
    const auto run = platform::run_child(
        spec, [&](std::string_view b) { out.append(b); }, [&](std::string_view b) { errors.append(b); },
        scaled(std::chrono::seconds(120)));
    EXPECT_EQ(run.status, platform::ChildRun::Status::Exited) << run.error;
    EXPECT_EQ(run.code, 0) << errors;
    std::vector<Json> answers;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        auto parsed = json_parse(out.substr(at, end - at));
        EXPECT_TRUE(parsed) << out;
        if (parsed) answers.push_back(std::move(*parsed));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    EXPECT_EQ(answers.size(), requests.size()) << out << errors;
    return answers;
}

}  // namespace nb::test
