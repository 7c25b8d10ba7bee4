#pragma once

#include <string>
#include <string_view>

namespace platform::coreml {

// How many threads one kernel may use. There is one setting per process,
// because libtorch keeps one pool of intra-op threads; OpenBLAS's own pool
// is given the same size. Without a setting it is the value of
// VELMORA_INTRA_OP_THREADS when that is a positive number, otherwise the
// machine's core count.
//
// libgomp reads its wait policy once, at start-up: after each kernel its
// threads spin for about 3 ms by default, and sleep at once with
// OMP_WAIT_POLICY=PASSIVE. Neither suits a recognizer of many short
// kernels on a desktop: long spins take cores from the user's programs,
// while waking sleeping threads costs more than most kernels take, so
// passive threads make every kernel slower than one thread. A short spin
// (GOMP_SPINCOUNT) keeps the threads of one prediction together and lets
// them sleep between predictions. OpenBLAS built on pthreads keeps a second
// pool whose threads yield-spin beside OpenMP's; its OpenMP build shares
// libgomp's threads instead.
struct IntraOpThreads {
    static constexpr std::string_view environmentVariable = "VELMORA_INTRA_OP_THREADS";
};

// Cores no other runnable task is using right now (at least 1): the core
// count less the tasks the kernel counts as running, this one aside.
int freeCoreCount();

// The kernel threads a program that runs models takes when nothing says
// otherwise: the free cores less a quarter of the machine's cores (at least
// one core less), and at least one thread. The count of running tasks is a
// moment's: the desktop's own tasks, the application's audio and interface
// threads and the host's other guests wake up while a recording is
// transcribed, and each takes a core from a team of spinning threads that
// fills every free one, stalling the team at its next barrier. Beside 8
// spinning processes on a 15-core machine a thread per free core (7) was
// several times slower than one thread in most runs, and 14 threads on the
// idle machine were slower still; four and twelve were not.
int defaultKernelThreadCount();
// The same for `freeCores` of `cores`.
int kernelThreadsLeavingHeadroom(int freeCores, int cores);

// For the main() of a program that runs models, before anything else: sets
// what ThreadPolicy asks for that the environment lacks (the short spin; the
// OpenMP build of OpenBLAS first on the library path when the loaded
// OpenBLAS is the pthreads build). If anything changed, starts the program
// again in the same process (same id, same open files) so that the loader
// and libgomp read it; returns only when nothing was to change or the
// restart failed. A parent that starts the program with
// ThreadPolicy::childEnvironment() leaves nothing to change.
void restartWithThreadPolicy(char** argv);

// Whether `sharers` predictions that a caller could run side by side, each
// on a thread of its own (windows of a long recording), run faster one after
// another on the caller's thread: true when this thread's kernels have more
// threads than the sharers, so that side by side each would start a team.
// Every thread that starts kernels keeps an OpenMP team of its own; once the
// teams outnumber the cores, libgomp stops spinning and each kernel waits
// for its threads to wake, which made an encoder pass on a thread of its own
// three times slower than on the caller's thread. When each sharer's part
// of the setting is one thread there are no teams: side by side, no kernel
// waits at a barrier for a thread the machine's other programs hold up,
// which a team beside them does again and again.
bool predictionsRunBestOnTheCallersThread(int sharers);

// For a thread that runs predictions while `sharers - 1` other threads do
// the same: the kernels this thread starts use its share of the setting
// (at least one thread), so that the threads together do not outnumber the
// cores. Other threads keep the whole setting.
void limitThisThreadToShare(int sharers);

int intraOpThreadCount();
// A count of 0 or less returns to the default.
void setIntraOpThreadCount(int count);
// Applies the setting before the first model runs; later calls do nothing.
void applyIntraOpThreadSetting();

} // namespace platform::coreml
