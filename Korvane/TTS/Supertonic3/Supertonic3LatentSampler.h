#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvane {

// The starting latent of Supertonic3's flow matching: standard Gaussian
// noise for a batch of utterances whose durations are fixed, zero after each
// utterance's own length, with the mask of the frames that belong to it.
struct Supertonic3LatentSampler {
    Supertonic3LatentSampler() = delete;

    // Uniform floats in [0, 1).
    using UniformSource = std::function<float()>;

    struct Sample {
        // [bsz][channels][length], time fastest.
        std::vector<float> noisyLatent;
        // [bsz][length], 1.0 inside each utterance.
        std::vector<float> latentMask;
        // bsz, channels, length.
        std::array<std::int64_t, 3> dims{};
    };

    // Draws from a generator seeded by the operating system once per
    // thread: no seed, a new latent on every call.
    static UniformSource systemUniformSource();

    // Latent length: ceil(trunc(longest duration x sampleRate) / (baseChunkSize
    // x chunkCompress)) frames; channels latentDim x chunkCompress. Every
    // element takes two draws (the first raised to at least 0.0001) through
    // the cosine branch of Box-Muller, 2 x bsz x channels x length draws in
    // all, before the frames past each utterance are zeroed. Without `rng`
    // the system source is used. Durations must be finite and not negative,
    // and the geometry positive (std::invalid_argument otherwise).
    static Sample sampleNoisyLatent(const std::vector<float>& durations, int sampleRate, int baseChunkSize,
                                    int chunkCompress, int latentDim, const UniformSource& rng = {});

    // Per length, one row of `maxLen` floats whose first min(length, maxLen)
    // entries are 1.0, rows after each other.
    static std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);
};

} // namespace korvane
