#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace korvane {

// The package's log-mel front end: mono float samples in, frames of natural-
// log mel energies out. Everything but the per-call buffers (window,
// filterbank, FFT plan, frame scratch) is prepared once at construction. An
// instance is not safe for concurrent calls; each user owns its own.
class AudioMelSpectrogram {
public:
    enum class PaddingMode {
        // nFFT/2 zeros on both sides; frames counted over the padded signal.
        center,
        // The caller has padded already.
        prePadded,
    };

    enum class LogFloorMode {
        // ln(energy + floor)
        additive,
        // ln(max(energy, floor))
        clamped,
    };

    static constexpr float defaultPreemph = 0.97f;

    struct FlatResult {
        std::vector<float> mel;
        // Frames actually computed.
        int melLength = 0;
        // Frames in `mel`: melLength rounded up to a multiple of padTo.
        int numFrames = 0;
    };

    struct BatchResult {
        // [1][nMels][frames]
        std::vector<std::vector<std::vector<float>>> mel;
        int melLength = 0;
    };

    // `window` must hold winLength values and `filterbank` nMels × (nFFT/2 + 1)
    // (rows one after another) when given; otherwise the symmetric or periodic
    // Hann window and the Slaney mel filterbank from 0 Hz to sampleRate/2 are
    // computed. Sizes must be non-negative and winLength at most nFFT; anything
    // else throws std::invalid_argument.
    AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength, float preemph, int padTo,
                        float logFloor, LogFloorMode logFloorMode, bool windowPeriodic,
                        std::optional<std::vector<float>> window, std::optional<std::vector<float>> filterbank);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(AudioMelSpectrogram&&) noexcept;
    AudioMelSpectrogram& operator=(AudioMelSpectrogram&&) noexcept;
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // The settings the package's recognizers and diarizers start from: 16 kHz,
    // FFT 512, hop 160, symmetric window 400, 128 mel bands, pre-emphasis
    // 0.97, pad-to 1, floor 2^-24 added before the logarithm.
    static AudioMelSpectrogram makeStandard();

    // Time-major: value m of frame t at [t × nMels + m]. `lastAudioSample` is
    // the sample before `audio` in the stream (0 for the first chunk), so
    // pre-emphasis runs on across chunks. `expectedFrameCount`, when given,
    // replaces the computed frame count.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                     std::optional<int> expectedFrameCount);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample);
    // Mel-major with center padding: value m of frame t at [m × numFrames + t].
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);

    // Unpadded, without pre-emphasis, the window starting at each frame start.
    BatchResult compute(const std::vector<float>& audio);

    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const { return hannWindow_; }
    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int winLength() const { return winLength_; }

    static std::vector<float> createHannWindow(int length, bool periodic);
    static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                               float fMax);

private:
    enum class Layout { timeMajor, melMajor };

    FlatResult computeFlatInto(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                               std::optional<int> expectedFrameCount, Layout layout);
    void computePowerSpectrumInPlace();
    std::vector<float> computePowerSpectrum(std::span<const float> frame);
    std::vector<float> applyMelFilterbank(const std::vector<float>& powerSpec) const;
    float logOf(float energy) const;

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    // Per band, the bins from its first to its last non-zero weight. Outside
    // them every term of the product is +0, which leaves a sum of finite
    // powers unchanged, so the product skips them.
    std::vector<std::pair<std::size_t, std::size_t>> bandSupport_;

    // The FFT plan and its aligned buffers.
    struct Fft;
    std::unique_ptr<Fft> fftSetup_;
    std::vector<float> powerSpec_;
    std::vector<float> frame_;
};

} // namespace korvane
