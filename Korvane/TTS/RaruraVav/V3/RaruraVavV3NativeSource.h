#pragma once

#include <filesystem>
#include <vector>

namespace korvane {

// The harmonic excitation of the v3 decoder, computed on the CPU for the fast
// path: nine harmonics of the F0 curve at 24 kHz with a voiced switch, mixed
// and squashed by tanh, and the 11-bin short-time spectrum of that waveform
// (magnitude and phase) through the two basis matrices of "native-source.json".
// Immutable; every call works on its own buffers.
class RaruraVavV3NativeSource {
public:
    struct Parameters {
        std::vector<float> linearWeights; // 9, harmonic h at h - 1
        float linearBias = 0;
        std::vector<float> realBasis; // 11 bins x 20 taps, row-major
        std::vector<float> imagBasis; // same layout
    };

    static constexpr int sampleRate = 24000;
    static constexpr int samplesPerFrame = 300;
    static constexpr int harmonics = 9;
    static constexpr int maxFrames = 4000;
    static constexpr int taps = 20;
    static constexpr int hop = 5;
    static constexpr int edge = 10;
    static constexpr int bins = 11;

    // Reads and decodes the parameter file; read and JSON errors pass unchanged.
    explicit RaruraVavV3NativeSource(const std::filesystem::path& parametersURL);
    explicit RaruraVavV3NativeSource(Parameters parameters);

    const Parameters& parameters() const { return parameters_; }

    // 300 samples per F0 value (Hz); 1...4000 finite values.
    std::vector<float> waveform(const std::vector<float>& f0) const;
    // 22 x F values, F = floor(M / 5) + 1: magnitude rows of bins 0...10, then
    // their phase rows.
    std::vector<float> spectrum(const std::vector<float>& waveform) const;

private:
    static Parameters validated(Parameters parameters);

    Parameters parameters_;
};

} // namespace korvane
