#pragma once
// The program on a disk that stops reading part-way through some files: the
// request console (tests/tools/nimbrel_request.cpp), which opens the library
// as the program's start does, or a test run again in a process of its own,
// with the stand-in disk of tests/fakes/failing_reads.c preloaded into it
// and into the tools it starts. Header-only.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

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
    bool opens = false;              // whether their opens fail too
};

// What a program started on the failing disk is given: the stand-in
// preloaded, and the files it fails.
inline std::map<std::string, std::string> failing_disk_env(const FailingDisk& disk) {
    std::string files;
    for (const std::string& f : disk.files) files += (files.empty() ? "" : ":") + f;
    std::map<std::string, std::string> env = {{"LD_PRELOAD", NIMBREL_BIN_DIR "/tests/libfailing-reads.so"},
                                              {"NB_FAILING_FILES", files},
                                              {"NB_FAILING_PAST", std::to_string(disk.past)}};
    if (disk.times) env["NB_FAILING_TIMES"] = std::to_string(*disk.times);
    if (disk.opens) env["NB_FAILING_OPENS"] = "1";
    // The stand-in comes before AddressSanitizer's runtime, which it leaves
    // whole: the runtime's check of its place is not for it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    return env;
}

// The files this process's disk fails, when it was started on one
// (run_on_failing_disk); none otherwise.
inline std::optional<std::string> failing_files_here() {
    const char* files = std::getenv("NB_FAILING_FILES");
    if (!files) return std::nullopt;
    return std::string(files);
}

// Where this process runs on the failing disk: the reads of the file at
// `path` fail from now on too, as the disk's others do (for a file whose
// name is known only once the program made it).
inline void fail_reads_of(const std::string& path) {
    using Add = void (*)(const char*);
    const auto add = reinterpret_cast<Add>(::dlsym(RTLD_DEFAULT, "nb_failing_reads_add"));
    ASSERT_NE(add, nullptr) << "not on the failing disk";
    add(path.c_str());
}

// Runs the test that calls it again, alone, in a process of its own on the
// failing disk, where failing_files_here() tells it so; fails this test
// where that one fails, with what it printed.
inline void run_on_failing_disk(const FailingDisk& disk) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<char> self(4096);
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(n, 0);
    platform::ProcessSpec spec;
    spec.program = std::string(self.data(), static_cast<std::size_t>(n));
    spec.args = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    spec.env = failing_disk_env(disk);
    std::string said;
    const auto run = platform::run_child(
        spec, [&](std::string_view b) { said.append(b); }, [&](std::string_view b) { said.append(b); },
        scaled(std::chrono::seconds(120)));
    EXPECT_EQ(run.status, platform::ChildRun::Status::Exited) << run.error;
    EXPECT_EQ(run.code, 0) << said;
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
