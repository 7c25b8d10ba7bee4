/*
 * Turns a recording into one speaker activity matrix by running the model over overlapping windows
 * of mel features. The samples are brought to the model's rate and converted to features once;
 * each window's predictions then have their speaker columns mapped onto those of the matrix so far
 * and are blended in. The windows must run in order, because the alignment compares a window with
 * what earlier ones wrote. A model set has to be installed by one of the initialize overloads
 * first. One mutex guards that set and is held for the whole of a processing call.
 */
#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "Korvane/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"
#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

namespace {

DiarizerTimelineConfig defaultTimelineConfig(const OfflineSortformerConfig& config) {
    return DiarizerTimelineConfig::defaultConfig(config.numSpeakers, config.frameDurationSeconds());
}

} // namespace

const AppLogger& OfflineSortformerDiarizer::logger() {
    static const AppLogger logger("OfflineSortformerDiarizer");
    return logger;
}

// Without a timeline configuration one is derived from the model's speaker count and frame
// duration, which then passes the check below. The feature settings in the body are literals, so
// changing the rate or band count in the configuration does not change the front end.
OfflineSortformerDiarizer::OfflineSortformerDiarizer(const OfflineSortformerConfig& config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config), timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig(config)) {
    if (timelineConfig_.numSpeakers != config_.numSpeakers)
        throw SortformerError::configurationError("Offline Sortformer timeline needs " +
                                                  std::to_string(config_.numSpeakers) + " speakers, got " +
                                                  std::to_string(timelineConfig_.numSpeakers));
    // The model was trained on this front end: symmetric Hann, additive floor.
    melSpectrogram_ = std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 1, std::ldexp(1.0f, -24),
                                                            AudioMelSpectrogram::LogFloorMode::additive, false,
                                                            std::nullopt, std::nullopt);
}

// Defined here because the header only forward-declares the types its unique_ptr members own, and
// deleting them needs the full definitions.
OfflineSortformerDiarizer::~OfflineSortformerDiarizer() = default;

bool OfflineSortformerDiarizer::isAvailable() const {
    // Waits for a running processComplete, which holds the same lock until it returns.
    const std::lock_guard guard(lock_);
    return models_ != nullptr;
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::coreml::MLComputeUnits computeUnits) {
    auto loaded =
        std::make_unique<OfflineSortformerModels>(OfflineSortformerModels::load(config_, modelPath, computeUnits));
    // The lock covers only the swap, so a recording in progress finishes with the set it started
    // with. config_ can be read without it because nothing changes it after construction.
    const std::lock_guard guard(lock_);
    models_ = std::move(loaded);
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::coreml::MLComputeUnits computeUnits,
                                                          const DownloadProgressHandler& progressHandler) {
    auto loaded = std::make_unique<OfflineSortformerModels>(
        OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler));
    const std::lock_guard guard(lock_);
    models_ = std::move(loaded);
}

void OfflineSortformerDiarizer::initialize(const OfflineSortformerModels& models) {
    auto copy = std::make_unique<OfflineSortformerModels>(models);
    const std::lock_guard guard(lock_);
    models_ = std::move(copy);
}

std::vector<float> OfflineSortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate) const {
    const auto target = static_cast<double>(config_.sampleRate);
    // An absent rate and one equal to the target both take the plain copy; 44100, for example, is
    // resampled to 16000.
    if (sourceSampleRate && *sourceSampleRate != target)
        return AudioConverter(target, false).resample(samples, *sourceSampleRate);
    return std::vector<float>(samples.begin(), samples.end());
}

std::shared_ptr<DiarizerTimeline>
OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL) {
    const std::vector<float> samples =
        AudioConverter(static_cast<double>(config_.sampleRate), false).resampleAudioFile(audioFileURL);
    // The samples are already at the model's rate, so none is passed. The lock is left to the
    // called overload, as std::mutex is not recursive and taking it here too would deadlock.
    return processComplete(samples, std::nullopt);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    const std::lock_guard guard(lock_);
    // Checked before the input, so even an empty recording needs a loaded model.
    if (!models_) throw SortformerError::notInitialized();
    const std::vector<float> x = normalizeSamples(samples, sourceSampleRate);
    if (x.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const AudioMelSpectrogram::FlatResult features =
        melSpectrogram_->computeFlatTransposed(x, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const int bands = config_.melFeatures;
    // Takes the smaller of the reported frame count and the complete rows in the buffer, so that
    // the window slices below stay inside it.
    const int melFrames =
        std::min(features.numFrames, static_cast<int>(features.mel.size() / static_cast<std::size_t>(bands)));

    const int w = config_.windowOutputFrames;
    const int f = config_.subsamplingFactor;
    const int wm = w * f;
    const int s = config_.numSpeakers;
    // Capping the overlap at w - 1 keeps the step at one output frame or more; otherwise the loop
    // could stand still. A negative setting means no overlap.
    const int rawOverlap = std::min(config_.overlapOutputFrames, w - 1);
    const int overlap = std::max(rawOverlap, 0);
    // By default (384 - 100) * 8 = 2272 mel frames. The step is a multiple of f, so begin / f
    // below is exact.
    const int melStride = (w - overlap) * f;
    // Rounds up so that a partial last group still gets an output frame: 5000 mel frames give 625,
    // and 5001 give 626.
    const int total = (melFrames + f - 1) / f;

    std::vector<float> merged(static_cast<std::size_t>(total) * s, 0.0f);
    std::vector<bool> covered(static_cast<std::size_t>(total), false);
    int windows = 0;
    // With 5000 mel frames the first window takes 0 to 3071 and the second starts at 2272 with the
    // remaining 2728, after which the loop stops. With no mel frames it does not run and the
    // matrix stays empty.
    for (int begin = 0; begin < melFrames;) {
        const int remaining = melFrames - begin;
        const int valid = std::min(remaining, wm);
        const std::span<const float> slice(features.mel.data() + static_cast<std::size_t>(begin) * bands,
                                           static_cast<std::size_t>(valid) * bands);
        const std::vector<float> preds = models_->runOffline(slice, valid);
        // Only rows backed by real input count: 2728 mel frames give 341, which from output frame
        // 284 ends exactly at 625.
        const int used = std::min((valid + f - 1) / f, w);
        // A model that returns fewer rows than the window needs is broken; it
        // is refused rather than read past its end.
        if (preds.size() < static_cast<std::size_t>(used) * s)
            throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(preds.size()) +
                                                   " values, fewer than " + std::to_string(used) + " frames of " +
                                                   std::to_string(s));
        const int first = begin / f;

        // map[i] is the column of the merged matrix that receives column i of this window. It must
        // be a permutation, or two speakers would be written into one column. The identity stays
        // in place for the first window and when there is no overlap.
        std::vector<std::int64_t> map(static_cast<std::size_t>(s));
        for (int i = 0; i < s; ++i) map[static_cast<std::size_t>(i)] = i;
        if (windows > 0 && rawOverlap > 0 && total - first >= 0) {
            // Limited by the rows left in the matrix, the rows predicted and the overlap, so both
            // spans stay in bounds. In the example this is min(341, 341, 100) = 100.
            const int shared = std::min({total - first, used, overlap});
            if (shared >= 1)
                map = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(merged).subspan(static_cast<std::size_t>(first) * s,
                                                           static_cast<std::size_t>(shared) * s),
                    std::span<const float>(preds).first(static_cast<std::size_t>(shared) * s), shared, s);
        }

        for (int j = 0; j < used; ++j) {
            const int g = first + j;
            if (g >= total) break;
            float* row = merged.data() + static_cast<std::size_t>(g) * s;
            const float* in = preds.data() + static_cast<std::size_t>(j) * s;
            // Read once per row, before the flag is set below, so that all speakers of a frame are
            // treated alike.
            const bool seen = covered[static_cast<std::size_t>(g)];
            for (int i = 0; i < s; ++i) {
                float& target = row[map[static_cast<std::size_t>(i)]];
                // Values of 0.8 and 0.4 become 0.6. It is a running average: when a third window
                // reaches the same frame, it weighs one half and the first two a quarter apiece.
                target = seen ? (target + in[i]) * 0.5f : in[i];
            }
            covered[static_cast<std::size_t>(g)] = true;
        }

        ++windows;
        // A short window has reached the end of the recording. A window that is exactly full goes
        // on, so 3072 mel frames get a second window from 2272 whose 100 output frames all overlap
        // the first.
        if (remaining < wm) break;
        begin += melStride;
    }

    logger().info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(total) +
                  " frames");
    return std::make_shared<DiarizerTimeline>(merged, std::span<const float>(), timelineConfig_, true);
}

} // namespace korvane
