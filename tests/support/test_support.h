#pragma once
// Helpers shared by the test suites.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace nb::test {

// A private temporary folder, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets or unsets an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const std::string& name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// The file's lines without their line ends (none when it is missing).
std::vector<std::string> read_lines(const std::string& path);

}  // namespace nb::test
