/*
 * Compares, checks and blends speaker embeddings by direction, so vectors are brought to unit
 * length before they are stored or mixed. New embeddings pass validateEmbedding first, and a
 * rejection comes back as an empty optional or a failure value, with no partial result. Creation
 * runs from validateSpeakerCreation into createSpeaker, absorbing a segment runs through
 * updateSpeakerWithSegment into updateEmbedding, and merging rebuilds the main embedding with
 * averageEmbeddings. Inputs are never modified: each operation works on copies, and the caller has
 * to store what it gets back. The functions keep no state between calls and can be called in any
 * order.
 */
#include "Korvane/Diarizer/Speakers/SpeakerUtilities.h"

#include "Korvane/Diarizer/VDSPOperations.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/DecimalText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

using platform::foundation::Date;
using platform::foundation::Uuid;

namespace {

AppLogger logger() {
    return AppLogger("SpeakerUtilities");
}

// Reads b up to the length of a, so b must be at least as long; cosineDistance compares the sizes
// before calling.
float dot(std::span<const float> a, std::span<const float> b) {
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// Infinity loses every strict "less than" test, so a pair that cannot be compared never becomes
// the closest match or passes a finite distance limit.
constexpr float unboundedDistance = std::numeric_limits<float>::infinity();

} // namespace

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, Date createdAt, Date updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt),
      updatedAt(updatedAt) {
    // The parameter id was moved from in the initializer list, so the default name has to be built
    // from the member. An id of "7" without a name gives "Speaker 7".
    this->name = name ? std::move(*name) : "Speaker " + this->id;
}

float SpeakerUtilities::cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return unboundedDistance;
    }
    const float product = dot(a, b);
    const float sa = dot(a, a);
    const float sb = dot(b, b);
    // Written as a negated "greater than" so that a NaN sum is turned away together with zero,
    // before it can reach the division.
    if (!(sa > 0) || !(sb > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return unboundedDistance;
    }
    // The tolerance applies to the squared lengths. With sums 4 and 1 and a product of 1, the full
    // formula runs: 1 / (2 * 1) = 0.5, a distance of 0.5.
    const float tolerance = SpeakerUtilitiesConstants::unitLengthTolerance;
    // Unit-length inputs, the usual case, skip the roots and the division.
    const float similarity = std::abs(sa - 1) <= tolerance && std::abs(sb - 1) <= tolerance
                                 ? product
                                 : product / (std::sqrt(sa) * std::sqrt(sb));
    // Rounding can push the similarity slightly past -1 or 1. Clamping both ends keeps the
    // distance from going below 0 or above 2.
    if (similarity <= -1) return 2;
    return 1 - std::min(1.0f, similarity);
}

bool SpeakerUtilities::validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(dot(embedding, embedding));
    // The limit is exclusive: a magnitude equal to minMagnitude fails. A NaN component makes the
    // magnitude NaN and is rejected here as well.
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + floatDecimalText(magnitude));
        return false;
    }
    // An infinite component gives an infinite magnitude, which passes the test above, so the
    // components have to be scanned one by one.
    if (std::any_of(embedding.begin(), embedding.end(), [](float value) { return !std::isfinite(value); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

// The order of the tests matters. A distance below veryHighConfidenceDistance assigns whatever the
// duration or the configured limit; a short segment then only loses the update. Further away, both
// the distance and the duration must qualify, and an update also needs distance <=
// maxDistanceForUpdate. Confidence is 1 - distance, so it turns negative for distances above 1.
AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                         const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < SpeakerUtilitiesConstants::veryHighConfidenceDistance)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration)
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    if (distance >= config.maxDistanceForAssignment) return {false, false, confidence, "Distance too far"};
    return {false, false, confidence, "Duration too short"};
}

SpeakerUtilities::ClosestSpeaker SpeakerUtilities::findClosestSpeaker(std::span<const float> embedding,
                                                                      const std::vector<Speaker>& candidates) {
    // Starting at infinity means that no candidates, or none that can be compared, leaves the
    // speaker empty and the distance infinite.
    ClosestSpeaker closest{std::nullopt, unboundedDistance};
    for (const Speaker& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        if (distance < closest.distance) {
            closest.speaker = candidate;
            closest.distance = distance;
        }
    }
    return closest;
}

SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(const std::string& id,
                                                                const std::optional<std::string>& name, float duration,
                                                                std::span<const float> embedding,
                                                                const AssignmentConfig& config) {
    // The negated comparison also refuses a NaN duration. A duration exactly at the minimum is
    // accepted.
    if (!(duration >= config.minSpeakerDuration))
        return SpeakerCreationFailure{"Duration " + floatDecimalText(duration) + " < minimum " +
                                      floatDecimalText(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, SpeakerUtilitiesConstants::minEmbeddingMagnitude))
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    // One clock reading serves both dates, so a new speaker starts with createdAt equal to
    // updatedAt.
    const Date now = Date::now();
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       float duration, std::span<const float> embedding,
                                                       const AssignmentConfig& config) {
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt,
                   false);
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(std::span<const float> current,
                                                                    std::span<const float> newEmbedding, float alpha) {
    // The current embedding is checked only for being non-empty and of equal length; the magnitude
    // and finiteness checks cover the new one alone.
    if (current.empty() || current.size() != newEmbedding.size() ||
        !validateEmbedding(newEmbedding, SpeakerUtilitiesConstants::minEmbeddingMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    // Both sides are normalized before blending so that alpha weighs directions, not lengths. With
    // alpha 0.75, (1, 0) and (0, 1) blend to (0.75, 0.25), which is shorter than 1 and becomes
    // about (0.95, 0.32) after the final normalization.
    const auto c = VDSPOperations::l2Normalize(current);
    const auto n = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) blended[i] = alpha * c[i] + (1 - alpha) * n[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<SpeakerUtilities::RawEmbeddingAppend>
SpeakerUtilities::addRawEmbedding(const std::vector<RawEmbedding>& to, const Uuid& segmentId,
                                  std::span<const float> embedding, Date timestamp, std::size_t maxCapacity) {
    if (!validateEmbedding(embedding, SpeakerUtilitiesConstants::minEmbeddingMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    RawEmbedding entry(segmentId, VDSPOperations::l2Normalize(embedding), timestamp);
    std::vector<RawEmbedding> updated = to;
    // At most one entry, the front one, makes room for the new one. A history already above
    // maxCapacity therefore keeps its size instead of shrinking to the limit. The empty check
    // protects the erase when maxCapacity is 0.
    if (!updated.empty() && updated.size() >= maxCapacity) updated.erase(updated.begin());
    // Counted before the append, so the flag is set once the returned history holds at least three
    // entries.
    const bool shouldRecalculate = updated.size() >= 2;
    updated.push_back(std::move(entry));
    return RawEmbeddingAppend{std::move(updated), shouldRecalculate};
}

SpeakerUtilities::RawEmbeddingRemoval SpeakerUtilities::removeRawEmbedding(const std::vector<RawEmbedding>& from,
                                                                           const Uuid& segmentId) {
    auto found = std::find_if(from.begin(), from.end(),
                              [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
    // An unknown segment is not an error: the history comes back unchanged, with nothing removed
    // and no recalculation requested.
    if (found == from.end()) return {from, std::nullopt, false};
    std::vector<RawEmbedding> updated = from;
    // The iterator belongs to the original vector, so its offset is applied to the copy. Only the
    // first entry with this id goes. The original stays intact, which keeps the later read through
    // the iterator valid.
    updated.erase(updated.begin() + (found - from.begin()));
    const bool shouldRecalculate = !updated.empty();
    return {std::move(updated), *found, shouldRecalculate};
}

std::optional<SpeakerUpdateResult>
SpeakerUtilities::updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                           const std::vector<RawEmbedding>& currentRawEmbeddings, float currentDuration,
                                           float segmentDuration, std::span<const float> segmentEmbedding,
                                           const Uuid& segmentId, float alpha, float minSegmentDuration) {
    if (!(segmentDuration >= minSegmentDuration)) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, SpeakerUtilitiesConstants::minEmbeddingMagnitude)) return std::nullopt;
    const auto unit = VDSPOperations::l2Normalize(segmentEmbedding);
    const Date timestamp = Date::now();
    std::vector<RawEmbedding> history = currentRawEmbeddings;
    if (history.size() >= SpeakerUtilitiesConstants::rawEmbeddingCapacity) history.erase(history.begin());
    history.emplace_back(segmentId, unit, timestamp);
    SpeakerUpdateResult result;
    // This can be empty, for example when the current main embedding is empty or has another
    // length. The result is still returned with the longer history and duration, so callers must
    // check this field on its own.
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, unit, alpha);
    // The size has to be read before the history is moved into the result.
    result.shouldRecalculate = history.size() >= 3;
    result.updatedRawEmbeddings = std::move(history);
    result.updatedDuration = currentDuration + segmentDuration;
    return result;
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration, std::size_t maxCapacity) {
    std::vector<RawEmbedding> combined = speaker1Raw;
    combined.insert(combined.end(), speaker2Raw.begin(), speaker2Raw.end());
    // Below the limit, the first speaker's entries simply precede the second's. Above it, the
    // newest survive: 30 + 30 entries with a capacity of 50 lose the 10 oldest, and the list is
    // left newest first. The stable sort favours the first speaker on equal timestamps.
    if (combined.size() > maxCapacity) {
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() > b.timestamp(); });
        combined.erase(combined.begin() + static_cast<std::ptrdiff_t>(maxCapacity), combined.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(combined.size());
    for (const RawEmbedding& entry : combined) embeddings.push_back(entry.embedding());
    MergedSpeakers merged;
    // Built from the kept entries alone, so it is empty when neither speaker has history, while
    // the durations are still added up.
    merged.newMainEmbedding = averageEmbeddings(embeddings);
    merged.mergedRaw = std::move(combined);
    merged.mergedDuration = speaker1Duration + speaker2Duration;
    return merged;
}

std::optional<std::vector<float>>
SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t dimension = embeddings.front().size();
    std::vector<float> sum(dimension, 0.0f);
    std::size_t count = 0;
    for (const auto& embedding : embeddings) {
        // The first embedding sets the dimension and others of a different length are skipped. The
        // first always matches itself, so count is at least 1 and the division below is never by
        // zero.
        if (embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += embedding[i];
        ++count;
    }
    const float divisor = static_cast<float>(count);
    for (float& value : sum) value /= divisor;
    return VDSPOperations::l2Normalize(sum);
}

} // namespace korvane
