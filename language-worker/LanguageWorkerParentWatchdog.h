#pragma once

#include "worker-protocol/ParakeetProcessIdentity.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace velmora::langworker {

// Ends the language worker as soon as the application that started it is
// gone: its standard input hangs up, or its parent is no longer the process
// the request (or start record) names. The session folder is then removed
// and the process exits with 0 at once, whatever the main thread is doing.
class LanguageWorkerParentWatchdog {
public:
    // Between two looks at the parent; a hang-up ends the wait at once.
    static constexpr int pollMilliseconds = 100;

    LanguageWorkerParentWatchdog(ipc::ParakeetProcessIdentity parentIdentity, std::filesystem::path sessionURL);

    // Starts the watch loop on a detached thread and returns at once.
    void start();
    // The loop ends the next time it looks at the flag.
    void stop();

private:
    // Shared with the thread, which outlives this object when the main
    // thread returns first.
    struct State {
        ipc::ParakeetProcessIdentity parentIdentity;
        std::filesystem::path sessionURL;
        std::mutex lock;
        bool isStopped = false;
    };

    static void watch(const std::shared_ptr<State>& state);
    static bool parentIsGone(const State& state);

    std::shared_ptr<State> state_;
};

} // namespace velmora::langworker
