#pragma once

// Runs a piece of a test in a child process as an unprivileged user, so that permission checks are
// the kernel's real ones also when the suite runs as root (root passes every permission check).

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace memsift::testing_support {

// The user a permission test runs as: "nobody" when the suite runs as root, else the user itself.
struct TestUser {
    uid_t uid;
    gid_t gid;
    bool droppedFromRoot;  // whether the suite is root and the child gives that up
};

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

inline TestUser UnprivilegedUser() {
    if (geteuid() == 0) return {kNobody, kNogroup, true};
    return {geteuid(), getegid(), false};
}

// The child's exit status when it could not become the test user.
inline constexpr int kCouldNotDrop = 99;

// Runs body in a forked child as user (after an optional file size limit, which makes writes past
// it fail with EFBIG as a full disk would) and returns body's result, kCouldNotDrop when the child
// could not drop to the user, or -1 when it died.
inline int RunAsUser(const TestUser& user, const std::function<int()>& body,
                     std::optional<rlim_t> fileSizeLimit = std::nullopt) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (user.droppedFromRoot &&
            (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
             setresuid(user.uid, user.uid, user.uid) != 0)) {
            _exit(kCouldNotDrop);
        }
        if (fileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*fileSizeLimit, *fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace memsift::testing_support
