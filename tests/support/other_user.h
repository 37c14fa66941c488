#pragma once
// A run of the program as another user than the one who made some of its
// files (a run under sudo before, say). Root passes every permission check,
// so where the tests run as root the run is a child process that becomes
// "nobody" after the folder it works in is handed to it; the files made
// before stay root's. Run as anyone else, the child stays that user, and a
// file made "for its owner alone" is kept from it by mode 000 instead.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nb::test {

inline constexpr uid_t kNobody = 65534;

inline bool tests_run_as_root() { return ::geteuid() == 0; }

// The mode that keeps a file from every user but its owner, as seen by the
// child of run_as_other_user.
inline mode_t mode_for_owner_alone() { return tests_run_as_root() ? 0600 : 0000; }

// Hands `folder` (and everything in it, but the entries named in
// `keep_owner`) to the other user and lets that user through the folders
// above; nothing to do where the tests do not run as root.
inline void hand_to_other_user(const std::string& folder, const std::vector<std::string>& keep_owner = {}) {
    namespace fs = std::filesystem;
    if (!tests_run_as_root()) return;
    for (fs::path up = fs::path(folder).parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
        struct stat st {};
        if (::stat(up.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) ::chmod(up.c_str(), st.st_mode | 0001);
    }
    auto hand_over = [&](const fs::path& p) {
        for (const std::string& kept : keep_owner) {
            if (p == fs::path(kept)) return;
        }
        EXPECT_EQ(::lchown(p.c_str(), kNobody, kNobody), 0) << p;
    };
    hand_over(folder);
    for (const auto& e : fs::recursive_directory_iterator(folder)) hand_over(e.path());
}

// In a child process: becomes the other user (where the tests run as root).
// False when it could not.
inline bool become_other_user() {
    return !tests_run_as_root() || (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                                    ::setresuid(kNobody, kNobody, kNobody) == 0);
}

// Runs `body` in a child process as the other user, after handing `folder`
// to that user (see hand_to_other_user). What `body` returns comes back; ""
// when the child could not become that user.
inline std::string run_as_other_user(const std::string& folder, const std::vector<std::string>& keep_owner,
                                     const std::function<std::string()>& body) {
    hand_to_other_user(folder, keep_owner);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (!become_other_user()) ::_exit(1);
        const std::string said = body();
        std::size_t written = 0;
        while (written < said.size()) {
            const ssize_t n = ::write(fds[1], said.data() + written, said.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become another user";
    return out;
}

}  // namespace nb::test
