#include "worker-protocol/ParentWatchdog.h"

#include "platform/foundation/PosixError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace velmora::ipc {

ParentWatchdog::ParentWatchdog(ParakeetProcessIdentity parentIdentity, std::filesystem::path sessionFolder,
                               int pollMilliseconds, OnGone onGone)
    : parentIdentity_(std::move(parentIdentity)), sessionFolder_(std::move(sessionFolder)),
      pollMilliseconds_(pollMilliseconds), onGone_(std::move(onGone)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw platform::foundation::PosixError::fromErrno();
}

ParentWatchdog::~ParentWatchdog() {
    stop();
    ::close(wake_);
}

void ParentWatchdog::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { watch(); });
}

void ParentWatchdog::stop() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void ParentWatchdog::watch() {
    for (;;) {
        // Only error and hang-up of the input matter: the worker's own loop
        // reads its lines.
        pollfd watched[] = {{STDIN_FILENO, POLLERR | POLLHUP, 0}, {wake_, POLLIN, 0}};
        const int ready = ::poll(watched, 2, pollMilliseconds_);
        // The stop goes before a hang-up seen in the same round.
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) return;
        const bool hungUp = ready > 0 && (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        if (hungUp || ::getppid() != parentIdentity_.processID || !parentIdentity_.isCurrent()) {
            // No clean-up of the main thread's work: it may be mid-write.
            onGone_(sessionFolder_);
            return;
        }
    }
}

} // namespace velmora::ipc
