/*
 * Weighs three decodes of the same probe windows against each other and names the one to go on
 * with. Each decode's tokens are gathered window by window in a tally; the three tallies are then
 * reduced to counts, means and ratios with A as the reference, and fixed thresholds turn those
 * numbers into a choice. The log line shows the figures the choice was made from. Nothing is kept
 * between calls beyond the tallies the caller holds.
 */
#include "Korvane/ASR/DualDecodeArbitration.h"

#include "Korvane/Shared/DecimalText.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace korvane {

// Count and sum are taken before the move empties `tokens`. A window without tokens is still
// pushed, which keeps window indexes aligned between tallies.
void DualDecodeArbitration::ProbeTally::add(std::vector<DecodedToken> tokens) {
    count += static_cast<std::int64_t>(tokens.size());
    for (const DecodedToken& token : tokens) confidenceSum += token.confidence;
    windows.push_back(std::move(tokens));
}

float DualDecodeArbitration::ProbeTally::meanConfidence() const {
    // Minus infinity makes an empty B or C fail the confidence comparisons in choose, and avoids
    // dividing by zero.
    if (count <= 0) return -std::numeric_limits<float>::infinity();
    return confidenceSum / static_cast<float>(count);
}

std::int64_t DualDecodeArbitration::agreementToleranceFrames(double overlapSeconds) {
    // For 1 s, 12.5 frames truncate to 12, and half of that is 6.
    return static_cast<std::int64_t>(overlapSeconds / 0.08) / 2;
}

std::int64_t DualDecodeArbitration::matchedTokenCount(const ProbeTally& a, const ProbeTally& c,
                                                      std::int64_t toleranceFrames) {
    if (a.windows.size() != c.windows.size()) throw std::invalid_argument("probe tallies must cover the same windows");
    std::int64_t matched = 0;
    for (std::size_t window = 0; window < a.windows.size(); ++window) {
        for (const DecodedToken& token : a.windows[window]) {
            for (const DecodedToken& candidate : c.windows[window]) {
                if (candidate.token == token.token &&
                    std::llabs(candidate.timestamp - token.timestamp) <= toleranceFrames) {
                    ++matched;
                    // Stopping at the first match counts an A token at most once, so the agreement
                    // cannot exceed 1.
                    break;
                }
            }
        }
    }
    return matched;
}

DualDecodeArbitration::ProbeStatistics DualDecodeArbitration::statistics(const ProbeTally& a, const ProbeTally& b,
                                                                         const ProbeTally& c,
                                                                         std::int64_t toleranceFrames) {
    ProbeStatistics result;
    result.countA = a.count;
    result.countB = b.count;
    result.countC = c.count;
    result.meanA = a.meanConfidence();
    result.meanB = b.meanConfidence();
    result.meanC = c.meanConfidence();
    if (a.count > 0) {
        const auto countA = static_cast<float>(a.count);
        result.ratioB = static_cast<float>(b.count) / countA;
        result.ratioC = static_cast<float>(c.count) / countA;
        result.agreement = static_cast<float>(matchedTokenCount(a, c, toleranceFrames)) / countA;
    }
    return result;
}

DualDecodeArbitration::Choice DualDecodeArbitration::choose(const ProbeStatistics& s) {
    // Without A tokens the ratios hold their default of 1 and say nothing, so A stays even if B or
    // C found some.
    if (s.countA <= 0) return Choice::a;
    // With 20 A tokens, 24 C tokens and 18 matches, the ratio is 1.2 and the agreement 0.9; means
    // of 0.90 and 0.88 lie within 0.03, so C wins. With 10 matches the agreement is 0.5 and B is
    // tried next.
    if (s.ratioC >= minRegularTokenRatio && s.agreement >= minRegularAgreement &&
        s.meanA + confidenceTolerance >= s.meanC && s.meanC >= s.meanA - confidenceTolerance)
        return Choice::c;
    if (s.ratioB >= minWarmupTokenRatio && s.ratioB <= maxWarmupTokenRatio && s.meanB > s.meanA + confidenceMargin)
        return Choice::b;
    return Choice::a;
}

char DualDecodeArbitration::letter(Choice choice) {
    switch (choice) {
    case Choice::b:
        return 'B';
    case Choice::c:
        return 'C';
    case Choice::a:
        break;
    }
    return 'A';
}

std::string DualDecodeArbitration::probeLogLine(const ProbeStatistics& s, Choice choice) {
    const auto decode = [](char name, std::int64_t count, float mean) {
        return std::string(1, name) + "=(n=" + std::to_string(count) + ", conf=" + floatDecimalText(mean) + ")";
    };
    return "[dual-decode probe] " + decode('A', s.countA, s.meanA) + " " + decode('B', s.countB, s.meanB) + " " +
           decode('C', s.countC, s.meanC) + " B/A=" + floatDecimalText(s.ratioB) +
           " C/A=" + floatDecimalText(s.ratioC) + " C-agree=" + floatDecimalText(s.agreement) + " -> " + letter(choice);
}

} // namespace korvane
