#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

// Everything that tunes one offline diarization run. A plain value: a run
// works on its own copy, so changing the manager's copy never affects a run
// under way.
struct OfflineDiarizerConfig {
    // Windowing and activity thresholds of the segmentation stage.
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        // Hz of the audio the pipeline works on.
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        // Hop between windows as a fraction of the window length.
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        // Windows per call of the segmentation model, which takes 1 to 32.
        std::int64_t batchSize = 32;

        static constexpr Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };

    // Whether an earlier embedding of the same local speaker may be reused
    // for a similar pooling mask.
    struct EmbeddingSkipStrategy {
        enum class Kind { maskSimilarity, none };
        Kind kind = Kind::none;
        // Least cosine similarity of two masks for reuse; only read for
        // `maskSimilarity`.
        float threshold = 0.0f;

        static constexpr EmbeddingSkipStrategy maskSimilarity(float threshold) {
            return {Kind::maskSimilarity, threshold};
        }
        static constexpr EmbeddingSkipStrategy none() { return {}; }
        bool operator==(const EmbeddingSkipStrategy&) const = default;
    };

    // Embedding pooling and batching.
    struct Embedding {
        // Embeddings per call of the PLDA model, at most 32.
        std::int64_t batchSize = 32;
        // Frames with two or more active local speakers leave the pooling mask.
        bool excludeOverlap = true;
        // Clean speech, in seconds, needed before the clean mask is used.
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        static constexpr Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };

    // Warm-start clustering and speaker-count bounds.
    struct Clustering {
        // Distance at which the agglomerative warm start stops merging.
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        // When present, overrides both bounds.
        std::optional<std::int64_t> numSpeakers;
        // Local speakers of one window get distinct clusters.
        bool constrainedAssignment = true;

        static constexpr Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        // Change of the evidence lower bound below which VBx stops.
        double convergenceTolerance = 0.0001;

        static constexpr VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        // Gap, in seconds, below which segments are merged.
        double minGapDurationSeconds = 0.1;
        // Overlaps between speakers' segments are removed.
        bool exclusiveSegments = false;

        static constexpr PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };

    // Second embedding of stretches that no cluster won.
    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static constexpr ZeroVoteReembed disabled() { return {}; }
        bool operator==(const ZeroVoteReembed&) const = default;
    };

    struct Export {
        // Where the embeddings and their clusters go as JSON, if anywhere.
        std::optional<std::string> embeddingsPath;

        static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    Segmentation segmentation = Segmentation::community();
    Embedding embedding = Embedding::community();
    Clustering clustering = Clustering::community();
    VBx vbx = VBx::community();
    PostProcessing postProcessing = PostProcessing::community();
    ZeroVoteReembed zeroVoteReembed = ZeroVoteReembed::disabled();
    Export exportSettings = Export::none();
    // The result also carries one chunk embedding per extracted embedding.
    bool exposeChunkEmbeddings = false;

    // Every group at its preset.
    OfflineDiarizerConfig() = default;
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export exportSettings,
                          bool exposeChunkEmbeddings);
    // The flat form: each argument goes to the field of the flat property of
    // the same name. The segmentation batch is 32, no speaker counts are set,
    // constrained assignment is on, zero-vote re-embedding is off and chunk
    // embeddings are not exposed.
    OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                          std::int64_t sampleRate, double segmentationStepRatio, std::int64_t embeddingBatchSize,
                          bool embeddingExcludeOverlap, EmbeddingSkipStrategy embeddingSkipStrategy,
                          double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                          float speechOnsetThreshold, float speechOffsetThreshold, double segmentationMinDurationOn,
                          double segmentationMinDurationOff, std::int64_t maxVBxIterations, double convergenceTolerance,
                          std::optional<std::string> embeddingExportPath);

    // Every group at its preset. (The name `default` is taken by C++.)
    static OfflineDiarizerConfig defaultConfig() { return {}; }

    // Flat properties over the groups' fields.
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    void setWindowDuration(double value) { segmentation.windowDurationSeconds = value; }
    std::int64_t sampleRate() const { return segmentation.sampleRate; }
    void setSampleRate(std::int64_t value) { segmentation.sampleRate = value; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    void setSegmentationStepRatio(double value) { segmentation.stepRatio = value; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    void setSegmentationMinDurationOn(double value) { segmentation.minDurationOn = value; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    void setSegmentationMinDurationOff(double value) { segmentation.minDurationOff = value; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    void setSpeechOnsetThreshold(float value) { segmentation.speechOnsetThreshold = value; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    void setSpeechOffsetThreshold(float value) { segmentation.speechOffsetThreshold = value; }
    std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
    void setEmbeddingBatchSize(std::int64_t value) { embedding.batchSize = value; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    void setEmbeddingExcludeOverlap(bool value) { embedding.excludeOverlap = value; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) { embedding.skipStrategy = value; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    void setMinSegmentDuration(double value) { embedding.minSegmentDurationSeconds = value; }
    double clusteringThreshold() const { return clustering.threshold; }
    void setClusteringThreshold(double value) { clustering.threshold = value; }
    double Fa() const { return clustering.warmStartFa; }
    void setFa(double value) { clustering.warmStartFa = value; }
    double Fb() const { return clustering.warmStartFb; }
    void setFb(double value) { clustering.warmStartFb = value; }
    std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
    void setMaxVBxIterations(std::int64_t value) { vbx.maxIterations = value; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    void setConvergenceTolerance(double value) { vbx.convergenceTolerance = value; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    void setMinGapDuration(double value) { postProcessing.minGapDurationSeconds = value; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    void setExclusiveSegments(bool value) { postProcessing.exclusiveSegments = value; }
    const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }
    void setEmbeddingExportPath(std::optional<std::string> value) { exportSettings.embeddingsPath = std::move(value); }

    // Window length in samples, truncated toward zero. Throws
    // OfflineDiarizationError.invalidConfiguration when the product is not a
    // finite value within the 64-bit range (an infinite window, say), rather
    // than converting it into nonsense.
    std::int64_t samplesPerWindow() const;
    // Hop in samples, at least 1; throws like `samplesPerWindow`.
    std::int64_t samplesPerStep() const;

    // A copy with these bounds and no exact count.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
    // A copy with this exact count and no bounds.
    OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    // Throws OfflineDiarizationError for the first rule that fails, in a
    // fixed order; a NaN fails the first rule that reads it.
    void validate() const;

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

} // namespace korvane
