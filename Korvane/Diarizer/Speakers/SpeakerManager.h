#pragma once

#include "Korvane/Diarizer/Speakers/RawEmbedding.h"
#include "Korvane/Diarizer/Speakers/Speaker.h"
#include "Korvane/Diarizer/Speakers/SpeakerInitializationMode.h"
#include "Korvane/Shared/AppLogger.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// The in-memory speaker database of one diarization run. A value: a copy is
// a separate database. No lock; one operation at a time per instance.
// Speakers are kept and visited in ascending id text order, which decides
// ties in every search.
class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance = 0;
    };
    struct SpeakerDistance {
        std::string id;
        float distance = 0;
        bool operator==(const SpeakerDistance&) const = default;
    };
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        bool operator==(const MergeablePair&) const = default;
    };
    struct GlobalSpeakerStats {
        std::size_t totalSpeakers = 0;
        float totalDuration = 0;
        float averageConfidence = 0;
        std::size_t speakersWithHistory = 0;
    };

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    // Assignment limit: an embedding joins its closest speaker only below it.
    float speakerThreshold;
    // Refinement limit: an assigned embedding is blended in only below it.
    float embeddingThreshold;
    // A new speaker is created only from a segment at least this long.
    float minSpeechDuration;
    // Carried for the owner; the database itself does not read it.
    float minEmbeddingUpdateDuration;

    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void reset(bool keepIfPermanent);

    // The refined or new speaker, or nothing when the embedding is unusable
    // or too short to open a speaker. `confidence` and `newName` are accepted
    // for callers and change nothing.
    std::optional<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);

    SpeakerMatch findSpeaker(std::span<const float> embedding,
                             std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<SpeakerDistance> findMatchingSpeakers(std::span<const float> embedding,
                                                      std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    void mergeSpeaker(const std::string& source, const std::string& destination,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);

    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();

    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactive(platform::foundation::Date since, bool keepIfPermanent = true);
    // Inactive for longer than `seconds` before now.
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent = true);

    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                       std::optional<platform::foundation::Date> createdAt,
                       std::optional<platform::foundation::Date> updatedAt, bool isPermanent);

    // Moves one history entry between speakers without touching their main
    // embeddings; the destination's history may grow past its capacity.
    bool reassignSegment(const platform::foundation::Uuid& segmentId, const std::string& from, const std::string& to);

    bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
    std::size_t speakerCount() const { return speakerDatabase_.size(); }
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    GlobalSpeakerStats getGlobalSpeakerStats() const;

private:
    struct ClosestSpeaker {
        const Speaker* speaker = nullptr;
        float distance = 0;
    };

    ClosestSpeaker findClosestSpeaker(std::span<const float> embedding) const;
    void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                               float distance);
    // The next automatic id not already stored, or nothing when the numbers
    // are used up.
    std::optional<std::int64_t> claimAutomaticId();
    void raiseCountersPast(std::int64_t number);

    AppLogger logger_;
    std::map<std::string, Speaker> speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

} // namespace korvane
