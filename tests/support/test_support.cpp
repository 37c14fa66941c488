/*
 * Gives a test a folder and environment settings that a destructor undoes, even when the test ends
 * early, and whole-file helpers in which read_lines builds on read_file.
 */
#include "support/test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/files.h"

namespace nb::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nimbrel-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs the string's own buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

EnvGuard::EnvGuard(const std::string& name, std::optional<std::string> value) : name_(name) {
    // Copied before setenv can overwrite the text; an empty old_ makes the destructor unset the
    // name.
    if (const char* v = std::getenv(name.c_str())) old_ = v;
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}

EnvGuard::~EnvGuard() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

std::string read_file(const std::string& path) {
    // An unreadable file comes back as "", just like an empty one.
    auto bytes = read_whole_file(path);
    return bytes ? std::move(*bytes) : std::string();
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace nb::test
