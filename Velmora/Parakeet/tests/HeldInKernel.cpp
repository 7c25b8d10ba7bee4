// A program held in the kernel, as one whose drive answers nothing: its
// only thread waits uninterruptibly (state D) for as many seconds as its
// argument says, doing no input or output meanwhile, then ends. The wait is
// the kernel's own for a child that shares its memory (a vfork) and sleeps;
// the child ends with it, however it is ended.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

long heldSeconds = 0;
alignas(16) char childStack[64 * 1024];

int sleepInTheChild(void*) {
    // Goes with the held program, whoever ends it: a worker killed before
    // its hello is signalled alone, not with its group.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 0;
    timespec pause{heldSeconds, 0};
    ::syscall(SYS_nanosleep, &pause, nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    heldSeconds = argc > 1 ? std::atol(argv[1]) : 60;
    if (::clone(sleepInTheChild, childStack + sizeof childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr) < 0) {
        return 1;
    }
    return 0;
}
