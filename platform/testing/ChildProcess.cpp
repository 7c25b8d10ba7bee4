#include "platform/testing/ChildProcess.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform::testing {

int runInChild(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) ::_exit(body());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runAsUnprivilegedUser(const std::function<int()>& body) {
    return runInChild([&] {
        constexpr gid_t nobodyGroup = 65534;
        constexpr uid_t nobodyUser = 65534;
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobodyUser) != 0) return 125;
        }
        return body();
    });
}

} // namespace platform::testing
