/*
 * Turns audio windows into speaker embeddings by running two Core ML models in sequence:
 * filterbank features first, then the embedding model with a per-frame weight mask. The
 * constructor takes the tensor shapes from the model descriptions, and later calls build their
 * inputs to those shapes. Two paths share the batch runners: embedSpans averages evenly weighted
 * pieces of caller-chosen spans, while extractEmbeddings follows a stream of segmentation chunks,
 * weights each window by speaker and adds PLDA features. Both check the stop token as they loop
 * and throw CancellationError.
 */
#include "Korvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/Diarizer/Offline/Extraction/SilenceAwareFbank.h"
#include "Korvane/Diarizer/Offline/Extraction/WeightInterpolation.h"
#include "Korvane/ML/ZeroCopyDiarizerFeatureProvider.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/DecimalText.h"
#include "platform/coreml/MLArrayBatchProvider.h"
#include "platform/coreml/MLFeatureValue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace korvane {

using platform::coreml::MLArrayBatchProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureType;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Upper bound on a prediction batch, whatever batch size is configured.
constexpr std::int64_t maximumModelBatch = 32;
// Used only when the model's `weights` input declares no usable size.
constexpr std::int64_t defaultWeightFrames = 589;

// Separate from `logger_` because emitProfileLog is static and has no instance to take a logger
// from. Built on first use.
const AppLogger& embeddingProfilingLogger() {
    static const AppLogger instance("OfflineEmbedding");
    return instance;
}

// For log text only: {1, 1, 160000} becomes "1×1×160000".
std::string joined(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? "×" : "") + std::to_string(shape[i]);
    return text;
}

std::string spanText(double start, double end) {
    return "span [" + decimalText(start) + "s, " + decimalText(end) + "s)";
}

// Null when the name is absent. The pointer refers into the map, so it lasts only as long as the
// description does.
const platform::coreml::MLFeatureDescription* find(const auto& descriptions, std::string_view name) {
    const auto found = descriptions.find(name);
    return found == descriptions.end() ? nullptr : &found->second;
}

// Entry i of a fallback shape, its last entry beyond its end, 1 when empty.
std::int64_t fallbackEntry(const std::vector<std::int64_t>& fallback, std::size_t i) {
    if (fallback.empty()) return 1;
    return i < fallback.size() ? fallback[i] : fallback.back();
}

// Rank 3 with last 160000 gives {1, 1, 160000}. The rank must be at least 1, because back() on an
// empty vector is undefined; the constructor passes at least 2.
std::vector<std::int64_t> fallbackShape(std::int64_t rank, std::int64_t last) {
    std::vector<std::int64_t> shape(static_cast<std::size_t>(rank), 1);
    shape.back() = last;
    return shape;
}

} // namespace

// Checks both models up front, so a missing input or output throws modelNotLoaded here and not in
// the middle of a recording. Both pointers are dereferenced at once and must not be null.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> fbankModel,
                                                     std::shared_ptr<const platform::coreml::MLModel> embeddingModel,
                                                     std::optional<PLDATransform> pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)), embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)), config_(std::move(config)), logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    const auto& fbankDescription = fbankModel_->modelDescription();
    const auto& embeddingDescription = embeddingModel_->modelDescription();

    const auto* audio = find(fbankDescription.inputDescriptionsByName, fbankInputName);
    if (!audio || audio->type != MLFeatureType::multiArray)
        refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const std::int64_t window = windowLength();
    // The model's own size wins only when it is smaller than the configured window. For a 10 s
    // window at 16000 Hz, a declared 80000 stays 80000, while a declared 200000 or no size at all
    // gives 160000.
    audioSampleCount_ =
        std::max<std::int64_t>(1, std::min(resolveElementCount(&audio->multiArrayConstraint, window), window));
    // The rank matters only for the fallback; a shape the model declares keeps its own rank in
    // sanitizedShape.
    const std::int64_t audioRank = std::max<std::int64_t>(3, dimensionHint(&audio->multiArrayConstraint));
    fbankInputShape_ = sanitizedShape(&audio->multiArrayConstraint, fallbackShape(audioRank, audioSampleCount_));

    const auto* features = find(fbankDescription.outputDescriptionsByName, fbankOutputName);
    if (!features || features->type != MLFeatureType::multiArray)
        refuse("FBANK model missing `fbank_features` multiarray output");

    const auto* featureInput = find(embeddingDescription.inputDescriptionsByName, fbankFeatureName);
    if (!featureInput || featureInput->type != MLFeatureType::multiArray)
        refuse("Embedding model missing `fbank_features` multiarray input");
    const auto* weights = find(embeddingDescription.inputDescriptionsByName, weightInputName);
    if (!weights || weights->type != MLFeatureType::multiArray)
        refuse("Embedding model missing `weights` multiarray input");
    // Unlike the audio length, this is not capped by the configuration. extractEmbeddings
    // resamples its masks to this many frames when the segmentation uses a different count.
    weightFrameCount_ =
        std::max<std::int64_t>(1, resolveElementCount(&weights->multiArrayConstraint, defaultWeightFrames));
    const std::int64_t weightRank = std::max<std::int64_t>(2, dimensionHint(&weights->multiArrayConstraint));
    weightInputShape_ = sanitizedShape(&weights->multiArrayConstraint, fallbackShape(weightRank, weightFrameCount_));

    // A configured 0 becomes 1 and 64 becomes 32. The lower bound matters: embedWindows advances
    // by this amount, and a step of zero would never end its loop.
    modelBatchLimit_ = std::clamp<std::int64_t>(config_.embedding.batchSize, 1, maximumModelBatch);

    if (!find(embeddingDescription.outputDescriptionsByName, embeddingOutputName))
        refuse("Embedding model missing `embedding` multiarray output");

    logger_.debug("Offline embedding configured with FBANK input " + std::string(fbankInputName) + "[" +
                  joined(fbankInputShape_) + "] → " + std::string(fbankOutputName) + "; embedding consumes " +
                  std::string(fbankFeatureName) + " + " + std::string(weightInputName) + "[" +
                  joined(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                  "), maxBatch=" + std::to_string(modelBatchLimit_) + ", output=" + std::string(embeddingOutputName));
}

// Never returns. The constructor relies on this, since it dereferences the pointers right after
// the checks that call it.
void OfflineEmbeddingExtractor::refuse(const std::string& message) const {
    logger_.error(message);
    throw OfflineDiarizationError::modelNotLoaded(message);
}

// Samples per window, cut toward zero: 10 s at 16000 Hz is 160000. With a duration of zero or less
// the result is below 1, which embedWindows rejects and which makes extractEmbeddings skip every
// chunk.
std::int64_t OfflineEmbeddingExtractor::windowLength() const {
    return static_cast<std::int64_t>(config_.segmentation.windowDurationSeconds *
                                     static_cast<double>(config_.segmentation.sampleRate));
}

// Not a product of the dimensions: it takes the last one, or the one before it when the last is
// not positive. {1, 1, 160000} gives 160000, {1, 589, -1} gives 589, and {1, 0, 0} gives the
// fallback.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const MLMultiArrayConstraint* from, std::int64_t fallback) {
    if (!from || from->shape.empty()) return fallback;
    const auto& shape = from->shape;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
    return fallback;
}

// The rank, looked up in the same order as sanitizedShape picks its source (enumerated shapes,
// plain shape, size ranges), so that fallback and result agree. It is 0 when the model declares
// nothing, and callers raise that to their own minimum.
std::int64_t OfflineEmbeddingExtractor::dimensionHint(const MLMultiArrayConstraint* constraint) {
    if (!constraint) return 0;
    const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<std::int64_t>(enumerated.front().size());
    if (!constraint->shape.empty()) return static_cast<std::int64_t>(constraint->shape.size());
    return static_cast<std::int64_t>(constraint->shapeConstraint.sizeRangeForDimension.size());
}

// Picks one concrete shape to allocate. The first enumerated shape wins over the plain shape,
// which wins over the size ranges; the fallback is used whole only when the constraint offers none
// of them.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const MLMultiArrayConstraint* from,
                                                                    const std::vector<std::int64_t>& fallback) {
    if (from) {
        const auto& enumerated = from->shapeConstraint.enumeratedShapes;
        if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
        if (!from->shape.empty()) return sanitizedShape(from->shape, fallback);
        const auto& ranges = from->shapeConstraint.sizeRangeForDimension;
        if (!ranges.empty()) {
            std::vector<std::int64_t> shape;
            // A range contributes its lower bound, the smallest size it admits. With lower bounds
            // 1, 1, 0 and the fallback {1, 1, 160000}, the result is {1, 1, 160000}.
            for (std::size_t i = 0; i < ranges.size(); ++i)
                shape.push_back(std::max<std::int64_t>(1, ranges[i].lowerBound >= 1 ? ranges[i].lowerBound
                                                                                    : fallbackEntry(fallback, i)));
            return shape;
        }
    }
    std::vector<std::int64_t> shape;
    for (const auto entry : fallback) shape.push_back(std::max<std::int64_t>(1, entry));
    return shape;
}

// Replaces only the entries that are zero or negative, each by the fallback entry at the same
// position: {1, 1, -1} with the fallback {1, 1, 160000} becomes {1, 1, 160000}.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& shape,
                                                                    const std::vector<std::int64_t>& fallback) {
    if (shape.empty()) return fallback;
    std::vector<std::int64_t> result;
    for (std::size_t i = 0; i < shape.size(); ++i)
        result.push_back(shape[i] > 0 ? shape[i] : fallbackEntry(fallback, i));
    return result;
}

// Converts seconds to a half-open sample range that is never empty. At 16000 Hz with 80000 samples
// (5 s), 4.5 s to 6 s gives {72000, 80000}, -1 s to 1 s gives {0, 16000}, and a start at 5 s
// throws.
std::pair<std::int64_t, std::int64_t> OfflineEmbeddingExtractor::sampleRange(double startSeconds, double endSeconds,
                                                                             std::int64_t sampleRate,
                                                                             std::int64_t sampleCount) {
    // Has to come first: comparisons with NaN are false, so a NaN bound would slip through the two
    // checks that follow.
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds))
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) + " is not finite");
    if (startSeconds > endSeconds)
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) + " ends before it starts");
    const double rate = static_cast<double>(sampleRate);
    const double duration = static_cast<double>(sampleCount) / rate;
    if (startSeconds >= duration)
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) +
                                                   " starts after the audio ends (" + decimalText(duration) + "s)");
    // std::round rounds halves away from zero.
    const auto clampToAudio = [&](double seconds) {
        // Clamped while still a double, because converting a double that does not fit into an
        // integer is undefined.
        return std::clamp(std::round(seconds * rate), 0.0, static_cast<double>(sampleCount));
    };
    const auto lower = static_cast<std::int64_t>(clampToAudio(startSeconds));
    const auto upper = static_cast<std::int64_t>(clampToAudio(endSeconds));
    // Catches spans that end at or before zero and spans too short to cover a sample: 1.00001 s to
    // 1.00002 s at 16000 Hz rounds to 16000 on both sides.
    if (upper <= lower)
        throw OfflineDiarizationError::processingFailed("embedSpan: empty " + spanText(startSeconds, endSeconds));
    return {lower, upper};
}

// Cuts a range into the fewest pieces that fit the window, all nearly equal in length, so no short
// remainder is left at the end. A window below 1 gives no pieces; embedWindows then reports the
// configuration error.
std::vector<std::pair<std::int64_t, std::int64_t>>
OfflineEmbeddingExtractor::spanPieces(std::pair<std::int64_t, std::int64_t> range, std::int64_t windowLength) {
    const auto [lower, upper] = range;
    if (upper <= lower || windowLength < 1) return {};
    const std::int64_t length = upper - lower;
    // Division rounded up: 400000 samples with a window of 160000 need 3 pieces.
    const std::int64_t count = (length + windowLength - 1) / windowLength;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    // Multiplying before dividing spreads the remainder, and each end is computed just like the
    // next start, so pieces neither overlap nor leave gaps. 400000 samples in 3 pieces from 0 give
    // 0–133333, 133333–266666 and 266666–400000.
    for (std::int64_t i = 0; i < count; ++i)
        pieces.emplace_back(lower + length * i / count, lower + length * (i + 1) / count);
    return pieces;
}

// All spans are converted before a model runs, so one invalid span throws for the whole request
// without any inference being done.
std::vector<std::vector<float>>
OfflineEmbeddingExtractor::embedSpans(const AudioSampleSource& audioSource,
                                      const std::vector<std::pair<double, double>>& spans,
                                      std::stop_token stopToken) const {
    std::vector<Piece> pieces;
    for (std::size_t s = 0; s < spans.size(); ++s) {
        const auto range =
            sampleRange(spans[s].first, spans[s].second, config_.segmentation.sampleRate, audioSource.sampleCount());
        // The span index travels with each piece, which lets pieces of different spans share a
        // batch and still be averaged separately.
        for (const auto& [start, end] : spanPieces(range, windowLength())) pieces.push_back({start, end, s});
    }
    return embedWindows(audioSource, pieces, spans.size(), stopToken);
}

// Embeds only the first window of the span: with a 10 s window, a 25 s span is represented by its
// first 10 s. embedSpans, in contrast, covers the whole span and averages its pieces.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds, std::stop_token stopToken) const {
    const auto [lower, upper] =
        sampleRange(startSeconds, endSeconds, config_.segmentation.sampleRate, audioSource.sampleCount());
    const std::int64_t window = windowLength();
    if (window < 1)
        throw OfflineDiarizationError::invalidConfiguration(
            "segmentation.windowDurationSeconds must be positive to embed spans");
    auto embeddings = embedWindows(audioSource, {{lower, std::min(lower + window, upper), 0}}, 1, stopToken);
    if (embeddings.empty()) throw OfflineDiarizationError::processingFailed("embedSpan: no embedding produced");
    return std::move(embeddings.front());
}

// Runs the pieces in batches and returns the mean embedding for each span index below `spanCount`.
// Pieces of a span may fall into different batches, so sums and counts are kept across them. A
// span without pieces gets an empty vector.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedWindows(const AudioSampleSource& audioSource,
                                                                        const std::vector<Piece>& pieces,
                                                                        std::size_t spanCount,
                                                                        const std::stop_token& stopToken) const {
    const std::int64_t window = windowLength();
    // Must precede the sizing of `filled`: a negative window cast to size_t would ask for an
    // enormous vector.
    if (window < 1)
        throw OfflineDiarizationError::invalidConfiguration(
            "segmentation.windowDurationSeconds must be positive to embed spans");
    // Full weight on every frame, since the caller has already chosen the speech. One array serves
    // all batches.
    const auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 1.0f));
    std::vector<std::vector<float>> sums(spanCount);
    std::vector<std::int64_t> counts(spanCount, 0);

    const auto batchSize = static_cast<std::size_t>(std::min(modelBatchLimit_, maximumModelBatch));
    std::vector<float> samples;
    std::vector<float> filled(static_cast<std::size_t>(window));
    for (std::size_t first = 0; first < pieces.size(); first += batchSize) {
        // Checked once per batch, so a stop request takes effect only after the batch in progress
        // has finished.
        if (stopToken.stop_requested()) throw CancellationError();
        const std::size_t last = std::min(pieces.size(), first + batchSize);
        std::vector<ArrayPointer> inputs;
        for (std::size_t p = first; p < last; ++p) {
            const auto length = pieces[p].end - pieces[p].start;
            // Sized to the piece itself and not to the window, because the repetition further down
            // steps by `samples.size()`.
            samples.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, length)), 0.0f);
            if (length > 0) audioSource.copySamples(samples.data(), pieces[p].start, length);
            // A short piece is repeated from its start to fill the window, so
            // the model sees speech throughout rather than zero fill.
            if (samples.empty()) {
                // The separate branch is needed: with no samples, the loop in the other branch
                // would advance by zero and never end.
                std::fill(filled.begin(), filled.end(), 0.0f);
            } else {
                // With a window of 160000 and a piece of 60000, the copies land at 0, 60000 and
                // 120000, the last one cut to 40000 samples.
                for (std::size_t at = 0; at < filled.size(); at += samples.size())
                    std::copy_n(samples.begin(), std::min(samples.size(), filled.size() - at), filled.begin() + at);
            }
            // The samples are copied into the array, so `filled` can be overwritten for the next
            // piece while this input waits for its batch.
            inputs.push_back(prepareFbankInput(filled.data(), window));
        }
        const auto features = runFbankBatch(inputs);
        const auto embeddings = runEmbeddingBatch(features, weights);
        for (std::size_t i = 0; i < embeddings.size(); ++i) {
            // Relies on embedding i belonging to input i; runEmbeddingBatch has already checked
            // that the counts agree.
            const std::size_t span = pieces[first + i].span;
            auto& sum = sums[span];
            // The first embedding sets the length of the sum. Later ones are added only over the
            // length both share, so neither vector is read past its end.
            if (counts[span] == 0) {
                sum = embeddings[i];
            } else {
                for (std::size_t k = 0; k < std::min(sum.size(), embeddings[i].size()); ++k) sum[k] += embeddings[i][k];
            }
            ++counts[span];
        }
    }
    for (std::size_t s = 0; s < spanCount; ++s) {
        // A plain mean in which each piece counts the same, without scaling the result to unit
        // length. The minimum of 1 avoids a division by zero for spans without pieces.
        const auto divisor = static_cast<float>(std::max<std::int64_t>(counts[s], 1));
        for (auto& value : sums[s]) value /= divisor;
    }
    return sums;
}

// Copies the smallest of array size, model input length and given length, so neither buffer is
// overrun. With length 0 the pointer is never read, which is why the warmup may pass null.
OfflineEmbeddingExtractor::ArrayPointer OfflineEmbeddingExtractor::prepareFbankInput(const float* chunkPointer,
                                                                                     std::int64_t length) const {
    auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
    const auto count = std::min({array->count(), audioSampleCount_, length});
    if (count > 0) std::memcpy(array->dataPointer(), chunkPointer, static_cast<std::size_t>(count) * sizeof(float));
    return array;
}

// Values beyond `weightFrameCount_` are dropped, so callers bring a mask to that length first. An
// empty span copies nothing.
OfflineEmbeddingExtractor::ArrayPointer
OfflineEmbeddingExtractor::prepareWeightsInput(std::span<const float> weights) const {
    auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::float32);
    const auto count = std::min({array->count(), weightFrameCount_, static_cast<std::int64_t>(weights.size())});
    if (count > 0) std::memcpy(array->dataPointer(), weights.data(), static_cast<std::size_t>(count) * sizeof(float));
    return array;
}

// Returns one feature array per input, in input order, each already recentered against its own
// audio. A missing output throws, so callers never receive a null array.
std::vector<OfflineEmbeddingExtractor::ArrayPointer>
OfflineEmbeddingExtractor::runFbankBatch(const std::vector<ArrayPointer>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<std::shared_ptr<const MLFeatureProvider>> items;
    for (const auto& array : audioArrays)
        items.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            ZeroCopyDiarizerFeatureProvider::Features{{std::string(fbankInputName), MLFeatureValue(array)}}));
    const auto outputs = fbankModel_->predictions(MLArrayBatchProvider(std::move(items)));
    // Checked before the loop because output j is paired with audio array j by index.
    if (outputs.count() != static_cast<std::int64_t>(audioArrays.size()))
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(outputs.count()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) +
                                                        " inputs");
    std::vector<ArrayPointer> features;
    for (std::int64_t j = 0; j < outputs.count(); ++j) {
        ArrayPointer array;
        if (const auto value = outputs.features(j).featureValue(fbankOutputName)) array = value->multiArrayValue();
        if (!array)
            throw OfflineDiarizationError::processingFailed("FBANK model missing " + std::string(fbankOutputName) +
                                                            " output at batch index " + std::to_string(j));
        // Changes the features in place and reads the audio that produced them, so the input
        // arrays must stay unmodified until this point.
        recenterOnSignal(*array, *audioArrays[static_cast<std::size_t>(j)]);
        features.push_back(std::move(array));
    }
    return features;
}

// Every item in the batch shares the one weights array. That suits embedWindows, where all pieces
// have the same weights; speakers with masks of their own go through runEmbeddingModel one at a
// time.
std::vector<std::vector<float>>
OfflineEmbeddingExtractor::runEmbeddingBatch(const std::vector<ArrayPointer>& fbankFeatures,
                                             const ArrayPointer& weightsArray) const {
    if (fbankFeatures.empty()) return {};
    std::vector<std::shared_ptr<const MLFeatureProvider>> items;
    for (const auto& features : fbankFeatures)
        items.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            ZeroCopyDiarizerFeatureProvider::Features{{std::string(fbankFeatureName), MLFeatureValue(features)},
                                                      {std::string(weightInputName), MLFeatureValue(weightsArray)}}));
    const auto outputs = embeddingModel_->predictions(MLArrayBatchProvider(std::move(items)));
    if (outputs.count() != static_cast<std::int64_t>(fbankFeatures.size()))
        throw OfflineDiarizationError::processingFailed("Embedding batch produced " + std::to_string(outputs.count()) +
                                                        " outputs for " + std::to_string(fbankFeatures.size()) +
                                                        " inputs");
    std::vector<std::vector<float>> embeddings;
    for (std::int64_t j = 0; j < outputs.count(); ++j) {
        ArrayPointer array;
        if (const auto value = outputs.features(j).featureValue(embeddingOutputName)) array = value->multiArrayValue();
        if (!array)
            throw OfflineDiarizationError::processingFailed("Embedding model missing " +
                                                            std::string(embeddingOutputName) + " output");
        // Flattens the output whatever its rank: a {1, 256} array gives 256 values.
        std::vector<float> embedding(static_cast<std::size_t>(array->count()));
        // The raw copy is right only for floats stored back to back. Other element types and
        // strided layouts are read and converted value by value.
        if (array->dataType() == MLMultiArrayDataType::float32 && array->isContiguous()) {
            std::memcpy(embedding.data(), array->dataPointer(), embedding.size() * sizeof(float));
        } else {
            for (std::int64_t i = 0; i < array->count(); ++i)
                embedding[static_cast<std::size_t>(i)] = static_cast<float>(array->value(i));
        }
        embeddings.push_back(std::move(embedding));
    }
    return embeddings;
}

// A batch of one, so the features are checked and recentered just as in the batched path.
OfflineEmbeddingExtractor::ArrayPointer OfflineEmbeddingExtractor::runFbankModel(const ArrayPointer& audioArray) const {
    auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return std::move(features.front());
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const ArrayPointer& fbankFeatures,
                                                                const ArrayPointer& weightsArray) const {
    auto embeddings = runEmbeddingBatch({fbankFeatures}, weightsArray);
    if (embeddings.empty()) throw OfflineDiarizationError::processingFailed("Embedding model produced no output");
    return std::move(embeddings.front());
}

// Runs both models once with no samples or weights copied in and discards the result. Errors are
// passed on; extractEmbeddings decides to tolerate them.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    const auto audio = prepareFbankInput(nullptr, 0);
    const auto features = runFbankModel(audio);
    (void)runEmbeddingModel(features, prepareWeightsInput({}));
}

// Cosine of the angle between two masks, from 0 to 1 for non-negative weights: {1, 1, 0, 0}
// against {1, 0, 0, 0} gives 1/√2, about 0.71. Empty, unequal or all-zero masks give 0, so they do
// not reach a positive threshold.
float OfflineEmbeddingExtractor::maskCosineSimilarity(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return 0.0f;
    float dot = 0.0f, aa = 0.0f, bb = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const float denominator = std::sqrt(aa) * std::sqrt(bb);
    return denominator > 0.0f ? dot / denominator : 0.0f;
}

void OfflineEmbeddingExtractor::recenterOnSignal(platform::coreml::MLMultiArray& features,
                                                 const platform::coreml::MLMultiArray& audio) {
    SilenceAwareFbank::recenterOnSignal(features, audio);
}

// Writes to stderr whatever the logger does with debug output. A failed write is reported as a
// warning and never interrupts the extraction.
void OfflineEmbeddingExtractor::emitProfileLog(std::string_view message) {
    const std::string line = "[Profiling] " + std::string(message) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0)
        embeddingProfilingLogger().warning("Failed to write profiling log: " + std::string(std::strerror(errno)));
}

} // namespace korvane

namespace korvane {

namespace {

// What is kept of a chunk while its audio waits for a filterbank batch. Entry i belongs to
// filterbank input i. Offset and frame duration hold the values after fallbacks were applied, not
// necessarily those the chunk arrived with.
struct ChunkBatchInfo {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0.0;
    double frameDuration = 0.0;
    std::vector<std::vector<float>> speakerWeights;
};

// The mask is stored in segmentation frames, before resampling, because that is the form later
// masks are compared in.
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

// A frame counts as active only strictly above this weight. Both the overlap test and the first
// and last frame of a record depend on it.
constexpr float activeWeight = 0.001f;

double millisecondsOf(std::chrono::steady_clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// snprintf cuts off text longer than the buffer instead of writing past it.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

float floatSum(std::span<const float> values) {
    float sum = 0.0f;
    for (const float v : values) sum += v;
    return sum;
}

} // namespace

// Queues one filterbank input per chunk and runs a batch whenever the queue is full. processChunk
// then makes at most one record per local speaker, and flushPlda adds the PLDA features before
// records move to `results`. Output is ordered by chunk arrival, then by speaker index.
std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                             const AsyncThrowingStream<SegmentationChunk>& segmentationStream,
                                             std::stop_token stopToken) const {
    using Clock = std::chrono::steady_clock;
    const bool skipBySimilarity =
        config_.embedding.skipStrategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;
    const float similarityThreshold = config_.embedding.skipStrategy.threshold;
    const auto fbankBatchSize = static_cast<std::size_t>(std::min(modelBatchLimit_, maximumModelBatch));
    const auto pldaBatchSize =
        static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(config_.embedding.batchSize, modelBatchLimit_)));
    const std::int64_t window = windowLength();
    const double windowSeconds = config_.segmentation.windowDurationSeconds;
    const auto rate = static_cast<double>(config_.segmentation.sampleRate);

    std::vector<TimedEmbedding> results;
    // Only a capacity guess. The lower bound keeps a negative batch size from turning into a huge
    // reservation.
    results.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, 8 * config_.embedding.batchSize)));
    std::vector<float> audioWindow(static_cast<std::size_t>(std::max<std::int64_t>(0, window)), 0.0f);
    const std::int64_t totalSamples = audioSource.sampleCount();

    std::vector<ArrayPointer> fbankInputs;
    std::vector<ChunkBatchInfo> infos;
    std::vector<std::vector<float>> pendingEmbeddings;
    std::vector<TimedEmbedding> pendingRecords;
    std::map<std::int64_t, CachedSpeakerEmbedding> cache;
    std::int64_t windows = 0, fbankBatches = 0, pldaBatches = 0, pldaEmbeddings = 0, maskEvaluations = 0,
                 validMasks = 0, emptyMasks = 0, fallbackMasks = 0, skippedMasks = 0;
    double activeFrameSum = 0.0;
    Clock::duration fbankTime{}, maskTime{}, resampleTime{}, embeddingTime{}, pldaTime{};

    // A failed warmup is only logged, since its output is not used. Errors from the real batches
    // further down still reach the caller.
    try {
        performEmbeddingWarmup();
    } catch (const std::exception& error) {
        logger_.debug("Embedding warmup skipped due to error: " + std::string(error.what()));
    }

    const auto flushPlda = [&] {
        // Checked only when there is something to flush, so a recording without a usable mask
        // finishes even if no transform was given.
        if (!pldaTransform_) throw OfflineDiarizationError::modelNotLoaded("PLDA transform");
        const auto start = Clock::now();
        auto rho = pldaTransform_->transform(pendingEmbeddings, stopToken);
        pldaTime += Clock::now() - start;
        ++pldaBatches;
        pldaEmbeddings += static_cast<std::int64_t>(rho.size());
        // Compared before any record moves, since rho[i] is assigned to record i and a shorter
        // result would be read past its end.
        if (rho.size() != pendingRecords.size())
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pendingRecords.size()) + ", got " +
                                                            std::to_string(rho.size()) + ")");
        for (std::size_t i = 0; i < pendingRecords.size(); ++i) {
            pendingRecords[i].rho128 = std::move(rho[i]);
            results.push_back(std::move(pendingRecords[i]));
        }
        // Both lists are filled together and must be emptied together, or later features would
        // land on the wrong records.
        pendingRecords.clear();
        pendingEmbeddings.clear();
    };

    // Handles one window: builds a mask per speaker, drops weak ones, embeds the rest and queues
    // the records for PLDA.
    const auto processChunk = [&](const ChunkBatchInfo& info, const ArrayPointer& features) {
        const auto frames = static_cast<std::int64_t>(info.speakerWeights.size());
        const auto speakers = frames > 0 ? static_cast<std::int64_t>(info.speakerWeights.front().size()) : 0;
        if (frames == 0 || speakers == 0) return;
        // The minimum duration expressed in frames, rounded up and at least 1: 1 s with frames of
        // 0.017 s gives 59.
        const float minimumFrames =
            info.frameDuration > 0.0
                ? std::max(1.0f, static_cast<float>(
                                     std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration)))
                : 1.0f;
        // Stays all false unless overlap is excluded. A frame overlaps when at least two speakers
        // exceed 0.001: {0.9, 0.3, 0} does, {0.9, 0.001, 0} does not.
        std::vector<bool> overlap(static_cast<std::size_t>(frames), false);
        if (config_.embedding.excludeOverlap)
            for (std::int64_t f = 0; f < frames; ++f) {
                int active = 0;
                for (const float w : info.speakerWeights[static_cast<std::size_t>(f)]) active += w > activeWeight;
                overlap[static_cast<std::size_t>(f)] = active >= 2;
            }

        // The key includes the dimensions, so windows of a different size ask for a different
        // buffer.
        const auto rowMajor = memoryOptimizer_->getPooledBuffer(
            "offline_embedding_row_major_" + std::to_string(frames) + "_" + std::to_string(speakers),
            {frames, speakers}, MLMultiArrayDataType::float32);
        const auto transposed = memoryOptimizer_->getPooledBuffer(
            "offline_embedding_transposed_" + std::to_string(speakers) + "_" + std::to_string(frames),
            {speakers, frames}, MLMultiArrayDataType::float32);
        auto* rows = static_cast<float*>(rowMajor->dataPointer());
        auto* columns = static_cast<float*>(transposed->dataPointer());
        // The number of speakers comes from the first frame, and a shorter row fills only part of
        // its slots. Zeroing first gives the rest a weight of 0.
        std::fill(rows, rows + frames * speakers, 0.0f);
        for (std::int64_t f = 0; f < frames; ++f) {
            const auto& row = info.speakerWeights[static_cast<std::size_t>(f)];
            std::copy_n(row.begin(), std::min<std::size_t>(row.size(), static_cast<std::size_t>(speakers)),
                        rows + f * speakers);
        }
        // Puts the frames of one speaker next to each other, so that each mask is a single
        // contiguous copy. With 589 frames and 3 speakers, frame 10 of speaker 2 moves from index
        // 32 to index 1188.
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t s = 0; s < speakers; ++s) columns[s * frames + f] = rows[f * speakers + s];

        for (std::int64_t s = 0; s < speakers; ++s) {
            const auto maskStart = Clock::now();
            std::vector<float> mask(columns + s * frames, columns + (s + 1) * frames);
            // Written as a negation so that a NaN sum is dropped too, which `<= 0` would let
            // through.
            if (!(floatSum(mask) > 0.0f)) {
                maskTime += Clock::now() - maskStart;
                ++emptyMasks;
                continue;
            }
            // A copy, because the unfiltered mask may still be needed as the fallback.
            std::vector<float> clean = mask;
            if (config_.embedding.excludeOverlap)
                for (std::int64_t f = 0; f < frames; ++f)
                    if (overlap[static_cast<std::size_t>(f)]) clean[static_cast<std::size_t>(f)] = 0.0f;
            const float cleanSum = floatSum(clean);
            // Drops speakers whose non-overlapping weight averages below 0.2 per frame: with 589
            // frames the sum must reach about 117.8. This runs before the fallback, so a speaker
            // heard almost only in overlap is not rescued by it.
            if (cleanSum < 0.2f * static_cast<float>(frames)) {
                maskTime += Clock::now() - maskStart;
                ++emptyMasks;
                continue;
            }
            std::vector<float> chosen;
            // The fallback applies only if the minimum exceeds a fifth of the window. With 589
            // frames and a minimum of 177, a clean sum of 150 returns to the mask with overlap
            // included, while 180 keeps the clean one.
            if (cleanSum >= minimumFrames) {
                chosen = std::move(clean);
            } else {
                chosen = std::move(mask);
                ++fallbackMasks;
            }
            const float chosenSum = floatSum(chosen);
            maskTime += Clock::now() - maskStart;

            const auto resampleStart = Clock::now();
            // Only the model input is resampled. `chosen` keeps the segmentation frames, which the
            // cache, the frame search and the record need.
            std::vector<float> weights =
                weightFrameCount_ == frames
                    ? chosen
                    : WeightInterpolation::InterpolationCoefficients(frames, weightFrameCount_).interpolate(chosen);
            resampleTime += Clock::now() - resampleStart;
            // Tested again because resampling may leave no weight even when the mask had some.
            if (!(floatSum(weights) > 0.0f)) {
                ++emptyMasks;
                continue;
            }

            std::vector<float> embedding;
            // With skipping on, an earlier embedding of the same local speaker index is reused
            // when the masks are similar enough. Only masks are compared, not audio. With skipping
            // off, the end iterator sends every mask to the model.
            const auto cached = skipBySimilarity ? cache.find(s) : cache.end();
            if (cached != cache.end() && maskCosineSimilarity(chosen, cached->second.mask) >= similarityThreshold) {
                embedding = cached->second.embedding;
                ++skippedMasks;
            } else {
                const auto embeddingStart = Clock::now();
                embedding = runEmbeddingModel(features, prepareWeightsInput(weights));
                embeddingTime += Clock::now() - embeddingStart;
                // Stored only after a model run, not on reuse, so later masks are compared with
                // the one that really produced the embedding.
                if (skipBySimilarity) cache[s] = CachedSpeakerEmbedding{chosen, embedding};
            }

            // The average weight required above guarantees that at least one frame passes, so the
            // initial zeros never stand for "nothing found".
            std::int64_t startFrame = 0, endFrame = 0;
            bool found = false;
            for (std::int64_t f = 0; f < frames; ++f)
                if (chosen[static_cast<std::size_t>(f)] > activeWeight) {
                    if (!found) startFrame = f;
                    endFrame = f;
                    found = true;
                }
            ++validMasks;
            activeFrameSum += chosenSum;

            TimedEmbedding record;
            record.chunkIndex = info.chunkIndex;
            record.speakerIndex = s;
            record.startFrame = startFrame;
            record.endFrame = endFrame;
            record.startTime = info.chunkOffsetSeconds + static_cast<double>(startFrame) * info.frameDuration;
            // The end frame is inclusive, hence the + 1. With an offset of 5 s and frames of 0.02
            // s, active frames 10 to 19 give 5.2 s to 5.4 s.
            record.endTime = info.chunkOffsetSeconds + static_cast<double>(endFrame + 1) * info.frameDuration;
            // `chosen` is empty after this move, so the frame search and the cache update have to
            // come earlier.
            record.frameWeights = std::move(chosen);
            // Copied here because the next line moves the vector into the PLDA queue.
            record.embedding256 = embedding;
            pendingEmbeddings.push_back(std::move(embedding));
            pendingRecords.push_back(std::move(record));
            // A flush can happen in the middle of a window. Records still leave in the order they
            // were queued.
            if (pendingEmbeddings.size() >= pldaBatchSize) flushPlda();
        }
        maskEvaluations += speakers;
    };

    // Turns the queued windows into records. Both queues are emptied at the end, so window i and
    // its info stay aligned in the next batch.
    const auto runBatch = [&] {
        const auto start = Clock::now();
        const auto features = runFbankBatch(fbankInputs);
        fbankTime += Clock::now() - start;
        ++fbankBatches;
        if (features.size() != infos.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(infos.size()) + ")");
        for (std::size_t i = 0; i < infos.size(); ++i) processChunk(infos[i], features[i]);
        // Limits reuse to windows of the same filterbank batch.
        if (skipBySimilarity) cache.clear();
        fbankInputs.clear();
        infos.clear();
    };

    while (true) {
        auto chunk = segmentationStream.next(stopToken);
        // Tested before the empty check, so a stop is reported as CancellationError and not taken
        // for the normal end of the stream.
        if (stopToken.stop_requested()) throw CancellationError();
        if (!chunk) break;
        const auto frames = static_cast<std::int64_t>(chunk->speakerWeights.size());
        if (frames == 0) continue;
        // Without a finite offset, windows are assumed to follow each other without overlap: chunk
        // 3 with 10 s windows starts at 30 s.
        const double windowStart = std::isfinite(chunk->chunkOffsetSeconds)
                                       ? chunk->chunkOffsetSeconds
                                       : static_cast<double>(chunk->chunkIndex) * windowSeconds;
        // Clamped before the conversion to an integer. A window starting beyond the recording
        // lands on `totalSamples` and is skipped as empty further down.
        const auto firstSample = static_cast<std::int64_t>(
            std::clamp(std::round(windowStart * rate), 0.0, static_cast<double>(totalSamples)));
        // The last window may be short: in 1200000 samples at 16000 Hz, a 10 s window starting at
        // 70 s covers only 1120000 to 1200000.
        const std::int64_t lastSample = std::min(firstSample + window, totalSamples);
        if (lastSample <= firstSample) continue;
        // Derived from the window when the chunk gives no positive value: 10 s over 589 frames is
        // about 0.017 s per frame.
        const double frameDuration =
            chunk->frameDuration > 0.0 ? chunk->frameDuration : windowSeconds / static_cast<double>(frames);
        std::fill(audioWindow.begin(), audioWindow.end(), 0.0f);
        audioSource.copySamples(audioWindow.data(), firstSample, lastSample - firstSample);
        // Passes only the samples that exist. Unlike in embedWindows, a short window is not
        // repeated to fill the input.
        fbankInputs.push_back(prepareFbankInput(audioWindow.data(), lastSample - firstSample));
        ++windows;
        infos.push_back(
            ChunkBatchInfo{chunk->chunkIndex, windowStart, frameDuration, std::move(chunk->speakerWeights)});
        if (fbankInputs.size() >= fbankBatchSize) runBatch();
    }
    // The leftover windows go first, because processing them can add to the embeddings that the
    // final PLDA flush must empty.
    if (!fbankInputs.empty()) runBatch();
    if (!pendingEmbeddings.empty()) flushPlda();

    // Also guards the division by `validMasks` in the message.
    if (validMasks > 0) {
        logger_.debug("Embedding masks generated: " + std::to_string(results.size()) +
                      " (meanActiveFrames=" + fixed(activeFrameSum / static_cast<double>(validMasks), 2) +
                      ", fallbackMasks=" + std::to_string(fallbackMasks) + ", empty=" + std::to_string(emptyMasks) +
                      ")");
    } else {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    }
    // `validMasks` includes masks served from the cache, so the embedding time per valid mask
    // drops as more of them are reused.
    if (windows > 0 || maskEvaluations > 0 || pldaEmbeddings > 0) {
        // Returns 0 instead of dividing by zero when a stage never ran.
        const auto per = [](Clock::duration total, std::int64_t count) {
            return count > 0 ? millisecondsOf(total) / static_cast<double>(count) : 0.0;
        };
        std::string line = "Embedding timings: fbankTotal=" + fixed(millisecondsOf(fbankTime), 2) +
                           "ms (perWindow=" + fixed(per(fbankTime, windows), 3) +
                           "ms), maskPrepTotal=" + fixed(millisecondsOf(maskTime), 2) +
                           "ms (perEval=" + fixed(per(maskTime, maskEvaluations), 3) +
                           "ms), resampleTotal=" + fixed(millisecondsOf(resampleTime), 2) +
                           "ms (perValid=" + fixed(per(resampleTime, validMasks), 3) +
                           "ms), embeddingTotal=" + fixed(millisecondsOf(embeddingTime), 2) +
                           "ms (perValid=" + fixed(per(embeddingTime, validMasks), 3) +
                           "ms), pldaTotal=" + fixed(millisecondsOf(pldaTime), 2) +
                           "ms (perValid=" + fixed(per(pldaTime, validMasks), 3) +
                           "ms), batches(fbank=" + std::to_string(fbankBatches) +
                           ", plda=" + std::to_string(pldaBatches) + ")";
        if (skippedMasks > 0) line += ", skipped=" + std::to_string(skippedMasks) + "/" + std::to_string(validMasks);
        logger_.debug(line);
        emitProfileLog(line);
    }
    return results;
}

// Replays a finished segmentation through the streaming overload, so both entry points share the
// same batching and mask rules.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(std::vector<float> audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stopToken) const {
    const ArrayAudioSampleSource source(std::move(audio));
    auto [stream, continuation] = AsyncThrowingStream<SegmentationChunk>::makeStream();
    for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Windows without weights are left out, but the others keep their original index, so
        // records still refer to positions in `segmentation`.
        if (at >= segmentation.speakerWeights.size() || segmentation.speakerWeights[at].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = i;
        chunk.chunkOffsetSeconds = at < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[at]
                                       : static_cast<double>(i) * config_.segmentation.windowDurationSeconds;
        chunk.frameDuration = segmentation.frameDuration;
        if (at < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[at];
        chunk.speakerWeights = segmentation.speakerWeights[at];
        continuation.yield(std::move(chunk));
    }
    // The extraction loop ends only on an empty chunk and runs on this same thread, so the stream
    // has to be finished before it is read.
    continuation.finish();
    return extractEmbeddings(source, stream, std::move(stopToken));
}

} // namespace korvane
