/*
 * Finds the user's home directory from the environment first, then the password database, with "/"
 * as the last resort, and joins two path parts.
 */
#include "platform/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace nb::platform {

std::string home_dir() {
    if (const char* v = std::getenv("USERPROFILE")) return v;
    if (const char* v = std::getenv("HOME")) return v;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

std::string join_path(std::string_view base, std::string_view component) {
    // An absolute component replaces the base; "/a" with "b" gives "/a/b", and an empty component
    // leaves "/a/".
    if (base.empty() || (!component.empty() && component.front() == '/')) return std::string(component);
    std::string out(base);
    if (out.back() != '/') out.push_back('/');
    out.append(component);
    return out;
}

}  // namespace nb::platform
