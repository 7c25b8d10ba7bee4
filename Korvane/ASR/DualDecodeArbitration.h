#pragma once

#include "Korvane/ASR/DecodedToken.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// How the dual-decode road of long audio picks its window grid: the first
// few windows after window 0 (the probe) are decoded along three plans of
// window starts, A (starts at quiet boundaries), B (the same with a short
// warm-up prefix where speech sits right at a start) and C (the regular
// grid), and their token counts, mean confidences and the agreement of C
// with A decide which plan decodes the rest of the recording.
//
// Ratios, means and the agreement are single-precision floats computed
// exactly as written here: the thresholds are compared at their edges.
struct DualDecodeArbitration {
    static constexpr std::int64_t probeWindowLimit = 3;
    // Warm-up of plan B windows, in encoder frames (8960 samples).
    static constexpr std::int64_t warmupPrefixFrames = 7;
    static constexpr float minWarmupTokenRatio = 0.6f;
    static constexpr float maxWarmupTokenRatio = 0.9f;
    static constexpr float confidenceMargin = 0.001f;
    static constexpr float minRegularTokenRatio = 1.15f;
    static constexpr float minRegularAgreement = 0.75f;
    static constexpr float confidenceTolerance = 0.03f;

    enum class Choice { a, b, c };

    // One decode (A, B or C) over the probe windows: each window's tokens,
    // the token count and the sum of their confidences, added in order.
    struct ProbeTally {
        std::vector<std::vector<DecodedToken>> windows;
        std::int64_t count = 0;
        float confidenceSum = 0;

        void add(std::vector<DecodedToken> tokens);
        // The sum over the count; minus infinity without tokens.
        float meanConfidence() const;
    };

    struct ProbeStatistics {
        std::int64_t countA = 0;
        std::int64_t countB = 0;
        std::int64_t countC = 0;
        float meanA = 0;
        float meanB = 0;
        float meanC = 0;
        float ratioB = 1;
        float ratioC = 1;
        float agreement = 1;

        bool operator==(const ProbeStatistics&) const = default;
    };

    // Half the overlap in encoder frames, both steps truncated (12 for 2 s).
    static std::int64_t agreementToleranceFrames(double overlapSeconds);

    // The share of A's tokens for which C's decode of the same window holds
    // a token of the same id within `toleranceFrames`; one C token may
    // match several A tokens. The tallies must cover the same windows.
    static std::int64_t matchedTokenCount(const ProbeTally& a, const ProbeTally& c, std::int64_t toleranceFrames);

    // Ratios and agreement are 1 when A decoded nothing.
    static ProbeStatistics statistics(const ProbeTally& a, const ProbeTally& b, const ProbeTally& c,
                                      std::int64_t toleranceFrames);

    // C when it found clearly more tokens that agree with A at a similar
    // confidence; else B when the warm-up dropped a moderate share of tokens
    // but raised the confidence; else A. A comparison with NaN is false, so
    // NaN never selects B or C.
    static Choice choose(const ProbeStatistics& statistics);

    static char letter(Choice choice);

    // "[dual-decode probe] A=(n=…, conf=…) B=(…) C=(…) B/A=… C/A=… C-agree=… -> X"
    // with floats in their shortest form ("1.0", "-inf").
    static std::string probeLogLine(const ProbeStatistics& statistics, Choice choice);
};

} // namespace korvane
