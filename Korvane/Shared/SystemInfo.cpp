/*
 * Describes the host in one line of text and reads the process's memory use. Each call queries the
 * platform afresh; a failed memory query gives an empty result, while the host line puts fallback
 * text in place of what is unknown. logOnce() leaves the once-per-process rule to the shared
 * reporter, which calls back into summary().
 */
#include "Korvane/Shared/SystemInfo.h"

#include "Korvane/Shared/SystemInfoReporter.h"
#include "platform/foundation/HostInfo.h"
#include "platform/foundation/ProcessMemoryUsage.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

// Fixed by the compile target, not the processor: a 32-bit x86 build reports i386 even on a 64-bit
// machine.
constexpr const char* buildArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

} // namespace

std::string SystemInfo::summary() {
    using namespace platform::foundation;
    const std::optional<std::string> chip = processorName();
    // No instruction translation is detected here, so the last piece is fixed.
    return operatingSystemVersion().value_or("Linux") + ", arch=" + buildArchitecture() +
           ", chip=" + (chip ? platform::unicode::repairedUtf8(*chip) : std::string("UnknownChip")) +
           ", cores=" + std::to_string(activeProcessorCount()) + "/" + std::to_string(processorCount()) +
           ", mem=" + formatMemoryByteCount(physicalMemoryBytes().value_or(0)) + ", rosetta=false";
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() {
    auto usage = platform::foundation::queryProcessMemoryUsage();
    if (!usage) return std::nullopt;
    return usage->residentBytes;
}

// Current and peak values come from separate queries, so two calls in a row do not describe the
// same instant.
std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() {
    auto usage = platform::foundation::queryProcessMemoryUsage();
    if (!usage) return std::nullopt;
    return usage->peakResidentBytes;
}

std::optional<std::uint64_t> SystemInfo::currentPhysicalFootprintBytes() {
    return currentResidentMemoryBytes();
}

std::optional<std::uint64_t> SystemInfo::peakPhysicalFootprintBytes() {
    return peakResidentMemoryBytes();
}

void SystemInfo::logOnce(const AppLogger& logger) {
    SystemInfoReporter::shared().logIfNeeded(logger);
}

} // namespace korvane
