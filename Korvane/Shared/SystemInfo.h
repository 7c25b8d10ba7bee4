#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

class AppLogger;

// What the host is, for the one line every model loader logs.
struct SystemInfo {
    // "Linux <release>, arch=<build architecture>, chip=<processor>,
    // cores=<online>/<configured>, mem=<memory>, rosetta=false". No
    // instruction translation is detected on Linux, so rosetta stays false.
    static std::string summary();

    // The architecture this program was built for.
    static constexpr bool isAppleSilicon =
#if defined(__aarch64__)
        true;
#else
        false;
#endif
    static constexpr bool isIntelMac =
#if defined(__x86_64__)
        true;
#else
        false;
#endif

    // The kernel keeps no separate footprint ledger, so the footprint
    // readings are the resident ones.
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();
    static std::optional<std::uint64_t> currentPhysicalFootprintBytes();
    static std::optional<std::uint64_t> peakPhysicalFootprintBytes();

    // Logs the host line through the logger unless some logger already has
    // in this process.
    static void logOnce(const AppLogger& logger);
};

} // namespace korvane
