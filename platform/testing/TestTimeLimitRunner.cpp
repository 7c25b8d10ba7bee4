// Runs a test that is no GoogleTest program (a script, a `cmake -P` check, a
// program of the build) under the test time limit, as the main of a test
// program runs its cases:
//
//   test_time_limit_runner NAME PROGRAM [ARGUMENTS...]
//
// PROGRAM runs as a child of this one, which ends with its status (128 and
// the signal's number for one a signal ended). Past VELMORA_TEST_TIME_LIMIT
// the watcher (TestTimeLimit.h) prints that NAME still runs and the stacks
// of this program, of PROGRAM and of all they started, and kills them,
// before CTest's own TIMEOUT would end the test without a word.

#include "platform/testing/TestTimeLimit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 64;
    }
    platform::testing::watchTimeLimitOf(argv[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", argv[1], std::strerror(errno));
        return 71;
    }
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::fprintf(stderr, "%s: %s: %s\n", argv[1], argv[2], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 71;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
