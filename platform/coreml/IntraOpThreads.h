#pragma once

#include <string_view>

namespace platform::coreml {

// How many threads one kernel may use. There is one setting per process,
// because libtorch keeps one pool of intra-op threads; OpenBLAS's own pool
// is given the same size. Without a setting it is the value of
// VELMORA_INTRA_OP_THREADS when that is a positive number, otherwise the
// machine's core count.
//
// The two pools take turns: OpenMP's threads run the elementwise kernels,
// OpenBLAS's threads the matrix products. OpenMP's threads spin for a while
// after each kernel unless the process starts with OMP_WAIT_POLICY=PASSIVE,
// which libgomp reads once at start-up (nothing can change it later). A
// process that runs models should therefore be started with it.
struct IntraOpThreads {
    static constexpr std::string_view environmentVariable = "VELMORA_INTRA_OP_THREADS";

    // Environment entries for a process that will run models.
    static constexpr std::string_view waitPolicyVariable = "OMP_WAIT_POLICY";
    static constexpr std::string_view waitPolicyValue = "PASSIVE";
};

// Cores no other runnable task is using right now (at least 1): the core
// count less the tasks the kernel counts as running, this one aside.
int freeCoreCount();

// For the main() of a program that runs models, before anything else: when
// OMP_WAIT_POLICY is not set, sets it to PASSIVE and starts the program again
// in the same process (same id, same open files) so that libgomp reads it;
// returns only when it is set already or the restart failed. Spinning
// OpenMP threads beside a busy desktop would otherwise cost more time than
// the threads gain.
void restartWithPassiveWaitPolicy(char** argv);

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
