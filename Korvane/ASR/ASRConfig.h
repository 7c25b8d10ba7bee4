#pragma once

#include "Korvane/ASR/TdtConfig.h"

#include <cstdint>
#include <optional>

namespace korvane {

// The settings of one recognizer, read once when it is made.
struct ASRConfig {
    // Hz of the recognizer's input: the file-length estimate, the disk-backed
    // source and the 0.3 s minimum use it.
    std::int64_t sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaultConfig();
    // Expected width of one encoder frame vector.
    std::int64_t encoderHiddenSize = 1024;
    // Recognizers decoding windows of long audio at once; at least 1.
    std::int64_t parallelChunkConcurrency = 4;
    // Lets a long file be read from a disk-backed sample source.
    bool streamingEnabled = true;
    // Samples at `sampleRate` above which a file goes disk-backed.
    std::int64_t streamingThreshold = 480000;
    // Forces the mel context of long-audio windows on or off.
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    // Shortest seam gap, in seconds, that repair considers; at least 0.5.
    double seamGapRepairMinGapSeconds = 0.5;
    bool seamTimingRealignment = true;

    // Every field at its default.
    ASRConfig() = default;
    // Stores the values as given except two: a concurrency below 2 becomes
    // 1, and a minimum gap below 0.5 (or NaN) becomes 0.5.
    ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
              std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
              std::optional<bool> melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
              double seamGapRepairMinGapSeconds, bool seamTimingRealignment);

    // The override when present, else true.
    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    // One shared record with every default, made on first use. (The name
    // `default` is taken by C++.)
    static const ASRConfig& defaultConfig();

    bool operator==(const ASRConfig&) const = default;
};

} // namespace korvane
