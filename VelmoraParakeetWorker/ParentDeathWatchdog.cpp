#include "VelmoraParakeetWorker/ParentDeathWatchdog.h"

#include "VelmoraParakeetWorker/FileSystemSupport.h"

#include "platform/foundation/PosixError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace velmora::worker {

ParentDeathWatchdog::ParentDeathWatchdog(ipc::ParakeetProcessIdentity parentIdentity, std::filesystem::path sessionURL)
    : state_(std::make_unique<State>()) {
    state_->parentIdentity = parentIdentity;
    state_->sessionURL = std::move(sessionURL);
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake < 0) throw platform::foundation::PosixError::fromErrno();
}

ParentDeathWatchdog::~ParentDeathWatchdog() {
    stop();
    ::close(state_->wake);
}

void ParentDeathWatchdog::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([state = state_.get()] { watch(*state); });
}

void ParentDeathWatchdog::stop() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopped = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(state_->wake, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

bool ParentDeathWatchdog::parentIsGone(const State& state) {
    // Only error and hang-up matter: the request loop reads the lines.
    pollfd watched[] = {{STDIN_FILENO, POLLERR | POLLHUP, 0}, {state.wake, POLLIN, 0}};
    const int ready = ::poll(watched, 2, pollMilliseconds);
    if (ready > 0 && (watched[1].revents & POLLIN) != 0) return false;
    if (ready > 0 && (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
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

void ParentDeathWatchdog::watch(State& state) {
    for (;;) {
        {
            std::lock_guard guard(state.lock);
            if (state.stopped) return;
        }
        // No clean-up of the main thread's work: it may be mid-write.
        if (parentIsGone(state)) removeSessionAndExit(state.sessionURL);
    }
}

} // namespace velmora::worker
