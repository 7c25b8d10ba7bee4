#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace korvane {

// One emitted token with its time span in the audio.
struct TokenTiming {
    // The vocabulary piece with its word-start marks turned into spaces, or
    // "token_<id>" for an id the vocabulary lacks.
    std::string token;
    std::int64_t tokenId = 0;
    // Seconds.
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;

    bool operator==(const TokenTiming&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{jsonField("token", &TokenTiming::token), jsonField("tokenId", &TokenTiming::tokenId),
                          jsonField("startTime", &TokenTiming::startTime), jsonField("endTime", &TokenTiming::endTime),
                          jsonField("confidence", &TokenTiming::confidence)};
    }
};

} // namespace korvane
