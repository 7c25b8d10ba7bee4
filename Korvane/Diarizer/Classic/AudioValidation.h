#pragma once

#include "Korvane/Diarizer/Classic/AudioValidationResult.h"

#include <span>

namespace korvane {

// Whether samples (16 kHz) and embeddings are usable for diarization.
struct AudioValidation {
    // Too short (under one second), empty and too quiet (RMS under 0.01),
    // each reported as one issue in that order.
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Not empty, every value finite, and a Euclidean length above 0.1.
    bool validateEmbedding(std::span<const float> embedding) const;

private:
    static float rootMeanSquare(std::span<const float> samples);
};

} // namespace korvane
