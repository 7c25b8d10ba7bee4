/*
 * Computes the decoder's excitation on the CPU and then its short-time spectrum. Both constructors
 * pass their parameters through one validation, so waveform and spectrum can index the weights and
 * basis matrices without checking sizes again. A caller first turns an F0 curve into samples with
 * waveform and then hands those samples to spectrum; the two share nothing but the immutable
 * parameters. Each checks its own input and throws invalidInput for empty or non-finite values.
 */
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3NativeSource.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"

#include <cblas.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace korvane {

namespace {

using nlohmann::json;

// The constants are single-precision literals on purpose: the sums below
// reproduce the reference excitation bit for bit only in float arithmetic.
constexpr float voicedThreshold = 10.0f;
constexpr float sineAmplitude = 0.1f;
constexpr float voicedNoise = 0.003f;
constexpr float unvoicedNoise = 0.033333335f;
constexpr float noiseLevel = 0.01f;
constexpr float phaseFactor = 6.283185f;
constexpr float interpolationStep = 0.0033333334f;
// Added under the square root, so a silent bin yields a magnitude of about 1e-7 instead of exactly
// 0.
constexpr float magnitudeFloor = 1e-14f;

// Without the object check, find on an array or a number would report a missing key rather than a
// wrong type.
const json& requiredKey(const json& object, const char* key) {
    if (!object.is_object()) throw json::type_error::create(302, "expected a JSON object", &object);
    auto found = object.find(key);
    if (found == object.end())
        throw json::out_of_range::create(403, std::string("key '") + key + "' not found", &object);
    return *found;
}

float number(const json& value, const char* key) {
    if (!value.is_number()) throw json::type_error::create(302, std::string("'") + key + "' is not a number", &value);
    return static_cast<float>(value.get<double>());
}

std::vector<float> numbers(const json& object, const char* key) {
    const json& value = requiredKey(object, key);
    if (!value.is_array()) throw json::type_error::create(302, std::string("'") + key + "' is not an array", &value);
    std::vector<float> result;
    result.reserve(value.size());
    for (const json& element : value) result.push_back(number(element, key));
    return result;
}

RaruraVavV3NativeSource::Parameters decode(const std::string& bytes) {
    json document = json::parse(bytes);
    RaruraVavV3NativeSource::Parameters parameters;
    parameters.linearWeights = numbers(document, "linear_weights");
    parameters.linearBias = number(requiredKey(document, "linear_bias"), "linear_bias");
    parameters.realBasis = numbers(document, "real_basis");
    parameters.imagBasis = numbers(document, "imag_basis");
    return parameters;
}

bool allFinite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

} // namespace

RaruraVavV3NativeSource::RaruraVavV3NativeSource(const std::filesystem::path& parametersURL)
    : parameters_(validated(decode(readModelFile(parametersURL, ModelFileLimits::vocabularyBytes)))) {}

RaruraVavV3NativeSource::RaruraVavV3NativeSource(Parameters parameters)
    : parameters_(validated(std::move(parameters))) {}

// Requires exactly 9 weights and 11 x 20 = 220 values in each basis matrix, all finite. It runs
// inside the constructors' initialiser lists, so an object with bad parameters never comes into
// being.
RaruraVavV3NativeSource::Parameters RaruraVavV3NativeSource::validated(Parameters parameters) {
    constexpr std::size_t basisSize = static_cast<std::size_t>(bins) * taps;
    bool sized = parameters.linearWeights.size() == static_cast<std::size_t>(harmonics) &&
                 parameters.realBasis.size() == basisSize && parameters.imagBasis.size() == basisSize;
    if (!sized || !std::isfinite(parameters.linearBias) || !allFinite(parameters.linearWeights) ||
        !allFinite(parameters.realBasis) || !allFinite(parameters.imagBasis))
        throw RaruraVavV3Error::invalidInput("Invalid native source parameters");
    return parameters;
}

std::vector<float> RaruraVavV3NativeSource::waveform(const std::vector<float>& f0) const {
    if (f0.empty() || f0.size() > static_cast<std::size_t>(maxFrames) || !allFinite(f0))
        throw RaruraVavV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    const std::size_t frames = f0.size();
    const std::size_t count = frames * samplesPerFrame;
    std::vector<float> accumulator(count, parameters_.linearBias);
    std::vector<float> framePhase(frames);
    std::vector<float> sine(count);

    const auto lastFrame = static_cast<float>(frames - 1);
    for (int h = 1; h <= harmonics; ++h) {
        // The running total is double, the per-frame mean single precision,
        // and the phase is never wrapped: that is how the model was trained.
        double total = 0;
        for (std::size_t j = 0; j < frames; ++j) {
            // x is the harmonic's advance in cycles per sample. For 240 Hz and h = 1 it is 0.01,
            // so a frame of 300 samples adds 3 cycles, about 18.85 radians. Adding x 300 times and
            // dividing again is not redundant: float rounding in that sum is part of the bit-exact
            // result.
            float x = f0[j] * static_cast<float>(h) / static_cast<float>(sampleRate);
            float sum = 0;
            for (int step = 0; step < samplesPerFrame; ++step) sum += x;
            total += static_cast<double>(sum / static_cast<float>(samplesPerFrame));
            framePhase[j] = (static_cast<float>(total) * phaseFactor) * static_cast<float>(samplesPerFrame);
        }
        for (std::size_t k = 0; k < count; ++k) {
            // Frame phases sit at frame centres, so sample k maps to (k + 0.5) / 300 - 0.5.
            // Samples 0 to 149 fall below zero and are held at frame 0; sample 450 gives about
            // 1.0017, nearly all of frame 1. Beyond the last centre the phase is held as well.
            float u = (static_cast<float>(k) + 0.5f) * interpolationStep - 0.5f;
            u = std::min(u, lastFrame);
            u = u > 0.0f ? u : 0.0f; // also turns a NaN into 0
            auto i = static_cast<std::size_t>(u);
            std::size_t i1 = std::min(i + 1, frames - 1);
            float r = u - static_cast<float>(i);
            float phase = r * framePhase[i1] + (1.0f - r) * framePhase[i];
            sine[k] = std::sin(phase);
        }
        const float weight = parameters_.linearWeights[static_cast<std::size_t>(h - 1)];
        for (std::size_t l = 0; l < frames; ++l) {
            const float voiced = f0[l] > voicedThreshold ? 1.0f : 0.0f;
            // The noise is a constant offset, not a random value: about 0.00003 in voiced frames
            // and 0.00033 in unvoiced ones, where the sine is switched off. An F0 of exactly 10 Hz
            // counts as unvoiced.
            const float noise = (voiced * voicedNoise + (1.0f - voiced) * unvoicedNoise) * noiseLevel;
            float* out = accumulator.data() + l * samplesPerFrame;
            const float* in = sine.data() + l * samplesPerFrame;
            for (int m = 0; m < samplesPerFrame; ++m) out[m] += ((in[m] * sineAmplitude) * voiced + noise) * weight;
        }
    }
    for (float& sample : accumulator) sample = std::tanh(sample);
    return accumulator;
}

std::vector<float> RaruraVavV3NativeSource::spectrum(const std::vector<float>& waveform) const {
    if (waveform.empty() || !allFinite(waveform))
        throw RaruraVavV3Error::invalidInput("Expected finite nonempty waveform");
    const std::size_t samples = waveform.size();
    std::vector<float> padded;
    padded.reserve(samples + 2 * edge);
    padded.insert(padded.end(), edge, waveform.front());
    padded.insert(padded.end(), waveform.begin(), waveform.end());
    padded.insert(padded.end(), edge, waveform.back());

    // Repeating the end samples 10 times on each side makes the last window fit: it starts at or
    // before index M and reads 20 taps from M + 20 padded values. A waveform of 300 samples gives
    // 61 frames, and even a single sample gives one.
    const std::size_t frames = samples / hop + 1;
    std::vector<float> framed(static_cast<std::size_t>(taps) * frames);
    for (std::size_t t = 0; t < static_cast<std::size_t>(taps); ++t)
        for (std::size_t l = 0; l < frames; ++l) framed[t * frames + l] = padded[hop * l + t];

    constexpr std::size_t rows = 2 * bins;
    std::vector<float> basis;
    basis.reserve(rows * taps);
    basis.insert(basis.end(), parameters_.realBasis.begin(), parameters_.realBasis.end());
    basis.insert(basis.end(), parameters_.imagBasis.begin(), parameters_.imagBasis.end());

    std::vector<float> product(rows * frames);
    // Multiplies the 22 x 20 stacked basis by the 20 x F windows. The product therefore holds the
    // 11 real rows first and the 11 imaginary rows after them, which the loop below relies on.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), static_cast<int>(frames), taps, 1.0f,
                basis.data(), taps, framed.data(), static_cast<int>(frames), 0.0f, product.data(),
                static_cast<int>(frames));

    std::vector<float> result(rows * frames);
    for (std::size_t k = 0; k < static_cast<std::size_t>(bins); ++k) {
        // The first and last bins are real by construction; their imaginary
        // rows are ignored so that rounding noise there cannot flip a phase.
        const bool realOnly = k == 0 || k == static_cast<std::size_t>(bins - 1);
        const float* re = product.data() + k * frames;
        const float* im = product.data() + (bins + k) * frames;
        float* magnitude = result.data() + k * frames;
        float* phase = result.data() + (bins + k) * frames;
        for (std::size_t l = 0; l < frames; ++l) {
            // With a positive zero here, atan2 returns 0 for a positive real part and pi for a
            // negative one; a tiny negative imaginary value would turn that pi into -pi.
            const float imaginary = realOnly ? 0.0f : im[l];
            magnitude[l] = std::sqrt(re[l] * re[l] + imaginary * imaginary + magnitudeFloor);
            phase[l] = std::atan2(imaginary, re[l]);
        }
    }
    return result;
}

} // namespace korvane
