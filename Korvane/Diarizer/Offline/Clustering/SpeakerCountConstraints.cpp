/*
 * Turns optional requests for an exact, minimum or maximum speaker count into one consistent pair
 * of bounds. An exact request fills both bounds, otherwise an absent bound defaults to 1 or to the
 * number of embeddings. Both are clamped before they are compared, so the warning reports the
 * clamped values.
 */
#include "Korvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"

#include <algorithm>
#include <string>

namespace korvane {

const AppLogger& SpeakerCountConstraints::logger() {
    static const AppLogger shared("SpeakerCountConstraints");
    return shared;
}

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    std::int64_t upper = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : numEmbeddings;
    upper = std::max<std::int64_t>(1, std::min(upper, numEmbeddings));
    std::int64_t lower = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    lower = std::max<std::int64_t>(1, std::min(lower, numEmbeddings));
    if (upper < lower) {
        logger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" + std::to_string(upper) +
                         "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }
    // Coinciding bounds give the clamped count, not the requested one: 8 speakers for 5 embeddings
    // resolve to 5, 5, 5. Bounds that differ imply numSpeakers was absent, so the other branch
    // yields nullopt.
    const std::optional<std::int64_t> exact = lower == upper ? std::optional<std::int64_t>(lower) : numSpeakers;
    logger().debug("Resolved constraints: numSpeakers=" + (exact ? std::to_string(*exact) : std::string("nil")) +
                   ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return {exact, lower, upper};
}

} // namespace korvane
