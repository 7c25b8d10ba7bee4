#pragma once

#include "Korvane/ModelHub/DiarizationModelNames.h"

namespace korvane {

// The offline Sortformer model's fixed geometry plus the two settings a
// caller may choose: which build of the model to fetch and how many output
// frames consecutive windows share.
struct OfflineSortformerConfig {
    using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

    ModelPrecision precision = ModelPrecision::fp16;
    int windowOutputFrames = 384;
    int subsamplingFactor = 8;
    int numSpeakers = 4;
    int melFeatures = 128;
    int sampleRate = 16000;
    int melWindow = 400;
    int melStride = 160;
    int overlapOutputFrames = 100;

    OfflineSortformerConfig() = default;
    OfflineSortformerConfig(ModelPrecision precision, int overlapOutputFrames)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}

    static const OfflineSortformerConfig offlineV2_1;

    // 80 ms per output frame.
    float frameDurationSeconds() const {
        return static_cast<float>(melStride) * static_cast<float>(subsamplingFactor) / static_cast<float>(sampleRate);
    }
    // Mel frames the model takes per window.
    int windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }
};

inline const OfflineSortformerConfig OfflineSortformerConfig::offlineV2_1{OfflineSortformerConfig::ModelPrecision::fp16,
                                                                          100};

} // namespace korvane
