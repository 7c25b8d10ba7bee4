#include "language-worker/LanguageWorkerParentWatchdog.h"

#include <poll.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace velmora::langworker {

LanguageWorkerParentWatchdog::LanguageWorkerParentWatchdog(ipc::ParakeetProcessIdentity parentIdentity,
                                                           std::filesystem::path sessionURL)
    : state_(std::make_shared<State>()) {
    state_->parentIdentity = parentIdentity;
    state_->sessionURL = std::move(sessionURL);
}

void LanguageWorkerParentWatchdog::start() {
    std::thread([state = state_] { watch(state); }).detach();
}

void LanguageWorkerParentWatchdog::stop() {
    std::lock_guard guard(state_->lock);
    state_->isStopped = true;
}

bool LanguageWorkerParentWatchdog::parentIsGone(const State& state) {
    // Only error and hang-up: the custom-words loop reads the job lines.
    pollfd input{STDIN_FILENO, POLLERR | POLLHUP, 0};
    const int ready = ::poll(&input, 1, pollMilliseconds);
    if (ready > 0 && (input.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    if (::getppid() != state.parentIdentity.processID) return true;
    return !state.parentIdentity.isCurrent();
}

void LanguageWorkerParentWatchdog::watch(const std::shared_ptr<State>& state) {
    for (;;) {
        {
            std::lock_guard guard(state->lock);
            if (state->isStopped) return;
        }
        if (parentIsGone(*state)) {
            std::error_code ignored;
            std::filesystem::remove_all(state->sessionURL, ignored);
            // No clean-up of the rest of the process: the main thread may be
            // in the middle of a decode or a file write.
            ::_exit(0);
        }
    }
}

} // namespace velmora::langworker
