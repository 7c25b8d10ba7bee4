/*
 * Keeps a speaker's voice profile: a bounded history of unit-length embeddings and a main
 * embedding derived from it. Changes to the history through the methods here end in
 * recalculateMainEmbedding, which replaces the main embedding with the mean of the history;
 * updateMainEmbedding then blends the new segment in once more. Merging joins two histories before
 * the same recalculation. The JSON path bypasses all of this and puts the stored values straight
 * back.
 */
#include "Korvane/Diarizer/Speakers/Speaker.h"

#include "Korvane/Diarizer/Speakers/SendableSpeaker.h"
#include "Korvane/Diarizer/VDSPOperations.h"

#include <algorithm>

namespace korvane {

using platform::foundation::Date;
using platform::foundation::JsonDecodingContext;
using platform::foundation::jsonField;
using platform::foundation::JsonValue;
using platform::foundation::Uuid;

namespace {

// The square root is left out, so the energy floor of 0.01 corresponds to a vector length of 0.1.
// For example (0.05, 0.05) sums to 0.005 and is ignored, while (0.3, 0.4) sums to 0.25 and passes.
// An empty vector gives 0.
float sumOfSquares(const std::vector<float>& values) {
    float sum = 0;
    for (float value : values) sum += value * value;
    return sum;
}

// The stored form of a speaker. toJson fills it by position, and neighbours such as id and name
// share a type, so swapping two of them would still compile and exchange their values.
struct SpeakerFields {
    std::string id;
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    Date createdAt;
    Date updatedAt;
    std::int64_t updateCount = 0;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    static constexpr auto jsonFields() {
        return std::tuple{jsonField("id", &SpeakerFields::id),
                          jsonField("name", &SpeakerFields::name),
                          jsonField("currentEmbedding", &SpeakerFields::currentEmbedding),
                          jsonField("duration", &SpeakerFields::duration),
                          jsonField("createdAt", &SpeakerFields::createdAt),
                          jsonField("updatedAt", &SpeakerFields::updatedAt),
                          jsonField("updateCount", &SpeakerFields::updateCount),
                          jsonField("rawEmbeddings", &SpeakerFields::rawEmbeddings),
                          jsonField("isPermanent", &SpeakerFields::isPermanent)};
    }
};

} // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<Date> createdAt,
                 std::optional<Date> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent) {
    const Date now = Date::now();
    // The id must be settled before the name, which falls back to it.
    id_ = id ? std::move(*id) : Uuid::random().uuidString();
    this->name = name ? std::move(*name) : id_;
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& embedding) {
    // Written as a negated "greater than" so that a NaN sum is turned away too.
    if (!(sumOfSquares(embedding.embedding()) > SpeakerConstants::energyFloor)) return;
    if (rawEmbeddings.size() >= SpeakerConstants::rawEmbeddingCapacity) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(embedding);
    recalculateMainEmbedding();
}

// With an empty history the main embedding and the date stay as they are, so removing the last
// entry keeps the previous voice profile.
void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    const std::size_t dimension = rawEmbeddings.front().embedding().size();
    if (dimension == 0) return;
    std::vector<float> sum(dimension, 0.0f);
    std::size_t count = 0;
    for (const RawEmbedding& entry : rawEmbeddings) {
        const auto& values = entry.embedding();
        // Entries of another length cannot be added element by element. The first entry matches
        // its own length, so count is at least 1 and the division below never meets zero.
        if (values.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += values[i];
        ++count;
    }
    const float divisor = static_cast<float>(count);
    for (float& value : sum) value /= divisor;
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = Date::now();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const Uuid& segmentId) {
    auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                              [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    // Copied out first, because erasing invalidates the iterator.
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::updateMainEmbedding(float duration, const std::vector<float>& embedding, const Uuid& segmentId,
                                  float alpha) {
    if (!(sumOfSquares(embedding) > SpeakerConstants::energyFloor)) return;
    const std::vector<float> unit = VDSPOperations::l2Normalize(embedding);
    const Date now = Date::now();
    // This already moves the main embedding to the mean of the history, so the blend below starts
    // from that mean and not from the value before the call.
    addRawEmbedding(RawEmbedding(segmentId, unit, now));
    // The lengths can differ when the oldest history entry has another dimension. The blend is
    // then skipped, but the duration and the update still count.
    if (currentEmbedding.size() == unit.size()) {
        std::vector<float> blended(unit.size());
        // With alpha 0.9, a main embedding of (1, 0) and a new unit vector (0, 1) give (0.9, 0.1),
        // which normalises to about (0.994, 0.110).
        for (std::size_t i = 0; i < unit.size(); ++i) blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * unit[i];
        currentEmbedding = VDSPOperations::l2Normalize(blended);
    }
    this->duration += duration;
    // Replaces the slightly later time set by the recalculation, so the date equals the timestamp
    // of the new history entry.
    updatedAt = now;
    updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> combined = rawEmbeddings;
    combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (combined.size() > SpeakerConstants::rawEmbeddingCapacity) {
        // Sorting newest first lets the cut below drop the oldest. Histories of 40 and 30 entries
        // make 70, of which the last 20 go. On equal timestamps this speaker's entries stay ahead
        // of the other's.
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() > b.timestamp(); });
        combined.erase(combined.begin() + SpeakerConstants::rawEmbeddingCapacity, combined.end());
    }
    rawEmbeddings = std::move(combined);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    // Set here as well because the recalculation returns early, without touching the date, when
    // both histories are empty.
    updatedAt = Date::now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const {
    return SendableSpeaker(*this);
}

JsonValue Speaker::toJson() const {
    return platform::foundation::encodeJson(SpeakerFields{id_, name, currentEmbedding, duration, createdAt, updatedAt,
                                                          updateCount, rawEmbeddings, isPermanent});
}

Speaker Speaker::fromJson(const JsonValue& json, JsonDecodingContext& context) {
    // Built field by field so that nothing is normalised or limited again.
    auto fields = platform::foundation::decodeJsonFields<SpeakerFields>(json, context);
    // The embedding is passed empty since the constructor would normalise it; the stored vector is
    // assigned afterwards.
    Speaker speaker(fields.id, fields.name, {}, fields.duration, fields.createdAt, fields.updatedAt,
                    fields.isPermanent);
    speaker.currentEmbedding = std::move(fields.currentEmbedding);
    speaker.updateCount = fields.updateCount;
    speaker.rawEmbeddings = std::move(fields.rawEmbeddings);
    return speaker;
}

} // namespace korvane
