#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// The Cohere encoder's own log-mel front end: pre-emphasis, centred frames
// padded with zeros, a symmetric Hann window inside a power-of-two FFT,
// magnitudes raised to a power, a Slaney mel bank with area normalisation,
// a guarded natural logarithm and per-bin normalisation over the frames that
// carry audio. Immutable once built; `compute` keeps its scratch per call,
// so one instance may serve several threads.
class CohereMelSpectrogram {
public:
    // Every field comes from the creator; none has a default.
    struct Config {
        std::int64_t sampleRate;
        std::int64_t winLength;
        std::int64_t hopLength;
        std::int64_t nMels;
        float fMin;
        float fMax;
        // 0 switches pre-emphasis off.
        float preemph;
        // Exponent of each spectral magnitude; 2 gives power.
        float magPower;
        float logZeroGuard;
        float cmvnEpsilon;

        bool operator==(const Config&) const = default;
    };

    struct Output {
        // nMels rows, one value per frame.
        std::vector<std::vector<float>> mel;
        // Frames that carry audio; the frames after them are zero.
        std::int64_t validFrames = 0;

        bool operator==(const Output&) const = default;
    };

    struct FittedMel {
        std::vector<std::vector<float>> mel;
        std::int64_t featureLength = 0;

        bool operator==(const FittedMel&) const = default;
    };

    // The FFT of the window's size could not be prepared.
    class SetupError : public Error {
    public:
        explicit SetupError(std::uint64_t size);
        std::string_view typeName() const noexcept override { return "CohereMelSpectrogram.SetupError"; }
    };

    // Refuses a hop below 1 sample or a window below 2 samples with
    // CohereAsrError::invalidInput (neither yields a single usable frame),
    // and throws SetupError when the FFT cannot be prepared.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(CohereMelSpectrogram&&) noexcept;
    CohereMelSpectrogram& operator=(CohereMelSpectrogram&&) noexcept;

    const Config& config() const { return config_; }
    std::int64_t nFFT() const { return nFFT_; }
    // The window of `winLength` points centred in `nFFT` zeros.
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    // nMels rows of nFFT / 2 + 1 weights.
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

    // Normalised log-mel features of one block of mono samples:
    // samples / hopLength + 1 frames, of which the last (and any beyond the
    // valid ones) are zero.
    Output compute(std::span<const float> audio) const;

    // max(0, samples) / hopLength.
    std::int64_t validFrameCount(std::int64_t samples) const;

    // Fits every row to `fixedFrames` frames, cutting or appending zeros; an
    // empty `mel` stays empty with length 0.
    static FittedMel padOrTruncate(std::vector<std::vector<float>> mel, std::int64_t validFrames,
                                   std::int64_t fixedFrames);

private:
    static std::vector<std::vector<float>> slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT,
                                                           std::int64_t nMels, float fMin, float fMax);

    struct Fft;

    Config config_;
    std::int64_t nFFT_ = 0;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    std::unique_ptr<Fft> fftSetup_;
    // Per mel row, the first and one past the last bin with a weight other
    // than zero: the rest adds nothing to the row's sum.
    std::vector<std::pair<std::size_t, std::size_t>> filterSupport_;
};

} // namespace korvane
