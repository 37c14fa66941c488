#pragma once
// Another program on the library: the sqlite3 shell, which opens the
// database, runs its statements and closes it again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "support/time_scale.h"

namespace nb::test {

// What the shell prints for `sql` on the database, without its last line end.
inline std::string other_program(const std::string& db, const std::string& sql) {
    platform::ProcessSpec spec;
    spec.program = "sqlite3";
    spec.args = {"-bail", "-cmd", ".timeout 10000", db, sql};
    std::string out, errors;
    const auto run = platform::run_child(
        spec, [&](std::string_view b) { out.append(b); }, [&](std::string_view b) { errors.append(b); },
        scaled(std::chrono::seconds(60)));
    EXPECT_EQ(run.status, platform::ChildRun::Status::Exited) << run.error;
    EXPECT_EQ(run.code, 0) << sql << ": " << errors;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace nb::test
