/*
 * Computes log-mel features: audio is cut into overlapping windowed frames, each frame's power
 * spectrum comes from FFTW, and triangular mel filters sum it before the logarithm. The
 * constructor checks the sizes and prepares window, filters and FFT plan for later calls to reuse.
 * The flat methods share one routine and differ in padding, frame count and memory layout, while
 * `compute` has its own frame buffer and uses the filters row by row. Both paths run through the
 * same FFT arrays, which is why calls on one instance must not overlap. No audio is kept between
 * calls.
 */
#include "Korvane/Audio/AudioMelSpectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace korvane {

namespace {

// The filterbank constants in single precision: 200/3, ln(6.4)/27, and
// 1000 ÷ 66.666664 rounded to float (one step above 15, not 15 itself).
constexpr float hzPerMelBelow1k = 66.666664f;
constexpr float logStep = 0.068751775f;
constexpr float melAt1k = 15.000001f;
// Twice the single-precision π 3.1415925 (one unit in the last place below
// the float nearest to 2π).
constexpr float twoPi = 6.283185f;

// Linear below 1000 Hz and logarithmic from there on: 500 Hz gives about 7.5 mel and 6400 Hz about
// 42. The offset `melAt1k` is what the linear branch would give at 1000 Hz, so the two branches
// meet without a jump.
float hzToMel(float hz) {
    if (hz >= 1000.0f) return std::log(hz / 1000.0f) / logStep + melAt1k;
    return hz / hzPerMelBelow1k;
}

// Inverse of `hzToMel`. The branch point has to be the same `melAt1k` that 1000 Hz maps to, or
// values near the joint would come back through the wrong formula.
float melToHz(float mel) {
    if (mel >= melAt1k) return 1000.0f * std::exp((mel - melAt1k) * logStep);
    return mel * hzPerMelBelow1k;
}

void requireArgument(bool condition, const std::string& message) {
    if (!condition) throw std::invalid_argument("AudioMelSpectrogram: " + message);
}

} // namespace

// FFTW's planner keeps global state; once this is set, plans may be made and
// destroyed from any thread, also by other users of FFTW in the process.
// Executing a finished plan is always safe.
struct AudioMelSpectrogram::Fft {
    int length = 0;
    float* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;

    // Gives null when FFTW cannot allocate the buffers or make the plan. The spectrum methods test
    // for that null before they touch the buffers.
    static std::unique_ptr<Fft> make(int length) {
        static std::once_flag threadSafePlanner;
        std::call_once(threadSafePlanner, [] { fftwf_make_planner_thread_safe(); });
        auto fft = std::make_unique<Fft>();
        fft->length = length;
        fft->input = fftwf_alloc_real(static_cast<std::size_t>(length));
        // The spectrum of real input is conjugate symmetric, so FFTW writes only the first length
        // / 2 + 1 bins, 257 for a length of 512.
        fft->output = fftwf_alloc_complex(static_cast<std::size_t>(length / 2 + 1));
        if (fft->input == nullptr || fft->output == nullptr) return nullptr;
        // Estimated rather than measured plans: the same plan on every run and
        // every instance, so results never depend on timing, and no trial
        // transforms at construction.
        fft->plan = fftwf_plan_dft_r2c_1d(length, fft->input, fft->output, FFTW_ESTIMATE);
        if (fft->plan == nullptr) return nullptr;
        return fft;
    }

    // Also runs on a half-built object when `make` gives up early, hence the test for a plan that
    // was never made. The plan goes before the buffers it was made for.
    ~Fft() {
        if (plan != nullptr) fftwf_destroy_plan(plan);
        fftwf_free(input);
        fftwf_free(output);
    }
};

// Checks come first, because the sizes are cast to unsigned types and used as divisors and buffer
// lengths afterwards. `padTo` is raised to at least 1 so that rounding the frame count never
// divides by zero.
AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic, std::optional<std::vector<float>> window,
                                         std::optional<std::vector<float>> filterbank)
    : sampleRate_(sampleRate), nFFT_(nFFT), hopLength_(hopLength), winLength_(winLength), fMin_(0.0f),
      fMax_(static_cast<float>(sampleRate) * 0.5f), preemph_(preemph), logFloor_(logFloor), logFloorMode_(logFloorMode),
      padValue_(0.0f), nMels_(nMels), padTo_(std::max(1, padTo)), windowPeriodic_(windowPeriodic) {
    requireArgument(sampleRate >= 0 && nMels >= 0 && winLength >= 0, "sizes must not be negative");
    requireArgument(nFFT > 0 && hopLength > 0, "FFT size and hop length must be positive");
    // The windowed samples are written into a frame of nFFT values at offset (nFFT - winLength) /
    // 2; a longer window would run outside that frame.
    requireArgument(winLength <= nFFT, "window length exceeds the FFT size");
    const int nBins = nFFT / 2 + 1;

    if (window) {
        requireArgument(window->size() == static_cast<std::size_t>(winLength), "window size differs from winLength");
        hannWindow_ = std::move(*window);
    } else {
        hannWindow_ = createHannWindow(winLength, windowPeriodic);
    }

    if (filterbank) {
        requireArgument(filterbank->size() == static_cast<std::size_t>(nMels) * static_cast<std::size_t>(nBins),
                        "filterbank size differs from nMels × (nFFT/2 + 1)");
        // Cuts the flat input into one row per band. With 257 bins, row 2 covers values 514 to
        // 770.
        melFilterbank_.reserve(static_cast<std::size_t>(nMels));
        for (int m = 0; m < nMels; ++m) {
            auto rowStart = filterbank->begin() + static_cast<std::ptrdiff_t>(m) * nBins;
            melFilterbank_.emplace_back(rowStart, rowStart + nBins);
        }
    } else {
        melFilterbank_ = createMelFilterbank(nFFT, nMels, sampleRate, 0.0f, static_cast<float>(sampleRate) * 0.5f);
    }

    // The same weights laid end to end, row m starting at m × nBins, for the inner loop of the
    // flat methods. The nested form stays for `getFilterbank` and `applyMelFilterbank`, so the two
    // must keep equal contents.
    melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(nBins));
    for (const auto& row : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    for (const auto& row : melFilterbank_) {
        auto isWeight = [](float weight) { return weight != 0.0f; };
        auto first = std::find_if(row.begin(), row.end(), isWeight);
        // The base of the reverse iterator points one past the last non-zero weight, so ranges are
        // half open: weights 0, 0, 0.2, 0.5, 0 give 2 to 4. A row without any weight gets an empty
        // range and an energy of 0.
        auto last = std::find_if(row.rbegin(), row.rend(), isWeight).base();
        bandSupport_.emplace_back(static_cast<std::size_t>(first - row.begin()),
                                  first == row.end() ? static_cast<std::size_t>(first - row.begin())
                                                     : static_cast<std::size_t>(last - row.begin()));
    }

    fftSetup_ = Fft::make(nFFT);
    powerSpec_.assign(static_cast<std::size_t>(nBins), 0.0f);
    frame_.assign(static_cast<std::size_t>(nFFT), 0.0f);
}

// Defined here because destroying or replacing the `unique_ptr` needs the complete `Fft` type,
// which the header only declares. A move hands over the `Fft` object itself, so the buffer
// addresses fixed in its plan stay valid.
AudioMelSpectrogram::~AudioMelSpectrogram() = default;
AudioMelSpectrogram::AudioMelSpectrogram(AudioMelSpectrogram&&) noexcept = default;
AudioMelSpectrogram& AudioMelSpectrogram::operator=(AudioMelSpectrogram&&) noexcept = default;

AudioMelSpectrogram AudioMelSpectrogram::makeStandard() {
    return AudioMelSpectrogram(16000, 128, 512, 160, 400, defaultPreemph, 1, 0x1p-24f, LogFloorMode::additive, false,
                               std::nullopt, std::nullopt);
}

// The symmetric form divides by length - 1 and ends on zero again: five points give 0, 0.5, 1,
// 0.5, 0. The periodic form divides by the length and leaves out that closing zero: four points
// give 0, 0.5, 1, 0.5.
std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    // A one-point symmetric window would divide 0 by 0; its only value is the peak.
    if (length == 1 && !periodic) return {1.0f};
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        window[static_cast<std::size_t>(i)] = 0.5f * (1.0f - std::cos(static_cast<float>(i) * twoPi / denominator));
    }
    return window;
}

// Places nMels + 2 edges at equal steps on the mel scale and converts them to Hz. Band m rises
// from edge m to edge m + 1 and falls to edge m + 2, so neighbouring triangles overlap by half of
// their edges.
std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    const int nBins = nFFT / 2 + 1;
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
    for (int i = 0; i < nMels + 2; ++i) {
        const float mel = static_cast<float>(i) * (melMax - melMin) / static_cast<float>(nMels + 1) + melMin;
        edges[static_cast<std::size_t>(i)] = melToHz(mel);
    }
    std::vector<float> binFrequencies(static_cast<std::size_t>(std::max(nBins, 0)));
    for (int k = 0; k < nBins; ++k) {
        binFrequencies[static_cast<std::size_t>(k)] =
            static_cast<float>(k) * static_cast<float>(sampleRate) / static_cast<float>(nFFT);
    }

    std::vector<std::vector<float>> rows(static_cast<std::size_t>(nMels),
                                         std::vector<float>(binFrequencies.size(), 0.0f));
    for (int m = 0; m < nMels; ++m) {
        const float lower = edges[static_cast<std::size_t>(m)];
        const float centre = edges[static_cast<std::size_t>(m) + 1];
        const float upper = edges[static_cast<std::size_t>(m) + 2];
        // Scales each triangle to an area of one over Hz, so wide high bands don't outweigh narrow
        // low ones. Edges at 0, 100 and 200 Hz give 0.01 at the centre and 0.005 at 50 Hz.
        const float enorm = 2.0f / (upper - lower);
        auto& row = rows[static_cast<std::size_t>(m)];
        for (std::size_t k = 0; k < binFrequencies.size(); ++k) {
            const float bin = binFrequencies[k];
            // A bin exactly on the centre belongs to the falling side, where it gets the full peak
            // weight. Bins outside the triangle keep the zero the row was filled with.
            if (lower <= bin && bin < centre) {
                row[k] = (bin - lower) * enorm / (centre - lower);
            } else if (centre <= bin && bin <= upper) {
                row[k] = (upper - bin) * enorm / (upper - centre);
            }
        }
    }
    return rows;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    return computeFlatInto(audio, lastAudioSample, paddingMode, expectedFrameCount, Layout::timeMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample) {
    return computeFlatInto(audio, lastAudioSample, PaddingMode::center, std::nullopt, Layout::timeMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    return computeFlatInto(audio, lastAudioSample, PaddingMode::center, std::nullopt, Layout::melMajor);
}

// The floor keeps silence finite: an energy of 0 gives ln(floor) in both modes, about -16.64 for a
// floor of 2^-24. Additive mode shifts every energy slightly, while clamped mode leaves those
// above the floor untouched.
float AudioMelSpectrogram::logOf(float energy) const {
    if (logFloorMode_ == LogFloorMode::additive) return std::log(energy + logFloor_);
    return std::log(std::max(energy, logFloor_));
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatInto(std::span<const float> audio,
                                                                     float lastAudioSample, PaddingMode paddingMode,
                                                                     std::optional<int> expectedFrameCount,
                                                                     Layout layout) {
    const auto count = static_cast<std::int64_t>(audio.size());
    const std::int64_t halfFFT = nFFT_ / 2;
    // With FFT 512, hop 160 and window 400, 16000 samples give 16112 / 160 + 1 = 101 centred
    // frames, or 15488 / 160 + 1 = 97 when already padded. Centred counting uses the window
    // length, pre-padded counting the whole FFT size.
    std::int64_t melLength = paddingMode == PaddingMode::center
                                 ? (count + 2 * halfFFT - winLength_) / hopLength_ + 1
                                 : std::max<std::int64_t>(0, (count - nFFT_) / hopLength_ + 1);
    if (expectedFrameCount) melLength = *expectedFrameCount;
    // Nothing to compute still yields one zero-filled frame of nMels values, marked by a melLength
    // of 0. Callers must go by melLength to tell it from real output.
    if (count == 0 || melLength <= 0) {
        return FlatResult{std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
    }
    // Rounds up to a multiple of padTo: 101 frames with padTo 16 become 112. The 11 added frames
    // keep the plain 0 that `mel` is filled with, not the log of the floor.
    const std::int64_t numFrames = (melLength + padTo_ - 1) / padTo_ * padTo_;

    const std::int64_t pad = paddingMode == PaddingMode::center ? halfFFT : 0;
    const std::int64_t paddedCount = count + 2 * pad;
    std::vector<float> padded(static_cast<std::size_t>(paddedCount), 0.0f);
    float* emphasised = padded.data() + pad;
    if (preemph_ == 0.0f) {
        std::copy(audio.begin(), audio.end(), emphasised);
    } else {
        // The first sample needs its predecessor from the previous chunk. With a factor of 0.97, a
        // last sample of 0.5 and audio 1, 1, the results are 0.515 and 0.03. The early return
        // above guarantees that `audio[0]` exists.
        emphasised[0] = audio[0] - preemph_ * lastAudioSample;
        for (std::int64_t n = 1; n < count; ++n) emphasised[n] = audio[n] - preemph_ * audio[n - 1];
    }

    const auto nMels = static_cast<std::size_t>(nMels_);
    const auto nBins = powerSpec_.size();
    std::vector<float> mel(nMels * static_cast<std::size_t>(numFrames), 0.0f);
    std::vector<float> energies(nMels);
    const std::int64_t windowOffset = (nFFT_ - winLength_) / 2;

    for (std::int64_t t = 0; t < melLength; ++t) {
        std::fill(frame_.begin(), frame_.end(), 0.0f);
        const std::int64_t start = t * hopLength_ + windowOffset;
        // The window offset can push the last frame past the padded signal: 16048 samples give 102
        // frames, and the last starts at 16216 of 16560, leaving 344 samples for a window of 400.
        // The rest stays zero. An expected count beyond the audio makes this negative, so the loop
        // is skipped and the frame holds the log of the floor.
        const std::int64_t available = std::min<std::int64_t>(paddedCount - start, winLength_);
        for (std::int64_t k = 0; k < available; ++k) {
            frame_[static_cast<std::size_t>(windowOffset + k)] =
                padded[static_cast<std::size_t>(start + k)] * hannWindow_[static_cast<std::size_t>(k)];
        }
        computePowerSpectrumInPlace();

        // Each band sums its bins in index order.
        for (std::size_t m = 0; m < nMels; ++m) {
            const float* weights = melFilterbankFlat_.data() + m * nBins;
            const auto [first, end] = bandSupport_[m];
            float sum = 0.0f;
            for (std::size_t k = first; k < end; ++k) sum += weights[k] * powerSpec_[k];
            energies[m] = sum;
        }

        for (std::size_t m = 0; m < nMels; ++m) {
            const float value = logOf(energies[m]);
            // Mel-major rows are numFrames long, not melLength, so that padding frames sit at the
            // end of each band's row.
            const std::size_t index = layout == Layout::timeMajor
                                          ? static_cast<std::size_t>(t) * nMels + m
                                          : m * static_cast<std::size_t>(numFrames) + static_cast<std::size_t>(t);
            mel[index] = value;
        }
    }
    return FlatResult{std::move(mel), static_cast<int>(melLength), static_cast<int>(numFrames)};
}

void AudioMelSpectrogram::computePowerSpectrumInPlace() {
    // Without a plan the spectrum stays as it was (zero on a fresh instance).
    if (!fftSetup_) return;
    // The plan is tied to its own arrays, so each frame must be copied into them before it runs.
    std::copy(frame_.begin(), frame_.end(), fftSetup_->input);
    fftwf_execute(fftSetup_->plan);
    for (std::size_t k = 0; k < powerSpec_.size(); ++k) {
        const float real = fftSetup_->output[k][0];
        const float imaginary = fftSetup_->output[k][1];
        powerSpec_[k] = real * real + imaginary * imaginary;
    }
}

// Like `computePowerSpectrumInPlace`, but for a frame of any length and into a new vector: longer
// frames are cut to nFFT and shorter ones filled with zeros.
std::vector<float> AudioMelSpectrogram::computePowerSpectrum(std::span<const float> frame) {
    const auto nBins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    std::vector<float> power(nBins, 0.0f);
    if (!fftSetup_) return power;
    const std::size_t copied = std::min(static_cast<std::size_t>(nFFT_), frame.size());
    std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(copied), fftSetup_->input);
    // Clears what the previous transform left behind a short frame; it would otherwise enter this
    // spectrum.
    std::fill(fftSetup_->input + copied, fftSetup_->input + nFFT_, 0.0f);
    fftwf_execute(fftSetup_->plan);
    for (std::size_t k = 0; k < nBins; ++k) {
        const float real = fftSetup_->output[k][0];
        const float imaginary = fftSetup_->output[k][1];
        power[k] = real * real + imaginary * imaginary;
    }
    return power;
}

// Sums over the full rows rather than the non-zero ranges, and over no more bins than both the row
// and the spectrum hold.
std::vector<float> AudioMelSpectrogram::applyMelFilterbank(const std::vector<float>& powerSpec) const {
    std::vector<float> energies(melFilterbank_.size(), 0.0f);
    for (std::size_t m = 0; m < melFilterbank_.size(); ++m) {
        const auto& row = melFilterbank_[m];
        const std::size_t bins = std::min(row.size(), powerSpec.size());
        float sum = 0.0f;
        for (std::size_t k = 0; k < bins; ++k) sum += row[k] * powerSpec[k];
        energies[m] = sum;
    }
    return energies;
}

// Samples sit at the start of the FFT frame here, not in its middle as in the flat methods. That
// shift changes only the phase, so the power of the same windowed samples agrees apart from
// rounding.
AudioMelSpectrogram::BatchResult AudioMelSpectrogram::compute(const std::vector<float>& audio) {
    const auto count = static_cast<std::int64_t>(audio.size());
    // Only whole windows count when the audio is long enough: 16000 samples with window 400 and
    // hop 160 give 15600 / 160 + 1 = 98 frames. Division truncates toward zero, so audio less than
    // one hop short of a window still gives one frame, and the index test below leaves its missing
    // samples at zero.
    const std::int64_t frames = (count - winLength_) / hopLength_ + 1;
    if (frames <= 0) return BatchResult{{}, 0};

    const auto nMels = static_cast<std::size_t>(nMels_);
    std::vector<std::vector<float>> bands(nMels, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    std::vector<float> frame(static_cast<std::size_t>(nFFT_));
    for (std::int64_t t = 0; t < frames; ++t) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (std::int64_t j = 0; j < winLength_; ++j) {
            const std::int64_t index = t * hopLength_ + j;
            if (index < count) {
                frame[static_cast<std::size_t>(j)] =
                    audio[static_cast<std::size_t>(index)] * hannWindow_[static_cast<std::size_t>(j)];
            }
        }
        const std::vector<float> energies = applyMelFilterbank(computePowerSpectrum(frame));
        for (std::size_t m = 0; m < nMels; ++m) bands[m][static_cast<std::size_t>(t)] = logOf(energies[m]);
    }
    BatchResult result;
    result.mel.push_back(std::move(bands));
    result.melLength = static_cast<int>(frames);
    return result;
}

} // namespace korvane
