#include "language-worker/LanguageWorkerParentWatchdog.h"

#include "platform/foundation/PosixError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace velmora::langworker {

LanguageWorkerParentWatchdog::LanguageWorkerParentWatchdog(ipc::ParakeetProcessIdentity parentIdentity,
                                                           std::filesystem::path sessionURL)
    : state_(std::make_unique<State>()) {
    state_->parentIdentity = parentIdentity;
    state_->sessionURL = std::move(sessionURL);
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake < 0) throw platform::foundation::PosixError::fromErrno();
}

LanguageWorkerParentWatchdog::~LanguageWorkerParentWatchdog() {
    stop();
    ::close(state_->wake);
}

void LanguageWorkerParentWatchdog::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([state = state_.get()] { watch(*state); });
}

void LanguageWorkerParentWatchdog::stop() {
    {
        std::lock_guard guard(state_->lock);
        state_->isStopped = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(state_->wake, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

bool LanguageWorkerParentWatchdog::parentIsGone(const State& state) {
    // Only error and hang-up: the custom-words loop reads the job lines.
    pollfd watched[] = {{STDIN_FILENO, POLLERR | POLLHUP, 0}, {state.wake, POLLIN, 0}};
    const int ready = ::poll(watched, 2, pollMilliseconds);
    if (ready > 0 && (watched[1].revents & POLLIN) != 0) return false;
    if (ready > 0 && (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    if (::getppid() != state.parentIdentity.processID) return true;
    return !state.parentIdentity.isCurrent();
}

void LanguageWorkerParentWatchdog::watch(State& state) {
    for (;;) {
        {
            std::lock_guard guard(state.lock);
            if (state.isStopped) return;
        }
        if (parentIsGone(state)) {
            std::error_code ignored;
            std::filesystem::remove_all(state.sessionURL, ignored);
            // No clean-up of the rest of the process: the main thread may be
            // in the middle of a decode or a file write.
            ::_exit(0);
        }
    }
}

} // namespace velmora::langworker
