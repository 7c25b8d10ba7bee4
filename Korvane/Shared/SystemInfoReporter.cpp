/*
 * Logs the host line through the first logger that asks and then stays silent, using one shared
 * instance with a mutex-guarded flag.
 */
#include "Korvane/Shared/SystemInfoReporter.h"

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/SystemInfo.h"

namespace korvane {

SystemInfoReporter& SystemInfoReporter::shared() {
    static SystemInfoReporter reporter;
    return reporter;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    std::lock_guard guard(lock_);
    if (didLog_) return;
    // Set before logging, so an exception while building or writing the line does not lead to a
    // second attempt.
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary());
}

} // namespace korvane
