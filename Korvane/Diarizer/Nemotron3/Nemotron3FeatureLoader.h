#pragma once

#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"

#include <optional>
#include <vector>

namespace korvane {

// Cuts a whole clip's mel matrix, computed in one pass, into the same chunk
// windows the streaming front end hands out.
struct Nemotron3FeatureLoader {
    using Window = Nemotron3StreamingFrontend::Window;

    int lcMel = 0;
    int rcMel = 0;
    int coreMel = 0;
    int melFeatures = 0;
    int capacityMel = 0;
    // Time-major, melFeatures values per frame.
    std::vector<float> featSeq;
    // Frames the windows cover.
    int featLength = 0;
    // Frames that count as valid for a window's length.
    int featSeqLength = 0;
    int startFeat = 0;

    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, int featLength,
                           int featSeqLength);

    // The next window, or nothing once the clip is exhausted.
    std::optional<Window> next();
};

} // namespace korvane
