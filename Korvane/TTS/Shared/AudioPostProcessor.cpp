/*
 * Runs up to three filters one after another over the same sample vector, each overwriting its
 * input so that the next one sees the result. Filter memory lives in local variables and starts
 * afresh on each call, so a signal cut into blocks would restart the filters at each boundary.
 */
#include "Korvane/TTS/Shared/AudioPostProcessor.h"

#include <cmath>

namespace korvane::AudioPostProcessor {

namespace {

constexpr float twoPi = 6.283185f;

} // namespace

void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (cutoffHz * twoPi);
    const float dt = 1.0f / sampleRate;
    // Close to 1 for a low cutoff: 80 Hz at 24000 samples per second gives about 0.979.
    const float alpha = rc / (rc + dt);
    float previousOutput = 0;
    float previousInput = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = alpha * (previousOutput + x - previousInput);
        samples[i] = y;
        previousOutput = y;
        // Keeps the unfiltered input, since samples[i] already holds the output.
        previousInput = x;
    }
}

void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (cutoffHz * twoPi);
    const float dt = 1.0f / sampleRate;
    const float alpha = dt / (rc + dt);
    float previousOutput = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // The two weights add up to 1, so a constant signal passes unchanged.
        const float y = previousOutput * (1.0f - alpha) + samples[i] * alpha;
        samples[i] = y;
        previousOutput = y;
    }
}

void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    // The high shelf of the Audio EQ Cookbook, Q = 0.707.
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float w0 = twoPi * cutoffHz / sampleRate;
    const float alpha = std::sin(w0) / 1.414f;
    const float cosW0 = std::cos(w0);
    const float shelf = 2.0f * std::sqrt(a) * alpha;
    float b0 = a * ((a + 1) + (a - 1) * cosW0 + shelf);
    float b1 = -2.0f * a * ((a - 1) + (a + 1) * cosW0);
    float b2 = a * ((a + 1) + (a - 1) * cosW0 - shelf);
    const float a0 = (a + 1) - (a - 1) * cosW0 + shelf;
    float a1 = 2.0f * ((a - 1) - (a + 1) * cosW0);
    float a2 = (a + 1) - (a - 1) * cosW0 - shelf;
    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
    a1 /= a0;
    a2 /= a0;
    float z1 = 0;
    float z2 = 0;
    for (float& sample : samples) {
        const float x = sample;
        const float y = b0 * x + z1;
        // Needs the old z2, so it must run before the next line.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        sample = y;
    }
}

} // namespace korvane::AudioPostProcessor
