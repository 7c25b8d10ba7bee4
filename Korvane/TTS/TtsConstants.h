/*
 * Holds the recommended voice name as a compile-time constant.
 */
#pragma once

#include <string_view>

namespace korvane {

struct TtsConstants {
    static constexpr std::string_view recommendedVoice = "af_heart";
};

} // namespace korvane
