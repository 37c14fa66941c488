#pragma once
// A small file system of a test's own: a tmpfs mounted in a child process,
// in a mount namespace of that child's, so the mount ends with it and no
// other test sees it. Header-only.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "base/os_error.h"

namespace nb::test {

// What the child said, and whether it could mount the file system at all
// (where it could not, a test skips: not every machine lets it).
struct SmallFileSystemRun {
    bool mounted = false;
    bool ended = false;  // the child ran `body` to its end
    std::string said;
};

using SmallFileSystemBody = std::function<void(const std::function<void(const std::string&)>& say)>;

// Mounts a tmpfs with `options` (as tmpfs takes them: "size=1m,nr_inodes=64")
// at `folder` in a child process, and runs `body` there; `body` tells the
// test what it found through the function it is given.
inline SmallFileSystemRun run_on_file_system_with(const std::string& folder, const std::string& options,
                                                  const SmallFileSystemBody& body) {
    SmallFileSystemRun run;
    int fds[2];
    if (::pipe(fds) != 0) {
        run.said = "no pipe: " + os_error_text(errno);
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        run.said = "no child: " + os_error_text(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    if (child == 0) {
        ::close(fds[0]);
        auto say = [&](const std::string& text) { (void)!::write(fds[1], text.data(), text.size()); };
        bool mounted = ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
        mounted = mounted && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  ::mount("nb-small", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted) {
            say("no mount: " + os_error_text(errno));
            ::_exit(3);
        }
        body(say);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.said.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return run;
    run.mounted = !(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    run.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The same with a tmpfs of `size` ("64k", "1m").
inline SmallFileSystemRun run_on_small_file_system(const std::string& folder, const std::string& size,
                                                   const SmallFileSystemBody& body) {
    return run_on_file_system_with(folder, "size=" + size, body);
}

}  // namespace nb::test
