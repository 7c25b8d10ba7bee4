#pragma once

#include "Korvane/Diarizer/Classic/AudioValidation.h"
#include "Korvane/Diarizer/Classic/DiarizerConfig.h"
#include "Korvane/Diarizer/Classic/DiarizerModels.h"
#include "Korvane/Diarizer/Classic/EmbeddingExtractor.h"
#include "Korvane/Diarizer/Classic/SegmentationProcessor.h"
#include "Korvane/Diarizer/Classic/SlidingWindow.h"
#include "Korvane/Diarizer/Core/DiarizationResult.h"
#include "Korvane/Diarizer/Speakers/SpeakerManager.h"
#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// Who spoke when in 16 kHz mono samples: fixed chunks, three local speaker
// slots per chunk from the segmentation model, one embedding per active
// slot, matched against a speaker database that lives as long as the
// manager, so one voice keeps one id across chunks and calls. Segments of
// neighbouring chunks are not joined.
//
// No lock: operations run on the caller's thread, one at a time per manager.
class DiarizerManager {
public:
    struct ChunkTimings {
        double segmentation = 0;
        double embeddingExtraction = 0;
        double speakerAssignment = 0;
    };

    static constexpr std::int64_t segmentationInputSamples = 160000;
    static constexpr double frameStep = 0.016875;
    static constexpr double frameDuration = 0.0619375;
    // A frame whose slots sum to this or more holds overlapped speech.
    static constexpr float overlapSlotSum = 2.0f;
    static constexpr float onThreshold = 0.3f;
    static constexpr float overlapOnThreshold = 0.15f;
    static constexpr float qualityLengthDivisor = 10.0f;
    static constexpr float speakerThresholdFactor = 1.2f;
    static constexpr float embeddingThresholdFactor = 0.8f;
    static constexpr float singleSpeakerActivityThreshold = 10.0f;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig);

    // Takes over the models and makes a new embedding extractor for them;
    // the speaker database is kept.
    void initialize(DiarizerModels models);
    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<const platform::coreml::MLModel> segmentationModel() const;
    // Drops the models; the extractor stays.
    void cleanup();

    const DiarizerConfig& config() const { return config_; }
    const std::optional<DiarizerModels>& models() const { return models_; }
    const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
    const std::shared_ptr<EmbeddingExtractor>& embeddingExtractor() const { return embeddingExtractor_; }
    void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) {
        embeddingExtractor_ = std::move(extractor);
    }

    bool validateEmbedding(std::span<const float> embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Known speakers join the database; ids already there are kept.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One embedding of the whole input taken as one speaker.
    // DiarizerError: notInitialized without models or extractor,
    // processingFailed when the segmentation model describes no frame count,
    // embeddingExtractionFailed when nothing comes back.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Diarizes the samples chunk by chunk; every time is shifted by
    // `atTime`. Progress is reported after each chunk and once more at the
    // end. DiarizerError(notInitialized) without models; processingFailed,
    // before any chunk runs, for durations that are not finite, a sample
    // rate that is not positive, a chunk longer than the segmentation
    // model's input of 160000 samples or without samples, and an overlap
    // that leaves no step forward. A failing chunk ends the call; the speaker
    // database keeps what earlier chunks added.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000,
                                                 double atTime = 0,
                                                 const std::function<void(double)>& progressHandler = {});

    // The speaker database; callers may read, replace or reset it.
    SpeakerManager speakerManager;

private:
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        std::vector<ChunkEmbedding> chunkEmbeddings;
        ChunkTimings timings;
    };

    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, std::int64_t chunkIndex,
                                                double chunkOffset, const DiarizerModels& models,
                                                std::int64_t sampleRate, std::int64_t chunkSize,
                                                std::vector<float>& buffer);
    static std::vector<float> calculateSpeakerActivities(const BinarizedSegmentation& segmentation);
    std::vector<TimedSpeakerSegment> createTimedSegments(const BinarizedSegmentation& segmentation,
                                                         const SlidingWindow& window,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& activities) const;

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
    AudioValidation audioValidation_;
    ANEMemoryOptimizer memoryOptimizer_;
};

} // namespace korvane
