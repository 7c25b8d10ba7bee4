/*
 * Turns one chunk of audio into per-frame activity of three speaker slots. getSegments copies the
 * samples into an aligned input array, runs the model, checks the shape of its scores and hands
 * them as nested vectors to powersetConversion, which picks one class per frame and spreads that
 * class's slot bits into a row of ones and zeros. If the aligned work array cannot be made, a twin
 * on plain vectors yields the same values. A refused chunk size or unusable model output ends as a
 * DiarizerError.
 */
#include "Korvane/Diarizer/Classic/SegmentationProcessor.h"

#include "Korvane/Diarizer/Core/DiarizerError.h"
#include "Korvane/ML/MLMultiArrayExtensions.h"
#include "Korvane/ML/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <array>
#include <string>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Active slots of each powerset class, one bit per slot.
constexpr std::array<unsigned, SegmentationProcessor::powersetClasses> classSlots = {0b000, 0b001, 0b010, 0b100,
                                                                                     0b011, 0b101, 0b110};

// The first greatest score's index; a score that is not a number never wins.
std::size_t bestClass(std::span<const float> scores) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < scores.size(); ++k)
        if (scores[k] > scores[best]) best = k;
    return best;
}

// The bound is tested on the winning index, not on the row's width: a win at index 7 throws, while
// index 4 gives 0b011, slots 0 and 1.
unsigned slotsOf(std::size_t powersetClass) {
    if (powersetClass >= classSlots.size())
        throw DiarizerError::processingFailed("Segmentation model scored unknown class " +
                                              std::to_string(powersetClass));
    return classSlots[powersetClass];
}

} // namespace

SegmentationProcessor::Segments SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                   const platform::coreml::MLModel& segmentationModel,
                                                                   std::int64_t chunkSize) const {
    // Must come before the cast to size_t below, where a negative size would turn into a huge
    // count.
    if (chunkSize < 0)
        throw DiarizerError::processingFailed("Invalid segmentation chunk size " + std::to_string(chunkSize));
    const auto audio = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    // An 80000-sample chunk with a chunkSize of 160000 copies 80000; a longer chunk loses its tail
    // here.
    const std::size_t copied = std::min(static_cast<std::size_t>(chunkSize), audioChunk.size());
    memoryOptimizer_.optimizedCopy(audioChunk.first(copied), *audio, 0, true);

    const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue(audio)}});
    const platform::coreml::MLPredictionOptions options;
    prefetchToNeuralEngine(*audio);
    Segments result;
    result.output = segmentationModel.prediction(input, options);

    const auto value = result.output->featureValue("segments");
    const std::shared_ptr<MLMultiArray> array = value ? value->multiArrayValue() : nullptr;
    if (array == nullptr) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    const auto& shape = array->shape();
    // The rank is tested first so that the shape indexes exist. Only batch entry 0 is read below.
    if (shape.size() < 3 || shape[0] < 1)
        throw DiarizerError::processingFailed("Unexpected segments output shape from segmentation model");
    const std::int64_t frames = shape[1];
    const std::int64_t classes = shape[2];
    // An empty frame grid would silently report nobody speaking.
    if (frames < 1) throw DiarizerError::processingFailed("Segmentation model produced no frames");
    if (classes < 0 || array->count() < frames * classes)
        throw DiarizerError::processingFailed("Unexpected segments output shape from segmentation model");

    // Declared out here because data may point into it until the rows are copied out.
    std::vector<float> dense;
    const float* data = static_cast<const float*>(array->dataPointer());
    // The row arithmetic below needs float32 values without gaps; anything else is first rewritten
    // as dense floats, while a fitting array is read in place.
    if (array->dataType() != MLMultiArrayDataType::float32 || !array->isContiguous()) {
        dense.resize(static_cast<std::size_t>(array->count()));
        platform::coreml::readDense(*array, dense.data(), MLMultiArrayDataType::float32);
        data = dense.data();
    }
    std::vector<std::vector<std::vector<float>>> scores(1);
    scores[0].reserve(static_cast<std::size_t>(frames));
    // With 7 classes, frame 2 takes elements 14 to 20.
    for (std::int64_t f = 0; f < frames; ++f) scores[0].emplace_back(data + f * classes, data + (f + 1) * classes);
    result.segments = powersetConversion(scores);
    return result;
}

BinarizedSegmentation
SegmentationProcessor::powersetConversion(const std::vector<std::vector<std::vector<float>>>& scores) const {
    if (scores.empty()) return {};
    const std::size_t frames = scores[0].size();
    // A shorter entry would be indexed past its end below; a longer one is cut to the first
    // entry's frame count.
    for (const auto& batch : scores)
        if (batch.size() < frames)
            throw DiarizerError::processingFailed("Segmentation batch entries differ in frame count");
    const auto batches = static_cast<std::int64_t>(scores.size());
    std::shared_ptr<MLMultiArray> activity;
    // Just the allocation is guarded. An unknown class thrown by slotsOf in the loops goes to the
    // caller instead of starting the fallback.
    try {
        activity = memoryOptimizer_.createAlignedArray({batches, static_cast<std::int64_t>(frames), speakerSlots},
                                                       MLMultiArrayDataType::float32);
    } catch (...) {
        return fallbackPowersetConversion(scores, frames);
    }
    auto* data = static_cast<float*>(activity->dataPointer());
    const auto& strides = activity->strides();
    for (std::int64_t b = 0; b < batches; ++b) {
        for (std::size_t f = 0; f < frames; ++f) {
            const auto& frameScores = scores[static_cast<std::size_t>(b)][f];
            if (frameScores.empty()) continue;
            const unsigned slots = slotsOf(bestClass(frameScores));
            // Strides count floats here, and going through them keeps the offsets right even if
            // the array pads its rows.
            float* row = data + b * strides[0] + static_cast<std::int64_t>(f) * strides[1];
            // Silent slots are not written, so this relies on the array starting out as zeros.
            for (std::int64_t s = 0; s < speakerSlots; ++s)
                if (slots & (1u << s)) row[s * strides[2]] = 1.0f;
        }
    }
    BinarizedSegmentation result(static_cast<std::size_t>(batches),
                                 std::vector<std::vector<float>>(frames, std::vector<float>(speakerSlots, 0.0f)));
    for (std::int64_t b = 0; b < batches; ++b)
        for (std::size_t f = 0; f < frames; ++f) {
            const float* row = data + b * strides[0] + static_cast<std::int64_t>(f) * strides[1];
            for (std::int64_t s = 0; s < speakerSlots; ++s)
                result[static_cast<std::size_t>(b)][f][static_cast<std::size_t>(s)] = row[s * strides[2]];
        }
    return result;
}

// Needs each batch entry to hold at least the given number of frames, which powersetConversion
// checks before calling; surplus frames are ignored.
BinarizedSegmentation
SegmentationProcessor::fallbackPowersetConversion(const std::vector<std::vector<std::vector<float>>>& scores,
                                                  std::size_t frames) {
    BinarizedSegmentation result(scores.size(),
                                 std::vector<std::vector<float>>(frames, std::vector<float>(speakerSlots, 0.0f)));
    for (std::size_t b = 0; b < scores.size(); ++b)
        for (std::size_t f = 0; f < frames; ++f) {
            if (scores[b][f].empty()) continue;
            const unsigned slots = slotsOf(bestClass(scores[b][f]));
            for (std::size_t s = 0; s < static_cast<std::size_t>(speakerSlots); ++s)
                if (slots & (1u << s)) result[b][f][s] = 1.0f;
        }
    return result;
}

} // namespace korvane
