/*
 * Hands the shared watchdog the session folder, the poll interval and removeSessionAndExit as the
 * action for a lost parent; starting and stopping are passed straight through.
 */
#include "VelmoraParakeetWorker/ParentDeathWatchdog.h"

#include "VelmoraParakeetWorker/FileSystemSupport.h"

#include <unistd.h>

#include <mutex>

namespace velmora::worker {

ParentDeathWatchdog::ParentDeathWatchdog(ipc::ParakeetProcessIdentity parentIdentity, std::filesystem::path sessionURL)
    : watchdog_(parentIdentity, std::move(sessionURL), pollMilliseconds, removeSessionAndExit) {}

ParentDeathWatchdog::~ParentDeathWatchdog() = default;

void ParentDeathWatchdog::start() {
    watchdog_.start();
}

void ParentDeathWatchdog::stop() {
    watchdog_.stop();
}

// Leaves through _exit, so destructors of static objects and atexit handlers do not run.
void ParentDeathWatchdog::removeSessionAndExit(const std::filesystem::path& sessionURL) {
    static std::mutex ending;
    // Never released: the process ends while it is held.
    ending.lock();
    FileSystemSupport::removeItemQuietly(sessionURL);
    ::_exit(0);
}

} // namespace velmora::worker
