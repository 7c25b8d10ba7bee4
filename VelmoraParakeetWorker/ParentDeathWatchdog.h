#pragma once

#include "worker-protocol/ParakeetProcessIdentity.h"

#include <filesystem>
#include <memory>
#include <mutex>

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

    // Starts the watch loop on a detached thread of its own.
    void start();
    // The loop ends at its next round; the process goes on.
    void stop();

    // Deletes the session folder with everything in it (failures ignored)
    // and ends the process with 0. The watchdog and the end of standard
    // input may both get here at once; the first one does it and the other
    // waits for the process to end, so no removal is cut short.
    [[noreturn]] static void removeSessionAndExit(const std::filesystem::path& sessionURL);

    const ipc::ParakeetProcessIdentity& parentIdentity() const { return state_->parentIdentity; }
    const std::filesystem::path& sessionURL() const { return state_->sessionURL; }

private:
    // Shared with the thread, which may outlive this object.
    struct State {
        ipc::ParakeetProcessIdentity parentIdentity;
        std::filesystem::path sessionURL;
        std::mutex lock;
        bool stopped = false;
    };

    static void watch(const std::shared_ptr<State>& state);
    static bool parentIsGone(const State& state);

    std::shared_ptr<State> state_;
};

} // namespace velmora::worker
