#pragma once

#include "Korvane/Diarizer/Speakers/RawEmbedding.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct SendableSpeaker;

struct SpeakerConstants {
    // The history keeps this many raw embeddings; a merge keeps the newest.
    static constexpr std::size_t rawEmbeddingCapacity = 50;
    // Embeddings whose sum of squares is not above this carry no voice.
    static constexpr float energyFloor = 0.01f;
};

// One known speaker. Identified, compared and hashed by `id()` alone.
class Speaker {
public:
    // A speaker without id gets the text of a new random UUID; without name,
    // its id. The embedding is stored at unit length; missing dates are now.
    explicit Speaker(std::optional<std::string> id = std::nullopt, std::optional<std::string> name = std::nullopt,
                     const std::vector<float>& currentEmbedding = {}, float duration = 0,
                     std::optional<platform::foundation::Date> createdAt = std::nullopt,
                     std::optional<platform::foundation::Date> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    platform::foundation::Date createdAt;
    platform::foundation::Date updatedAt;
    std::int64_t updateCount = 1;
    // Oldest first, except after a merge that cut it to capacity (newest first then).
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Appends to the history (evicting the oldest at capacity) and
    // recomputes the main embedding; an embedding without energy is ignored.
    void addRawEmbedding(const RawEmbedding& embedding);
    // The mean of the history entries as long as the first one, at unit length.
    void recalculateMainEmbedding();
    std::optional<RawEmbedding> removeRawEmbedding(const platform::foundation::Uuid& segmentId);
    // Adds the segment to the history, then moves the main embedding a share
    // (1 − alpha) towards it, and counts the update with its duration.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding,
                             const platform::foundation::Uuid& segmentId, float alpha);
    // Absorbs the other speaker's history, duration and update count.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
    SendableSpeaker toSendable() const;

    bool operator==(const Speaker& other) const { return id_ == other.id_; }

    // Keys "id", "name", "currentEmbedding", "duration", "createdAt",
    // "updatedAt", "updateCount", "rawEmbeddings", "isPermanent", all
    // required; decoding restores the values exactly as stored.
    platform::foundation::JsonValue toJson() const;
    static Speaker fromJson(const platform::foundation::JsonValue& json,
                            platform::foundation::JsonDecodingContext& context);

private:
    std::string id_;
};

} // namespace korvane

template <>
struct std::hash<korvane::Speaker> {
    std::size_t operator()(const korvane::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};
