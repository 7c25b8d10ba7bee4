/*
 * Runs audio through two models in overlapping windows and hands the joined silence probabilities
 * to the frame rule. Audio goes from file to samples, then window by window to features and
 * scores, and the results form one list in which index i stands for sample i * 160. The start of
 * the next window is computed from the length of that list, so joining and stepping depend on each
 * other. A mutex serialises detection, while the decision step touches no members and needs no
 * lock.
 */
#include "Korvane/VAD/FsmnVadManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/Shared/ShapeText.h"
#include "Korvane/VAD/FsmnVadDecision.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t featureSize = 400;
constexpr float sampleScale = 32768.0f;
constexpr std::size_t overlapFrames = 2;

std::shared_ptr<MLMultiArray> output(const platform::coreml::MLFeatureProvider& features, std::string_view name) {
    const auto value = features.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

} // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const DownloadProgressHandler& progressHandler) {
    return load(FsmnVadModels::modelsRoot(), progressHandler);
}

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const fs::path& modelsRoot,
                                                     const DownloadProgressHandler& progressHandler) {
    const fs::path folder = modelsRoot / folderName(Repo::fsmnVad);
    FsmnVadModels models = ModelHub::loadWithRecovery(Repo::fsmnVad, modelsRoot, ModelNames::FsmnVad::requiredModels(),
                                                      std::nullopt, DownloadConfig::defaultConfig, progressHandler,
                                                      [&] { return FsmnVadModels::load(folder); });
    // The mutex member makes the manager neither copyable nor movable, so callers pass it on
    // through the pointer.
    return std::make_unique<FsmnVadManager>(std::move(models));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const fs::path& audioURL) {
    const std::vector<float> samples = AudioConverter(16000.0, false).resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    // The file overload gets here only after decoding, so reading a file does not hold the lock.
    // Locking in that overload as well would deadlock, since std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    return decide(silenceProbabilities(audio));
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
    return FsmnVadDecision::decide(silence);
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
    std::vector<float> probabilities;
    const auto total = static_cast<std::int64_t>(audio.size());
    std::int64_t start = 0;
    bool first = true;
    while (start < total) {
        const std::int64_t end = std::min(start + windowSamples, total);
        const std::vector<float> window =
            windowProbabilities(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        if (first) {
            // No frames from the first window means an empty result, which the frame rule turns
            // into no segments.
            if (window.empty()) return probabilities;
            probabilities = window;
            first = false;
        } else {
            // Each later window repeats the previous one's last two frames.
            if (window.size() <= overlapFrames) return probabilities;
            probabilities.insert(probabilities.end(), window.begin() + overlapFrames, window.end());
        }
        if (start + windowSamples >= total) break;
        // If the first window gave 3050 frames, the next starts at 3048 * 160 = 487680. Its frames
        // 0 and 1 are then frames 3048 and 3049 again, and appending goes on at 3050.
        const std::int64_t next =
            (static_cast<std::int64_t>(probabilities.size()) - static_cast<std::int64_t>(overlapFrames)) *
            samplesPerFrame;
        // A window that yields too few frames would not move the grid on.
        if (next <= start || next >= total) break;
        start = next;
    }
    return probabilities;
}

std::vector<float> FsmnVadManager::windowProbabilities(std::span<const float> window) const {
    const auto samples = static_cast<std::int64_t>(window.size());
    auto waveform =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, samples}, MLMultiArrayDataType::float32);
    auto* waveformData = static_cast<float*>(waveform->dataPointer());
    // A sample of 0.5 reaches the preprocessor as 16384.
    std::transform(window.begin(), window.end(), waveformData, [](float sample) { return sample * sampleScale; });

    const auto preprocessed = models_.preprocessor->prediction(platform::coreml::MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"waveform", waveform}}));
    const auto features = output(*preprocessed, "features");
    if (features == nullptr) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    // Too few dimensions or no frames gives an empty list instead of an error, and the caller then
    // stops with what it has gathered.
    if (features->shape().size() < 2) return {};
    const std::int64_t frames = features->shape()[1];
    if (frames <= 0) return {};
    // Frames of another width would be copied across the scorer's rows, each
    // frame starting inside the one before.
    if (features->shape().size() != 3 || features->shape()[0] < 1 || features->shape()[2] != featureSize)
        throw ASRError::processingFailed("FSMN-VAD preprocessor `features` has an unexpected shape " +
                                         shapeText(features->shape()) + ", expected [1, frames, " +
                                         std::to_string(featureSize) + "]");

    // The sizes must stay in ascending order, because the first that fits wins and the last is the
    // fallback: 600 frames take 1024, and more than 3072 are cut to 3072.
    std::int64_t bucket = buckets.back();
    for (const std::int64_t size : buckets)
        if (size >= frames) {
            bucket = size;
            break;
        }
    auto feats = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucket, featureSize},
                                                MLMultiArrayDataType::float32);
    auto* featsData = static_cast<float*>(feats->dataPointer());
    // The smallest of the three bounds keeps the copy inside both arrays, even when the frames
    // outnumber the bucket.
    const std::int64_t copied = std::min({frames * featureSize, features->count(), bucket * featureSize});
    // A raw copy is right only for packed float32 data; other types or layouts are read one value
    // at a time and converted.
    if (features->dataType() == MLMultiArrayDataType::float32 && features->isContiguous()) {
        std::copy_n(static_cast<const float*>(features->dataPointer()), copied, featsData);
    } else {
        for (std::int64_t i = 0; i < copied; ++i) featsData[i] = static_cast<float>(features->value(i));
    }

    const auto scored = models_.scorer->prediction(platform::coreml::MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"feats", feats}}));
    const auto scores = output(*scored, "scores");
    if (scores == nullptr) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    const std::int64_t classes = scores->shape().size() >= 3 ? scores->shape()[2] : 1;
    // A class count of zero gives no scores here instead of a division by zero.
    const std::int64_t available = classes > 0 ? scores->count() / classes : 0;

    // Rows that only fill up the bucket are dropped: 600 frames in a bucket of 1024 give at most
    // 600 values.
    std::vector<float> probabilities(static_cast<std::size_t>(std::min(frames, available)));
    // The first value of each row is taken as the silence probability; with 5 classes, frame 3
    // reads index 15.
    for (std::size_t i = 0; i < probabilities.size(); ++i)
        probabilities[i] = static_cast<float>(scores->value(static_cast<std::int64_t>(i) * classes));
    return probabilities;
}

} // namespace korvane
