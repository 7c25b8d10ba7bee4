#include "language-worker/LanguageWorkerParentWatchdog.h"

#include <unistd.h>

#include <system_error>

namespace velmora::langworker {

namespace {

void removeSessionAndExit(const std::filesystem::path& sessionURL) {
    std::error_code ignored;
    std::filesystem::remove_all(sessionURL, ignored);
    // No clean-up of the rest of the process: the main thread may be in the
    // middle of a decode or a file write.
    ::_exit(0);
}

} // namespace

LanguageWorkerParentWatchdog::LanguageWorkerParentWatchdog(ipc::ParakeetProcessIdentity parentIdentity,
                                                           std::filesystem::path sessionURL)
    : watchdog_(parentIdentity, std::move(sessionURL), pollMilliseconds, removeSessionAndExit) {}

LanguageWorkerParentWatchdog::~LanguageWorkerParentWatchdog() = default;

void LanguageWorkerParentWatchdog::start() {
    watchdog_.start();
}

void LanguageWorkerParentWatchdog::stop() {
    watchdog_.stop();
}

} // namespace velmora::langworker
