#pragma once

#include "worker-protocol/ParakeetProcessIdentity.h"
#include "worker-protocol/ParentWatchdog.h"

#include <filesystem>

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
    // Stops the watch loop.
    ~LanguageWorkerParentWatchdog();
    LanguageWorkerParentWatchdog(const LanguageWorkerParentWatchdog&) = delete;
    LanguageWorkerParentWatchdog& operator=(const LanguageWorkerParentWatchdog&) = delete;

    // Starts the watch loop on a thread of its own and returns at once.
    void start();
    // Wakes the loop and waits for it to end, so that no look at the parent
    // runs on while the process exits.
    void stop();

private:
    ipc::ParentWatchdog watchdog_;
};

} // namespace velmora::langworker
