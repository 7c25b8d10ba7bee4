/*
 * Turns utterance durations into frame counts, fills a batch with Gaussian noise and blanks what
 * lies past each utterance's end. Every duration passes the same check and rounding before it
 * sizes anything, and the mask and the blanking use the same counts, so they agree on where an
 * utterance stops. The only state kept between calls is the per-thread generator behind the
 * default source.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3LatentSampler.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace korvane {

namespace {

// Samples of a duration at the rate, as a 32-bit product truncated toward
// zero; nothing when that is not a whole number a latent can be sized by.
std::int64_t waveformLength(float duration, int sampleRate) {
    const float samples = duration * static_cast<float>(sampleRate);
    // Checked before the cast, since converting NaN or a value outside the 64-bit range to an
    // integer is undefined; the bound is negated so that a NaN product fails it too.
    if (!std::isfinite(duration) || duration < 0.0f || !(samples < 9.0e18f))
        throw std::invalid_argument("Supertonic3 latent durations must be finite and not negative");
    return static_cast<std::int64_t>(samples);
}

// Rounds up, so a partly filled last frame still counts: with 3072 samples per frame, 44100
// samples give 47171 / 3072 = 15 frames.
std::int64_t framesFor(std::int64_t samples, std::int64_t samplesPerFrame) {
    return samples == 0 ? 0 : (samples + samplesPerFrame - 1) / samplesPerFrame;
}

} // namespace

Supertonic3LatentSampler::UniformSource Supertonic3LatentSampler::systemUniformSource() {
    return [] {
        // The returned function holds no state of its own: all system sources used on one thread
        // continue one sequence, and threads need no lock.
        thread_local std::mt19937 generator{std::random_device{}()};
        // 24 random bits: every value is exact in a float and below 1.
        return static_cast<float>(generator() >> 8) * 0x1.0p-24f;
    };
}

Supertonic3LatentSampler::Sample Supertonic3LatentSampler::sampleNoisyLatent(const std::vector<float>& durations,
                                                                             int sampleRate, int baseChunkSize,
                                                                             int chunkCompress, int latentDim,
                                                                             const UniformSource& rng) {
    if (sampleRate <= 0 || baseChunkSize <= 0 || chunkCompress <= 0 || latentDim <= 0)
        throw std::invalid_argument("Supertonic3 latent geometry must be positive");
    const std::int64_t samplesPerFrame = std::int64_t{baseChunkSize} * chunkCompress;
    const std::int64_t channels = std::int64_t{latentDim} * chunkCompress;
    const auto batch = static_cast<std::int64_t>(durations.size());

    std::vector<std::int64_t> lengths;
    lengths.reserve(durations.size());
    for (float duration : durations)
        lengths.push_back(framesFor(waveformLength(duration, sampleRate), samplesPerFrame));
    // The loop above has already refused NaN, which would upset the comparison; an empty batch
    // gives length 0.
    const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    const std::int64_t length = framesFor(waveformLength(longest, sampleRate), samplesPerFrame);

    Sample sample;
    sample.dims = {batch, channels, length};
    sample.noisyLatent.resize(static_cast<std::size_t>(batch * channels * length));
    // A given `rng` is copied here, so state it holds by value advances in the copy, not in the
    // caller's.
    const UniformSource& source = rng ? rng : systemUniformSource();
    for (float& value : sample.noisyLatent) {
        // The floor keeps the logarithm finite at a draw of 0 and limits the noise to about 4.29
        // either way, the root of -2 ln 0.0001.
        const float u1 = std::max(source(), 0.0001f);
        const float u2 = source();
        value = std::cos(6.283185f * u2) * std::sqrt(-2.0f * std::log(u1));
    }
    sample.latentMask = mask(lengths, length);
    for (std::int64_t item = 0; item < batch; ++item) {
        const std::int64_t inside = lengths[static_cast<std::size_t>(item)];
        if (inside >= length) continue;
        for (std::int64_t channel = 0; channel < channels; ++channel) {
            auto row = sample.noisyLatent.begin() + (item * channels + channel) * length;
            std::fill(row + inside, row + length, 0.0f);
        }
    }
    return sample;
}

std::vector<float> Supertonic3LatentSampler::mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    const std::int64_t width = std::max<std::int64_t>(maxLen, 0);
    std::vector<float> rows(lengths.size() * static_cast<std::size_t>(width), 0.0f);
    for (std::size_t row = 0; row < lengths.size(); ++row) {
        // Clamping keeps the fill inside its row: lengths 2 and 5 with width 3 give 1 1 0 and 1 1
        // 1.
        const std::int64_t ones = std::clamp<std::int64_t>(lengths[row], 0, width);
        std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(row) * width, ones, 1.0f);
    }
    return rows;
}

} // namespace korvane
