#pragma once

#include "worker-protocol/ParakeetProcessIdentity.h"

#include <filesystem>
#include <functional>
#include <thread>

namespace velmora::ipc {

// Watches, on a thread of its own, for the end of the application that
// started a worker: its standard input hangs up, or its parent is no longer
// the process `parentIdentity` names. Then it hands the session folder to
// `onGone`, which is to end the process at once.
class ParentWatchdog {
public:
    using OnGone = std::function<void(const std::filesystem::path& sessionFolder)>;

    // Looks at the parent every `pollMilliseconds`; a hang-up of standard
    // input ends the wait at once.
    ParentWatchdog(ParakeetProcessIdentity parentIdentity, std::filesystem::path sessionFolder, int pollMilliseconds,
                   OnGone onGone);
    // Stops the watch loop.
    ~ParentWatchdog();
    ParentWatchdog(const ParentWatchdog&) = delete;
    ParentWatchdog& operator=(const ParentWatchdog&) = delete;

    // Starts the watch loop and returns at once; a second start does nothing.
    void start();
    // Wakes the loop and waits for it to end; nothing the loop would do
    // follows, whatever happens to the parent afterwards.
    void stop();

    const ParakeetProcessIdentity& parentIdentity() const { return parentIdentity_; }
    const std::filesystem::path& sessionFolder() const { return sessionFolder_; }

private:
    void watch();

    ParakeetProcessIdentity parentIdentity_;
    std::filesystem::path sessionFolder_;
    int pollMilliseconds_;
    OnGone onGone_;
    // Readable from the stop on, and never read: every later round of the
    // loop sees it at once and ends.
    int wake_ = -1;
    std::thread thread_;
};

} // namespace velmora::ipc
