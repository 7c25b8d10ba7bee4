/*
 * Checks audio and embeddings with plain threshold tests that keep no state. Audio checks gather
 * every issue rather than stop at the first, while the embedding check returns at the first value
 * that rules it out.
 */
#include "Korvane/Diarizer/Classic/AudioValidation.h"

#include <cmath>

namespace korvane {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    // The rate is fixed: 8000 samples count as 0.5 seconds.
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    // Empty input has an RMS of 0, so it collects all three issues.
    if (rootMeanSquare(samples) < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
    if (embedding.empty()) return false;
    float sumOfSquares = 0;
    for (const float value : embedding) {
        // Rejected here, because an infinity would pass the length test below.
        if (!std::isfinite(value)) return false;
        sumOfSquares += value * value;
    }
    return std::sqrt(sumOfSquares) > 0.1f;
}

float AudioValidation::rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    float sumOfSquares = 0;
    for (const float sample : samples) sumOfSquares += sample * sample;
    return std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
}

} // namespace korvane
