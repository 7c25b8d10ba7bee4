#include "VelmoraParakeetWorker/ParentDeathWatchdog.h"

#include "VelmoraParakeetWorker/FileSystemSupport.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

namespace velmora::worker {

ParentDeathWatchdog::ParentDeathWatchdog(ipc::ParakeetProcessIdentity parentIdentity, std::filesystem::path sessionURL)
    : state_(std::make_shared<State>()) {
    state_->parentIdentity = parentIdentity;
    state_->sessionURL = std::move(sessionURL);
}

void ParentDeathWatchdog::start() {
    std::thread([state = state_] { watch(state); }).detach();
}

void ParentDeathWatchdog::stop() {
    std::lock_guard guard(state_->lock);
    state_->stopped = true;
}

bool ParentDeathWatchdog::parentIsGone(const State& state) {
    // Only error and hang-up matter: the request loop reads the lines.
    pollfd input{STDIN_FILENO, POLLERR | POLLHUP, 0};
    const int ready = ::poll(&input, 1, pollMilliseconds);
    if (ready > 0 && (input.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    if (::getppid() != state.parentIdentity.processID) return true;
    return !state.parentIdentity.isCurrent();
}

void ParentDeathWatchdog::removeSessionAndExit(const std::filesystem::path& sessionURL) {
    static std::mutex ending;
    // Never released: the process ends while it is held.
    ending.lock();
    FileSystemSupport::removeItemQuietly(sessionURL);
    ::_exit(0);
}

void ParentDeathWatchdog::watch(const std::shared_ptr<State>& state) {
    for (;;) {
        {
            std::lock_guard guard(state->lock);
            if (state->stopped) return;
        }
        // No clean-up of the main thread's work: it may be mid-write.
        if (parentIsGone(*state)) removeSessionAndExit(state->sessionURL);
    }
}

} // namespace velmora::worker
