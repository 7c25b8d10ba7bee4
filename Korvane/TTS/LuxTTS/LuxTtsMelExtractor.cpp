/*
 * Turns audio samples into log-mel frames: each frame is windowed, transformed by FFTW into a
 * magnitude spectrum, summed into bands and passed through a floored natural logarithm. extract
 * relies on two things prepared in the constructor: a reference to tables built once and read by
 * every extractor, and a transform plan of its own. A plan that cannot be made raises no error
 * there; extract checks for it and returns no frames.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsMelExtractor.h"

#include "Korvane/TTS/LuxTTS/LuxTtsConstants.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace korvane {

// Each band touches only a few of the 513 bins; products with the zero
// weights outside them would add exact zeros, so skipping them leaves every
// sum as it was.
struct LuxTtsMelExtractor::Tables {
    std::vector<float> window;
    // Stored band after band: the weight of bin k is at band * bins + k.
    std::vector<float> filterbank;
    // Half-open bin range of each band's nonzero weights; both ends are equal for a band that has
    // none.
    std::vector<std::pair<std::int64_t, std::int64_t>> bandBins;
};

// FFTW's planner keeps global state; once it is made thread-safe, plans may
// be made and destroyed from any thread. Executing a plan on other buffers
// of the same alignment is always safe.
struct LuxTtsMelExtractor::Plan {
    // Stays null when a buffer or the plan could not be made; extract tests for this before it
    // runs.
    fftwf_plan plan = nullptr;

    explicit Plan(std::int64_t length) {
        static std::once_flag threadSafePlanner;
        std::call_once(threadSafePlanner, [] { fftwf_make_planner_thread_safe(); });
        // These buffers serve planning only and are freed at once. The plan assumes their
        // alignment, so the buffers later given to it must come from the fftwf_alloc functions
        // too.
        float* input = fftwf_alloc_real(static_cast<std::size_t>(length));
        fftwf_complex* output = fftwf_alloc_complex(static_cast<std::size_t>(length / 2 + 1));
        if (input != nullptr && output != nullptr)
            plan = fftwf_plan_dft_r2c_1d(static_cast<int>(length), input, output, FFTW_ESTIMATE);
        fftwf_free(input);
        fftwf_free(output);
    }
    ~Plan() {
        if (plan != nullptr) fftwf_destroy_plan(plan);
    }
};

// nFFT has its default value by now because it is declared before fftSetup_; moving it below would
// plan with an unset length.
LuxTtsMelExtractor::LuxTtsMelExtractor() : tables_(sharedTables()), fftSetup_(std::make_unique<Plan>(nFFT)) {}

// Defined here, where Plan is complete, because unique_ptr needs the full type to delete it.
LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

// Adding half a hop before the integer division rounds to the nearest count: 127 samples give 0
// frames, 128 and 383 give 1, 384 give 2.
std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) {
    return (sampleCount + LuxTtsConstants::hopLength / 2) / LuxTtsConstants::hopLength;
}

const std::vector<float>& LuxTtsMelExtractor::hannWindow() const {
    return tables_.window;
}

const std::vector<float>& LuxTtsMelExtractor::melFilterbankFlat() const {
    return tables_.filterbank;
}

// Dividing by length, not length − 1, gives one full period without a second zero at the end:
// length 4 yields about 0, 0.5, 1, 0.5. A length of zero or less yields an empty window.
std::vector<float> LuxTtsMelExtractor::periodicHannWindow(std::int64_t length) {
    std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    const float twoPi = 6.283185f;
    for (std::int64_t i = 0; i < length; ++i)
        window[i] = 0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(length)));
    return window;
}

// Builds triangles whose corners are evenly spaced in mel from 0 Hz to half the sample rate. A
// band starts at its own point, peaks at the next and ends at the one after, hence nMels + 2
// points. Peaks have height 1 with no scaling by band width.
std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                        std::int64_t sampleRate) {
    const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const std::int64_t bins = nFFT / 2 + 1;
    const double nyquist = static_cast<double>(sampleRate) / 2.0;
    const double top = mel(nyquist);
    std::vector<double> points(static_cast<std::size_t>(nMels + 2));
    for (std::int64_t i = 0; i < nMels + 2; ++i)
        points[i] = hz(top * static_cast<double>(i) / static_cast<double>(nMels + 1));
    std::vector<float> weights(static_cast<std::size_t>(nMels * bins), 0.0f);
    for (std::int64_t band = 0; band < nMels; ++band) {
        const double lower = points[band], centre = points[band + 1], upper = points[band + 2];
        for (std::int64_t k = 0; k < bins; ++k) {
            const double f = static_cast<double>(k) * nyquist / static_cast<double>(nFFT / 2);
            const double rising = (f - lower) / (centre - lower);
            const double falling = (upper - f) / (upper - centre);
            // The lower of the two slopes forms the triangle, and the clamp removes what lies
            // outside. With corners at 100, 200 and 400 Hz, a bin at 250 Hz has slopes 1.5 and
            // 0.75 and gets 0.75; one at 450 Hz has a falling slope of −0.25 and gets 0.
            weights[band * bins + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)));
        }
    }
    return weights;
}

// The static is built on the first call, with concurrent callers waiting for it, and lasts until
// the process exits, so the reference held by each extractor stays valid.
const LuxTtsMelExtractor::Tables& LuxTtsMelExtractor::sharedTables() {
    static const Tables tables = [] {
        Tables made;
        made.window = periodicHannWindow(LuxTtsConstants::nFFT);
        made.filterbank = htkMelFilterbank(LuxTtsConstants::nFFT, LuxTtsConstants::nMels, LuxTtsConstants::melSampleRate);
        const std::int64_t bins = LuxTtsConstants::nFFT / 2 + 1;
        for (std::int64_t band = 0; band < LuxTtsConstants::nMels; ++band) {
            const float* row = made.filterbank.data() + band * bins;
            // Zeros are trimmed from both ends: a row 0, 0, 0.5, 1, 0.5, 0 gives the range 2 to 5.
            // A row of zeros gives bins to bins, an empty range.
            std::int64_t first = 0, last = bins;
            while (first < bins && row[first] == 0.0f) ++first;
            while (last > first && row[last - 1] == 0.0f) --last;
            made.bandBins.emplace_back(first, last);
        }
        return made;
    }();
    return tables;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t frames = frameCount(n);
    // Past this test the audio is not empty, which the clamp below needs for its upper bound of n
    // − 1.
    if (frames <= 0 || fftSetup_->plan == nullptr) return {};

    const std::int64_t half = nFFT / 2;
    const std::int64_t bins = half + 1;
    const auto at = [&](std::int64_t index) { return audio[std::clamp<std::int64_t>(index, 0, n - 1)]; };
    std::vector<float> padded(static_cast<std::size_t>(n + nFFT));
    // Mirrors the start without doubling the edge: padded[0] is audio[512], padded[511] is
    // audio[1], and audio[0] follows. Where short audio runs out, the clamp repeats its last
    // sample: with 200 samples, index 512 reads audio[199].
    for (std::int64_t k = 0; k < half; ++k) padded[k] = at(half - k);
    std::copy(audio.begin(), audio.end(), padded.begin() + half);
    for (std::int64_t i = 0; i < half; ++i) padded[half + n + i] = at(n - 2 - i);

    // The destructor frees both buffers on every way out, including an exception from a vector
    // below. The literal sizes must keep pace with nFFT and bins.
    struct Buffers {
        float* frame = fftwf_alloc_real(1024);
        fftwf_complex* spectrum = fftwf_alloc_complex(513);
        ~Buffers() {
            fftwf_free(frame);
            fftwf_free(spectrum);
        }
    } buffers;
    if (buffers.frame == nullptr || buffers.spectrum == nullptr) return {};
    std::vector<float> magnitudes(static_cast<std::size_t>(bins));
    const std::vector<float>& window = tables_.window;
    const std::vector<float>& filterbank = tables_.filterbank;

    std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t) {
        // The padding puts sample t * hop of the audio at the middle of frame t. The last frame
        // starts no later than n − 128, so its nFFT values lie within the padded audio.
        const float* source = padded.data() + t * hop;
        for (std::int64_t i = 0; i < nFFT; ++i) buffers.frame[i] = source[i] * window[i];
        fftwf_execute_dft_r2c(fftSetup_->plan, buffers.frame, buffers.spectrum);
        for (std::int64_t k = 0; k < bins; ++k) {
            const float re = buffers.spectrum[k][0];
            const float im = buffers.spectrum[k][1];
            magnitudes[k] = std::sqrt(re * re + im * im);
        }
        std::vector<float>& row = rows[t];
        row.resize(static_cast<std::size_t>(nMels));
        for (std::int64_t band = 0; band < nMels; ++band) {
            const float* weights = filterbank.data() + band * bins;
            float sum = 0.0f;
            for (std::int64_t k = tables_.bandBins[band].first; k < tables_.bandBins[band].second; ++k)
                sum += weights[k] * magnitudes[k];
            // The floor keeps a silent or empty band from becoming the logarithm of zero, which is
            // minus infinity.
            row[band] = std::log(std::max(sum, LuxTtsConstants::logMelFloor));
        }
    }
    return rows;
}

} // namespace korvane
