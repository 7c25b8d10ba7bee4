#pragma once

#include "Korvane/Diarizer/Core/DiarizationResult.h"
#include "Korvane/Diarizer/Speakers/AssignmentConfig.h"
#include "Korvane/Diarizer/Speakers/RawEmbedding.h"
#include "Korvane/Diarizer/Speakers/Speaker.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvane {

// The verdict on one candidate match.
struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    float confidence = 0;
    std::string reason;

    bool operator==(const AssignmentDecision&) const = default;
};

// A validated description of a speaker to be created.
struct SpeakerCreationParams {
    // Without a name the speaker is called "Speaker <id>".
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                          platform::foundation::Date createdAt, platform::foundation::Date updatedAt);

    std::string id;
    std::string name;
    float duration = 0;
    std::vector<float> embedding;
    platform::foundation::Date createdAt;
    platform::foundation::Date updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};

using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

// The outcome of absorbing one segment into a speaker.
struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0;
    bool shouldRecalculate = false;
};

struct SpeakerUtilitiesConstants {
    static constexpr float veryHighConfidenceDistance = 0.2f;
    // A sum of squares this close to 1 counts as unit length.
    static constexpr float unitLengthTolerance = 0.001f;
    static constexpr float minEmbeddingMagnitude = 0.1f;
    static constexpr std::size_t rawEmbeddingCapacity = 50;
};

// Stateless matching and bookkeeping of speaker embeddings. Messages go to
// the package log under "SpeakerUtilities".
struct SpeakerUtilities {
    struct ClosestSpeaker {
        std::optional<Speaker> speaker;
        float distance = 0;
    };
    struct RawEmbeddingAppend {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate = false;
    };
    struct RawEmbeddingRemoval {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate = false;
    };
    struct MergedSpeakers {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration = 0;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    // 0 for the same direction, 1 orthogonal, 2 opposite; positive infinity
    // when the two cannot be compared (counts differ, empty, no magnitude).
    static float cosineDistance(std::span<const float> a, std::span<const float> b);
    static bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
    // The first of equally close candidates wins.
    static ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, const std::vector<Speaker>& candidates);
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                                         float duration, std::span<const float> embedding,
                                                         const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                float duration, std::span<const float> embedding,
                                                const AssignmentConfig& config);
    // alpha is the weight of the current embedding.
    static std::optional<std::vector<float>> updateEmbedding(std::span<const float> current,
                                                             std::span<const float> newEmbedding, float alpha);
    static std::optional<RawEmbeddingAppend>
    addRawEmbedding(const std::vector<RawEmbedding>& to, const platform::foundation::Uuid& segmentId,
                    std::span<const float> embedding, platform::foundation::Date timestamp, std::size_t maxCapacity);
    static RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& from,
                                                  const platform::foundation::Uuid& segmentId);
    static std::optional<SpeakerUpdateResult>
    updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                             const std::vector<RawEmbedding>& currentRawEmbeddings, float currentDuration,
                             float segmentDuration, std::span<const float> segmentEmbedding,
                             const platform::foundation::Uuid& segmentId, float alpha, float minSegmentDuration);
    static MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                        const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                        std::size_t maxCapacity);
    // The mean of the embeddings as long as the first, at unit length.
    static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

    // (start, end) in seconds.
    using TimeRange = std::pair<double, double>;

    // One unit-length reference embedding per speaker of a finished
    // diarization, from its chunk embeddings: only chunks with enough speech
    // of that speaker alone count, outliers far from the most central chunk
    // are dropped, and the rest are averaged weighted by the clean time each
    // covers. Speakers that fail a test are absent. Needs chunk embeddings.
    static std::map<std::string, std::vector<float>>
    cleanEmbeddingsBySpeaker(const DiarizationResult& result, double minChunkCleanSpeech, double minTotalCleanSpeech,
                             float maxDistanceToMedoid, double minConsensus, std::int64_t minChunks);
    // Sorted by start, empty ranges dropped, overlapping and touching ones joined.
    static std::vector<TimeRange> merged(std::vector<TimeRange> ranges);
    // The parts of `a` that `b` (sorted, not overlapping) does not cover.
    static std::vector<TimeRange> subtract(const std::vector<TimeRange>& a, const std::vector<TimeRange>& b);
    // One weight per list: its share of the covered time, each instant split
    // equally among the lists that cover it.
    static std::vector<float> sharedWeights(const std::vector<std::vector<TimeRange>>& lists);
};

} // namespace korvane
