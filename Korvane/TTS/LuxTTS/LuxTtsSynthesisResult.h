#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// One LuxTTS synthesis: 48 kHz mono speech and the frame counts behind it.
struct LuxTtsSynthesisResult {
    std::vector<float> samples;
    std::int64_t sampleRate = 0;
    std::int64_t promptFrames = 0;
    std::int64_t generatedFrames = 0;
    // promptFrames + generatedFrames.
    std::int64_t featuresLength = 0;
    std::int64_t redraws = 0;
    std::int64_t residualPauses = 0;

    bool operator==(const LuxTtsSynthesisResult&) const = default;
};

} // namespace korvane
