#pragma once

#include <memory>
#include <span>
#include <vector>

namespace korvane {

// The normalised log-mel spectrogram the StyleTTS2 reference encoder takes:
// a centred short-time transform over reflect-padded audio with a periodic
// Hann window shorter than the transform, the power spectrum, an HTK-scale
// triangular filterbank without area normalisation, a natural logarithm
// with a small offset, and a fixed mean and deviation. Immutable after
// construction; calls may run on several threads at once.
class StyleTTS2MelExtractor {
public:
    struct Result {
        // nMels x frames, mel-major: value (m, t) at m * frames + t.
        std::vector<float> mel;
        int frames = 0;
    };

    // The filterbank spans 0 to filterSampleRate / 2 on a bin scale of
    // filterSampleRate / nFFT. Throws std::invalid_argument for a
    // non-positive transform length, hop or mel count, or a window longer
    // than the transform.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    // Every input, even an empty one, gives at least one frame.
    Result compute(std::span<const float> audio) const;

    int nFFT() const { return nFFT_; }
    int winLength() const { return winLength_; }
    int hopLength() const { return hopLength_; }
    int nMels() const { return nMels_; }
    int nFreqBins() const { return nFreqBins_; }
    const std::vector<float>& window() const { return window_; }
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    // nFFT values: zeros around a centred periodic Hann window.
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    // nMels rows of nFFT / 2 + 1 weights.
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax);
    // The mirror image of `pad` samples at each end, the edge samples not
    // repeated; a signal too short for that repeats its edges instead.
    static std::vector<float> reflectPad(std::span<const float> x, int pad);

private:
    struct Fft;

    int nFFT_;
    int winLength_;
    int hopLength_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    int nFreqBins_;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    std::unique_ptr<Fft> fftSetup_;
};

} // namespace korvane
