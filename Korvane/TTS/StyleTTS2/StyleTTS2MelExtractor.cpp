/*
 * Turns audio samples into a normalised log-mel matrix with single-precision FFTW. The constructor
 * checks the settings and prepares what every call shares: the padded window, the filterbank and
 * the transform plan. Each compute call then pads the audio, windows and transforms one frame per
 * hop, and weighs the power spectrum with each filter row. Calls only read the shared parts and
 * allocate their own transform buffers.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2MelExtractor.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace korvane {

namespace {

// Owns one frame of input and its spectrum. A real signal's spectrum is symmetric, so size / 2 + 1
// complex values suffice: 5 for a size of 8. Copying is deleted because two owners would free the
// same memory twice.
struct StftBuffers {
    float* input = nullptr;
    fftwf_complex* output = nullptr;

    explicit StftBuffers(int size)
        : input(fftwf_alloc_real(static_cast<std::size_t>(size))),
          output(fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1))) {}
    ~StftBuffers() {
        fftwf_free(input);
        fftwf_free(output);
    }
    StftBuffers(const StftBuffers&) = delete;
    StftBuffers& operator=(const StftBuffers&) = delete;

    // Either allocation can fail and leave null, so this must be tested before planning or
    // executing.
    bool allocated() const { return input != nullptr && output != nullptr; }
};

// 700 Hz gives 2595 * log10(2), about 781.2 mel, and htkHz() turns that back into 700.
float htkMel(float hz) {
    return 2595.0f * std::log10(1.0f + hz / 700.0f);
}

float htkHz(float mel) {
    return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
}

} // namespace

// An estimated real-input plan of the transform length: the same on every
// run, and no trial transforms. It runs on each call's own buffers (FFTW's
// aligned allocations share the alignment the plan was made for), which
// FFTW allows from any thread. Without a plan the spectrum stays zero.
struct StyleTTS2MelExtractor::Fft {
    fftwf_plan plan = nullptr;

    ~Fft() {
        if (plan != nullptr) fftwf_destroy_plan(plan);
    }
};

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std),
      logEps_(logEpsilon), nFreqBins_(nFFT / 2 + 1) {
    // A hop of 0 would divide by zero when frames are counted, and a window longer than the
    // transform would get a negative offset and be written outside its vector.
    if (nFFT < 1 || hopLength < 1 || nMels < 1 || winLength < 1 || winLength > nFFT)
        throw std::invalid_argument("unsupported mel settings: nFFT " + std::to_string(nFFT) + ", window " +
                                    std::to_string(winLength) + ", hop " + std::to_string(hopLength) + ", mels " +
                                    std::to_string(nMels));
    window_ = hannWindowPadded(winLength, nFFT);
    melFilterbankFlat_ =
        htkMelFilterbank(nMels, nFFT, filterSampleRate, 0.0f, static_cast<float>(filterSampleRate) * 0.5f);
    // FFTW's planner is not thread-safe by default, and two extractors may be constructed at once.
    // The call is made once per process, ahead of the first plan made here.
    static std::once_flag threadSafePlanner;
    std::call_once(threadSafePlanner, [] { fftwf_make_planner_thread_safe(); });
    // These buffers serve planning only and are freed when the constructor ends; compute() hands
    // the plan its own.
    StftBuffers buffers(nFFT);
    fftSetup_ = std::make_unique<Fft>();
    if (buffers.allocated())
        fftSetup_->plan = fftwf_plan_dft_r2c_1d(nFFT, buffers.input, buffers.output, FFTW_ESTIMATE);
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    std::vector<float> window(static_cast<std::size_t>(std::max(nFFT, 0)), 0.0f);
    // An odd difference leaves the extra zero at the end: length 5 in 8 has one zero before it and
    // two after.
    const int offset = (nFFT - winLength) / 2;
    for (int i = 0; i < winLength; ++i) {
        // Dividing by winLength, not winLength - 1, makes the window periodic: length 4 gives 0,
        // 0.5, 1, 0.5.
        const float x = (static_cast<float>(i) * 6.2831855f) / static_cast<float>(winLength);
        window[static_cast<std::size_t>(offset + i)] = (1.0f - std::cos(x)) * 0.5f;
    }
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin,
                                                           float fMax) {
    const int bins = nFFT / 2 + 1;
    const float binWidth = static_cast<float>(sampleRate) / static_cast<float>(nFFT);
    const float melMin = htkMel(fMin);
    const float melMax = htkMel(fMax);
    // Filter m uses points m, m + 1 and m + 2 as left edge, peak and right edge, so nMels filters
    // need two extra points. The points are evenly spaced in mel and therefore widen in Hz.
    std::vector<float> grid(static_cast<std::size_t>(nMels) + 2);
    for (int i = 0; i < nMels + 2; ++i) {
        const float point = static_cast<float>(i) / static_cast<float>(nMels + 1) * (melMax - melMin) + melMin;
        grid[static_cast<std::size_t>(i)] = htkHz(point);
    }
    std::vector<float> filters(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
    for (int m = 0; m < nMels; ++m) {
        const float left = grid[static_cast<std::size_t>(m)];
        const float centre = grid[static_cast<std::size_t>(m) + 1];
        const float right = grid[static_cast<std::size_t>(m) + 2];
        for (int k = 0; k < bins; ++k) {
            // Bin k lies at k * sampleRate / nFFT: at 16000 Hz and length 400, bin 10 is 400 Hz.
            const float t = static_cast<float>(k) * binWidth;
            float weight = 0.0f;
            if (t < left || t > right) {
                weight = 0.0f;
            } else if (t <= centre) {
                // With edges 100, 200 and 400 Hz, 150 Hz weighs 0.5 on the way up and 300 Hz
                // weighs 0.5 on the way down. The width tests avoid dividing by zero when two
                // points coincide.
                weight = centre - left > 0.0f ? (t - left) / (centre - left) : 0.0f;
            } else {
                weight = right - centre > 0.0f ? (right - t) / (right - centre) : 0.0f;
            }
            filters[static_cast<std::size_t>(m) * bins + k] = std::max(weight, 0.0f);
        }
    }
    return filters;
}

// Padding {1, 2, 3, 4} by 2 gives {3, 2, 1, 2, 3, 4, 3, 2}. When the signal is too short, indices
// are clamped: {1, 2} padded by 3 gives {2, 2, 2, 1, 2, 1, 1, 1}.
std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> x, int pad) {
    if (pad <= 0) return std::vector<float>(x.begin(), x.end());
    const auto width = static_cast<std::size_t>(pad);
    // There is no sample to mirror, and n - 1 below would wrap around.
    if (x.empty()) return std::vector<float>(2 * width, 0.0f);
    const std::size_t n = x.size();
    std::vector<float> out(n + 2 * width);
    for (std::size_t j = 0; j < width; ++j) out[j] = x[std::min(n - 1, width - j)];
    std::copy(x.begin(), x.end(), out.begin() + static_cast<std::ptrdiff_t>(width));
    for (std::size_t k = 0; k < width; ++k) {
        // Signed arithmetic lets the index go below zero, where the clamp catches it; in size_t it
        // would wrap to a huge value.
        const long long mirrored = static_cast<long long>(n) - 2 - static_cast<long long>(k);
        out[width + n + k] = x[static_cast<std::size_t>(std::max(mirrored, 0LL))];
    }
    return out;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
    const std::vector<float> padded = reflectPad(audio, nFFT_ / 2);
    // An even nFFT adds nFFT samples, enough for one frame even without audio. An odd one adds
    // nFFT - 1, so empty audio gives an empty result with 0 frames.
    if (padded.size() < static_cast<std::size_t>(nFFT_)) return {};
    // With length 8 and hop 4, 16 samples are padded to 24 and give (24 - 8) / 4 + 1 = 5 frames. A
    // remainder shorter than one hop is dropped, so the last frame ends inside the padded audio.
    const int frames = static_cast<int>((padded.size() - static_cast<std::size_t>(nFFT_)) / hopLength_) + 1;

    Result result{std::vector<float>(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(frames)), frames};
    StftBuffers buffers(nFFT_);
    const bool transforms = fftSetup_->plan != nullptr && buffers.allocated();
    // Without a usable transform these zeros remain, and every output value is (log(logEps_) -
    // mean_) / std_.
    std::vector<float> power(static_cast<std::size_t>(nFreqBins_), 0.0f);
    for (int t = 0; t < frames; ++t) {
        if (transforms) {
            const float* frame = padded.data() + static_cast<std::size_t>(t) * hopLength_;
            for (int i = 0; i < nFFT_; ++i) buffers.input[i] = frame[i] * window_[static_cast<std::size_t>(i)];
            fftwf_execute_dft_r2c(fftSetup_->plan, buffers.input, buffers.output);
            for (int k = 0; k < nFreqBins_; ++k) {
                const float re = buffers.output[k][0];
                const float im = buffers.output[k][1];
                // This is squared magnitude without a square root or any scaling by the transform
                // length; the fixed mean and deviation have to match that scale.
                power[static_cast<std::size_t>(k)] = re * re + im * im;
            }
        }
        for (int m = 0; m < nMels_; ++m) {
            const float* row = melFilterbankFlat_.data() + static_cast<std::size_t>(m) * nFreqBins_;
            float energy = 0.0f;
            for (int k = 0; k < nFreqBins_; ++k) energy += row[k] * power[static_cast<std::size_t>(k)];
            // The offset keeps silence from becoming log(0), which is minus infinity. Frames are
            // computed one after another but stored mel-major, so each frame fills one column.
            result.mel[static_cast<std::size_t>(m) * frames + t] = (std::log(energy + logEps_) - mean_) / std_;
        }
    }
    return result;
}

} // namespace korvane
