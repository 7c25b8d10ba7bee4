#pragma once

// Test signals and a single-frequency detector for audio tests.

#include <cmath>
#include <numbers>
#include <vector>

namespace platform::testing {

inline std::vector<float> sine(double frequency, double sampleRate, size_t frames, float amplitude = 0.5f) {
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate));
    }
    return samples;
}

// Strength of one frequency in `samples` (Goertzel).
inline double strength(const std::vector<float>& samples, double frequency, double sampleRate) {
    double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
    double previous = 0, beforePrevious = 0;
    for (float sample : samples) {
        double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return std::sqrt(previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious) /
           static_cast<double>(samples.size());
}

// The frequency in [low, high], in steps of `step` Hz, at which `samples`
// are strongest.
inline double peakFrequency(const std::vector<float>& samples, double sampleRate, double low, double high,
                            double step) {
    double best = low, bestStrength = -1;
    for (double frequency = low; frequency <= high; frequency += step) {
        double value = strength(samples, frequency, sampleRate);
        if (value > bestStrength) {
            bestStrength = value;
            best = frequency;
        }
    }
    return best;
}

} // namespace platform::testing
