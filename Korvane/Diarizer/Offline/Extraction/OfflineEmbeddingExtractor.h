#pragma once

#include "Korvane/Audio/AudioSampleSource.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationChunk.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Korvane/Diarizer/Offline/Core/TimedEmbedding.h"
#include "Korvane/Diarizer/Offline/Extraction/PLDATransform.h"
#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/AsyncThrowingStream.h"
#include "platform/coreml/MLFeatureDescription.h"
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// Turns audio into speaker embeddings with two models in series: a
// filterbank model over a fixed window of samples, and an embedding model
// over those features plus one weight per segmentation frame. Shapes come
// from the models' own descriptions. Copies share the models and the pool of
// input arrays.
class OfflineEmbeddingExtractor {
public:
    using ArrayPointer = std::shared_ptr<platform::coreml::MLMultiArray>;

    // Refuses models whose interface lacks a required feature: the error line
    // is logged first, then OfflineDiarizationError(modelNotLoaded) carries
    // the same text.
    OfflineEmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> fbankModel,
                              std::shared_ptr<const platform::coreml::MLModel> embeddingModel,
                              std::optional<PLDATransform> pldaTransform, OfflineDiarizerConfig config);

    // The embedding of the first window of a span, with uniform weights.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds,
                                 std::stop_token stopToken = {}) const;
    // One embedding per half-open span, in span order: the mean over nearly
    // equal pieces of at most one window each.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans,
                                               std::stop_token stopToken = {}) const;

    // Embeds every active local speaker of every chunk while the stream is
    // still being filled: filterbank features in batches of windows, one
    // mask per speaker, PLDA in batches of `embedding.batchSize`. Records come
    // back in production order. An error of the stream ends the run with it;
    // a stop request throws CancellationError at the next chunk.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const AsyncThrowingStream<SegmentationChunk>& segmentationStream,
                                                  std::stop_token stopToken = {}) const;
    // The same over a whole recording and a finished segmentation: chunks
    // without speaker weights are skipped, a missing offset is index × window.
    std::vector<TimedEmbedding> extractEmbeddings(std::vector<float> audio, const SegmentationOutput& segmentation,
                                                  std::stop_token stopToken = {}) const;

    // The half-open sample range of a span, rounded to the nearest sample
    // and clamped to the audio.
    static std::pair<std::int64_t, std::int64_t> sampleRange(double startSeconds, double endSeconds,
                                                             std::int64_t sampleRate, std::int64_t sampleCount);
    // Nearly equal consecutive pieces of at most `windowLength` samples that
    // cover the range exactly.
    static std::vector<std::pair<std::int64_t, std::int64_t>> spanPieces(std::pair<std::int64_t, std::int64_t> range,
                                                                         std::int64_t windowLength);

    ArrayPointer prepareFbankInput(const float* chunkPointer, std::int64_t length) const;
    ArrayPointer prepareWeightsInput(std::span<const float> weights) const;

    // One re-centred feature array per input, from one batched prediction.
    std::vector<ArrayPointer> runFbankBatch(const std::vector<ArrayPointer>& audioArrays) const;
    // One embedding per feature array, all paired with one weights array.
    std::vector<std::vector<float>> runEmbeddingBatch(const std::vector<ArrayPointer>& fbankFeatures,
                                                      const ArrayPointer& weightsArray) const;
    ArrayPointer runFbankModel(const ArrayPointer& audioArray) const;
    std::vector<float> runEmbeddingModel(const ArrayPointer& fbankFeatures, const ArrayPointer& weightsArray) const;

    // Runs both models once on silence; failures pass to the caller.
    void performEmbeddingWarmup() const;

    static float maskCosineSimilarity(std::span<const float> a, std::span<const float> b);
    static void recenterOnSignal(platform::coreml::MLMultiArray& features, const platform::coreml::MLMultiArray& audio);

    // Shape helpers over a multi-array constraint; an absent constraint
    // stands for a feature that has none.
    static std::int64_t resolveElementCount(const platform::coreml::MLMultiArrayConstraint* from,
                                            std::int64_t fallback);
    static std::int64_t dimensionHint(const platform::coreml::MLMultiArrayConstraint* constraint);
    static std::vector<std::int64_t> sanitizedShape(const platform::coreml::MLMultiArrayConstraint* from,
                                                    const std::vector<std::int64_t>& fallback);
    static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& shape,
                                                    const std::vector<std::int64_t>& fallback);

    // Writes "[Profiling] <message>" and a line feed to standard error.
    static void emitProfileLog(std::string_view message);

    const std::optional<PLDATransform>& pldaTransform() const { return pldaTransform_; }
    const OfflineDiarizerConfig& config() const { return config_; }
    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const { return memoryOptimizer_; }
    const std::vector<std::int64_t>& fbankInputShape() const { return fbankInputShape_; }
    const std::vector<std::int64_t>& weightInputShape() const { return weightInputShape_; }
    std::int64_t audioSampleCount() const { return audioSampleCount_; }
    std::int64_t weightFrameCount() const { return weightFrameCount_; }
    std::int64_t modelBatchLimit() const { return modelBatchLimit_; }
    // The window length in samples: duration × rate, truncated.
    std::int64_t windowLength() const;

    static constexpr std::string_view fbankInputName = "audio";
    static constexpr std::string_view fbankOutputName = "fbank_features";
    static constexpr std::string_view fbankFeatureName = "fbank_features";
    static constexpr std::string_view weightInputName = "weights";
    static constexpr std::string_view embeddingOutputName = "embedding";

private:
    struct Piece {
        std::int64_t start;
        std::int64_t end;
        std::size_t span;
    };
    std::vector<std::vector<float>> embedWindows(const AudioSampleSource& audioSource, const std::vector<Piece>& pieces,
                                                 std::size_t spanCount, const std::stop_token& stopToken) const;
    [[noreturn]] void refuse(const std::string& message) const;

    std::shared_ptr<const platform::coreml::MLModel> fbankModel_;
    std::shared_ptr<const platform::coreml::MLModel> embeddingModel_;
    std::optional<PLDATransform> pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 1;
    std::int64_t weightFrameCount_ = 1;
    std::int64_t modelBatchLimit_ = 1;
};

} // namespace korvane
