#pragma once

#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <optional>

namespace korvane {

// Bounds on the number of speakers, made consistent with the number of
// embeddings at hand.
struct SpeakerCountConstraints {
    // The exact count, when the bounds coincide.
    std::optional<std::int64_t> numSpeakers;
    // At least 1.
    std::int64_t minSpeakers = 1;
    // At least `minSpeakers`.
    std::int64_t maxSpeakers = 1;

    // Any counts are accepted: each ends up within 1 … numEmbeddings (1 when
    // there are none), an exact count overrides both bounds, and a lower
    // bound above the upper one is lowered to it with a warning.
    static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);

    static const AppLogger& logger();

    bool operator==(const SpeakerCountConstraints&) const = default;
};

} // namespace korvane
