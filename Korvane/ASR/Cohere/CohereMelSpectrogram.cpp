/*
 * Turns a block of samples into normalised log-mel rows. The constructor does the costly work
 * once: it picks the FFT size, makes the plan, and prepares the padded window, the mel weights and
 * the range of useful bins per row. Each compute() call only reads these and takes the samples
 * through padding, windowing, transform, mel sums, logarithm and normalisation. padOrTruncate()
 * then fits the rows to a fixed width and reports how many frames count.
 */
#include "Korvane/ASR/Cohere/CohereMelSpectrogram.h"

#include "Korvane/ASR/Cohere/CohereAsrError.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

namespace korvane {

namespace {

// 200/3 and ln(6.4)/27 in single precision: the Slaney scale is linear below
// 1 kHz (mel 15) and logarithmic above.
constexpr float hzPerMel = 66.666664f;
constexpr float logStep = 0.068751775f;

// The two branches meet at 1000 Hz, which is mel 15. 500 Hz gives 7.5, and 6400 Hz gives 15 + 27 =
// 42.
float hzToMel(float hz) {
    if (hz < 1000.0f) return hz / hzPerMel;
    return 15.0f + std::log(hz / 1000.0f) / logStep;
}

// Exact counterpart of hzToMel: both must keep the same constants and the same break at mel 15, or
// the filter edges shift.
float melToHz(float mel) {
    if (mel < 15.0f) return mel * hzPerMel;
    return 1000.0f * std::exp((mel - 15.0f) * logStep);
}

// The smallest power of two at least `length` (length ≥ 2); wide enough for
// any 64-bit signed length.
std::uint64_t fftSizeFor(std::int64_t length) {
    // A window of 400 gives 512; a length that already is a power of two is kept.
    std::uint64_t size = 2;
    while (size < static_cast<std::uint64_t>(length)) size <<= 1;
    return size;
}

// Owns one real input and its half spectrum of size / 2 + 1 bins, since a real signal's other bins
// are mirror images. Copying is barred because two owners would free the same memory twice.
struct FftwBuffers {
    float* input = nullptr;
    fftwf_complex* output = nullptr;

    explicit FftwBuffers(std::size_t size) : input(fftwf_alloc_real(size)), output(fftwf_alloc_complex(size / 2 + 1)) {}
    ~FftwBuffers() {
        fftwf_free(input);
        fftwf_free(output);
    }
    FftwBuffers(const FftwBuffers&) = delete;
    FftwBuffers& operator=(const FftwBuffers&) = delete;

    // FFTW's allocators report failure with a null pointer, not an exception, so callers must ask
    // before using the buffers.
    bool allocated() const { return input != nullptr && output != nullptr; }
};

} // namespace

// An estimated plan: the same on every run, and no trial transforms. It is
// executed on each call's own buffers (FFTW's aligned allocations all share
// the alignment the plan was made for), which FFTW allows from any thread.
struct CohereMelSpectrogram::Fft {
    // Null until planning succeeds, so the destructor also works when the constructor throws in
    // between.
    fftwf_plan plan = nullptr;

    ~Fft() {
        if (plan != nullptr) fftwf_destroy_plan(plan);
    }
};

CohereMelSpectrogram::SetupError::SetupError(std::uint64_t size)
    : Error("vDSP.FFT setup failed for n=" + std::to_string(size)) {}

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    // The hop divides the sample count in compute() and validFrameCount(), so zero must not get
    // through.
    if (config.hopLength < 1)
        throw CohereAsrError::invalidInput("Mel front end needs a hop of at least 1 sample, got " +
                                           std::to_string(config.hopLength));
    // The window formula divides by winLength - 1, which would be 0 for a single point.
    if (config.winLength < 2)
        throw CohereAsrError::invalidInput("Mel front end needs a window of at least 2 samples, got " +
                                           std::to_string(config.winLength));

    // The FFT is prepared first: a window too long for one is refused before
    // anything of its size is allocated.
    const std::uint64_t size = fftSizeFor(config.winLength);
    // FFTW takes the size as an int, so this check must come before the cast below.
    if (size > static_cast<std::uint64_t>(INT_MAX)) throw SetupError(size);
    {
        // FFTW's planner is not thread-safe by default. Its lock is switched on once, before the
        // first plan, so that instances can be built on several threads.
        static std::once_flag threadSafePlanner;
        std::call_once(threadSafePlanner, [] { fftwf_make_planner_thread_safe(); });
        // Needed only for planning and freed at the end of this block; compute() brings its own
        // pair.
        FftwBuffers buffers(size);
        if (!buffers.allocated()) throw SetupError(size);
        fftSetup_ = std::make_unique<Fft>();
        fftSetup_->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(size), buffers.input, buffers.output, FFTW_ESTIMATE);
        if (fftSetup_->plan == nullptr) throw SetupError(size);
    }
    nFFT_ = static_cast<std::int64_t>(size);

    const auto winLength = static_cast<std::size_t>(config.winLength);
    std::vector<float> window(winLength);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    // Dividing by winLength - 1 makes the window symmetric with zero at both ends: five points
    // give 0, 0.5, 1, 0.5, 0.
    const auto denominator = static_cast<float>(config.winLength - 1);
    for (std::size_t i = 0; i < winLength; ++i)
        window[i] = 0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / denominator));
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // A window of 400 in 512 gets 56 zeros on each side; an odd difference leaves the extra zero
    // at the end.
    const auto offset = static_cast<std::size_t>((nFFT_ - config.winLength) / 2);
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + static_cast<std::ptrdiff_t>(offset));

    melFilter_ = slaneyMelFilter(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
    for (const auto& row : melFilter_) {
        const auto isWeight = [](float weight) { return weight != 0.0f; };
        const auto first = std::find_if(row.begin(), row.end(), isWeight);
        // The base of a reverse iterator points one past the element found, so a row 0, 0, 3, 5, 0
        // gives the range 2 to 4. A row without weights gets an end of 0, and its sum loop never
        // runs.
        const auto last = std::find_if(row.rbegin(), row.rend(), isWeight).base();
        filterSupport_.emplace_back(static_cast<std::size_t>(first - row.begin()),
                                    first == row.end() ? 0 : static_cast<std::size_t>(last - row.begin()));
    }
}

// Defined here because destroying the unique_ptr needs the complete Fft type, which the header
// only declares.
CohereMelSpectrogram::~CohereMelSpectrogram() = default;
CohereMelSpectrogram::CohereMelSpectrogram(CohereMelSpectrogram&&) noexcept = default;
CohereMelSpectrogram& CohereMelSpectrogram::operator=(CohereMelSpectrogram&&) noexcept = default;

// Builds one triangle per mel row over the FFT bins, rising from its lower edge to the centre and
// falling to the upper edge. The edges are evenly spaced in mel and then converted to Hz.
std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(std::int64_t sampleRate, std::int64_t nFFT,
                                                                      std::int64_t nMels, float fMin, float fMax) {
    const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
    std::vector<float> binHz(bins);
    // Bin j lies at j * sampleRate / nFFT; at 16000 Hz and 512 points the bins are 31.25 Hz apart
    // and bin 32 is 1000 Hz.
    for (std::size_t j = 0; j < bins; ++j)
        binHz[j] = static_cast<float>(j) * static_cast<float>(sampleRate) / static_cast<float>(nFFT);

    const float melLow = hzToMel(fMin);
    const float melHigh = hzToMel(fMax);
    // Neighbouring triangles share edges, so 128 rows need 130 points. A negative row count is
    // treated as 0.
    const auto points = static_cast<std::size_t>(std::max<std::int64_t>(nMels, 0)) + 2;
    std::vector<float> edgeHz(points);
    for (std::size_t i = 0; i < points; ++i)
        edgeHz[i] = melToHz(melLow + static_cast<float>(i) * (melHigh - melLow) / static_cast<float>(nMels + 1));

    std::vector<std::vector<float>> filter(points - 2, std::vector<float>(bins, 0.0f));
    for (std::size_t m = 0; m + 2 < points; ++m) {
        const float lower = edgeHz[m];
        const float centre = edgeHz[m + 1];
        const float upper = edgeHz[m + 2];
        // A height of 2 / width gives each triangle an area of 1: a width of 100 Hz peaks at 0.02.
        // The fixed value caps the height when the edges nearly coincide.
        const float area = upper - lower <= 1e-10f ? 2e10f : 2.0f / (upper - lower);
        for (std::size_t j = 0; j < bins; ++j) {
            const float f = binHz[j];
            if (f < lower || f > upper) continue;
            const float weight = f <= centre ? (f - lower) / std::max(1e-10f, centre - lower)
                                             : (upper - f) / std::max(1e-10f, upper - centre);
            filter[m][j] = weight * area;
        }
    }
    return filter;
}

// With a hop of 160, 16000 samples give 100 valid frames out of 101, and the last is zeroed at the
// end. Empty input gives a single zero frame.
CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t hop = config_.hopLength;
    const auto fftSize = static_cast<std::size_t>(nFFT_);
    const std::size_t bins = fftSize / 2 + 1;
    const auto half = static_cast<std::size_t>(nFFT_ / 2);

    Output output;
    output.validFrames = n / hop;

    // Pre-emphasised samples with nFFT / 2 zeros on either side.
    std::vector<float> padded(audio.size() + 2 * half, 0.0f);
    float* signal = padded.data() + half;
    const float preemph = config_.preemph;
    // The filter needs a previous sample; shorter input, including none, is copied unchanged, so
    // audio[0] is never read from an empty span.
    if (preemph != 0.0f && n > 1) {
        signal[0] = audio[0];
        // Reads the untouched input, not the signal already written, or each step would build on
        // the filtered value before it.
        for (std::size_t i = 1; i < audio.size(); ++i) signal[i] = audio[i] - preemph * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), signal);
    }

    // nFFT is even, so the padding cancels it and n / hop + 1 remains. The last frame starts at or
    // before sample n of the padded signal and thus ends inside it.
    const std::int64_t numFrames = (n + 2 * (nFFT_ / 2) - nFFT_) / hop + 1;
    const auto frames = static_cast<std::size_t>(numFrames);
    output.mel.assign(melFilter_.size(), std::vector<float>(frames, 0.0f));

    FftwBuffers buffers(fftSize);
    if (!buffers.allocated()) throw std::bad_alloc();
    std::vector<float> spectrum(bins);
    const float power = config_.magPower;
    const float guard = config_.logZeroGuard;
    for (std::size_t t = 0; t < frames; ++t) {
        const float* frame = padded.data() + t * static_cast<std::size_t>(hop);
        for (std::size_t i = 0; i < fftSize; ++i) buffers.input[i] = frame[i] * paddedWindow_[i];
        fftwf_execute_dft_r2c(fftSetup_->plan, buffers.input, buffers.output);
        for (std::size_t k = 0; k < bins; ++k) {
            const float re = buffers.output[k][0];
            const float im = buffers.output[k][1];
            // A bin of 3 + 4i has magnitude 5, which an exponent of 2 turns into 25.
            spectrum[k] = std::pow(std::sqrt(re * re + im * im), power);
        }
        for (std::size_t m = 0; m < melFilter_.size(); ++m) {
            const auto& weights = melFilter_[m];
            float energy = 0.0f;
            for (std::size_t k = filterSupport_[m].first; k < filterSupport_[m].second; ++k)
                energy += weights[k] * spectrum[k];
            // A positive guard keeps the logarithm finite when a band has no energy.
            output.mel[m][t] = std::log(energy + guard);
        }
    }

    const auto valid = static_cast<std::size_t>(std::min(output.validFrames, numFrames));
    // The deviation divides by valid - 1, so a single valid frame is left as its plain log value.
    if (output.validFrames > 1) {
        // In double: a row of equal values then has its mean exactly and
        // normalises to exactly 0.
        for (auto& row : output.mel) {
            double sum = 0.0;
            for (std::size_t t = 0; t < valid; ++t) sum += row[t];
            const double mean = sum / static_cast<double>(valid);
            double squares = 0.0;
            for (std::size_t t = 0; t < valid; ++t) squares += (row[t] - mean) * (row[t] - mean);
            // Sample deviation: the values 1 and 3 have mean 2 and squares 2, so sigma is the root
            // of 2 / 1, about 1.41.
            double sigma = std::sqrt(squares / static_cast<double>(valid - 1));
            if (!std::isfinite(sigma)) sigma = 0.0;
            // Added to the deviation, not used as a minimum. For a row of equal values it is the
            // whole divisor, which avoids 0 / 0 when it is positive.
            sigma += static_cast<double>(config_.cmvnEpsilon);
            for (std::size_t t = 0; t < valid; ++t) row[t] = static_cast<float>((row[t] - mean) / sigma);
        }
    }
    // These frames were computed like the others but are left out of the statistics, so they are
    // overwritten here.
    for (auto& row : output.mel) std::fill(row.begin() + static_cast<std::ptrdiff_t>(valid), row.end(), 0.0f);
    return output;
}

std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
    return std::max<std::int64_t>(0, samples) / config_.hopLength;
}

// With 101 frames of which 100 are valid, a target of 120 appends 19 zero frames and reports 100;
// a target of 80 cuts the rows and reports 80.
CohereMelSpectrogram::FittedMel CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                    std::int64_t validFrames,
                                                                    std::int64_t fixedFrames) {
    // Must come first, since the width is read from the first row.
    if (mel.empty()) return {std::move(mel), 0};
    const auto frames = static_cast<std::int64_t>(mel.front().size());
    const std::int64_t featureLength = std::min(fixedFrames, validFrames);
    if (frames == fixedFrames) return {std::move(mel), featureLength};
    // A negative target keeps nothing rather than wrapping into a huge size.
    const auto target = static_cast<std::size_t>(std::max<std::int64_t>(fixedFrames, 0));
    if (fixedFrames < frames) {
        for (auto& row : mel)
            if (row.size() > target) row.resize(target);
    } else {
        // Worked out from the first row and added to each, so rows end equally wide only if they
        // came in equally wide.
        const auto extra = static_cast<std::size_t>(fixedFrames - frames);
        for (auto& row : mel) row.insert(row.end(), extra, 0.0f);
    }
    return {std::move(mel), featureLength};
}

} // namespace korvane
