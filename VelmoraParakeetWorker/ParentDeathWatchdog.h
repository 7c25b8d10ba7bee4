#pragma once

#include "worker-protocol/ParakeetProcessIdentity.h"
#include "worker-protocol/ParentWatchdog.h"

#include <filesystem>

namespace velmora::worker {

// Ends the worker as soon as the application that started it is gone: its
// standard input hangs up, or its parent is no longer the process the
// bootstrap named. It then deletes the session folder and exits with 0 at
// once, so no orphan keeps a model loaded or a session folder behind.
class ParentDeathWatchdog {
public:
    // Between two looks at the parent; a closed standard input is seen at once.
    static constexpr int pollMilliseconds = 250;

    ParentDeathWatchdog(ipc::ParakeetProcessIdentity parentIdentity, std::filesystem::path sessionURL);
    // Stops the watch loop.
    ~ParentDeathWatchdog();
    ParentDeathWatchdog(const ParentDeathWatchdog&) = delete;
    ParentDeathWatchdog& operator=(const ParentDeathWatchdog&) = delete;

    // Starts the watch loop on a thread of its own.
    void start();
    // Wakes the loop and waits for it to end; the process goes on, and
    // nothing the loop would do (a removal of the session) follows.
    void stop();

    // Deletes the session folder with everything in it (failures ignored)
    // and ends the process with 0. The watchdog and the end of standard
    // input may both get here at once; the first one does it and the other
    // waits for the process to end, so no removal is cut short.
    [[noreturn]] static void removeSessionAndExit(const std::filesystem::path& sessionURL);

    const ipc::ParakeetProcessIdentity& parentIdentity() const { return watchdog_.parentIdentity(); }
    const std::filesystem::path& sessionURL() const { return watchdog_.sessionFolder(); }

private:
    ipc::ParentWatchdog watchdog_;
};

} // namespace velmora::worker
