/*
 * Holds the known speakers by id and decides which of them a speech segment belongs to. A segment
 * is compared with each stored main embedding by cosine distance; a close enough speaker is
 * updated, otherwise a long enough segment founds a new one under an automatic numeric id. Two
 * counters, the highest number seen and the next to try, are kept beside the database and must be
 * adjusted when speakers are loaded, inserted or reset. Permanent speakers are spared by removal,
 * reset, merging and overwriting where the caller's flag asks for it. Lookups hand out copies, so
 * changes have to go through the manager.
 */
#include "Korvane/Diarizer/Speakers/SpeakerManager.h"

#include "Korvane/Diarizer/Speakers/SpeakerIdNumber.h"
#include "Korvane/Diarizer/Speakers/SpeakerUtilities.h"
#include "Korvane/Diarizer/VDSPOperations.h"
#include "Korvane/Shared/DecimalText.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace korvane {

using platform::foundation::Date;
using platform::foundation::Uuid;

namespace {

// The starting distance of a search, which any finite distance beats, and the result when nothing
// matches.
constexpr float positiveInfinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t largestId = std::numeric_limits<std::int64_t>::max();
// The weight of the main embedding when a close segment is blended in.
constexpr float refinementAlpha = 0.9f;

// One past `number`, held at the largest id instead of overflowing.
std::int64_t successor(std::int64_t number) {
    // Adding 1 to the largest value would be signed overflow, which C++ leaves undefined.
    return number == largestId ? largestId : number + 1;
}

float embeddingSumOfSquares(const std::vector<float>& values) {
    float sum = 0;
    for (float value : values) sum += value * value;
    return sum;
}

// Formats for the log with a fixed number of decimals, so 12.34 with one decimal gives "12.3".
// snprintf cuts text that would not fit the buffer.
std::string fixedText(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

} // namespace

// speakerThreshold is the default limit for assigning, searching and pairing; those calls accept a
// value of their own that replaces it for that call.
SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold), embeddingThreshold(embeddingThreshold), minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration), logger_("SpeakerManager") {}

// Loads speakers one at a time and settles each id clash by the mode. Speakers with the wrong
// embedding size are left out with a warning, and the rest still load.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    // Clearing comes first, so in this mode a clash can arise only with a permanent speaker that
    // was kept or with a repeated id in the input.
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    std::int64_t runningMaximum = 0;
    for (const Speaker& speaker : speakers) {
        const std::string& id = speaker.id();
        if (speaker.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id +
                            " - invalid embedding size: " + std::to_string(speaker.currentEmbedding.size()));
            continue;
        }
        auto stored = speakerDatabase_.find(id);
        if (stored == speakerDatabase_.end()) {
            speakerDatabase_.emplace(id, speaker);
        } else {
            // Inside this switch, continue moves on to the next input speaker and so skips the
            // counter and the log line below, while break goes on to them.
            switch (mode) {
            case SpeakerInitializationMode::merge:
                if (stored->second.isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored->second.id() +
                                    " because the existing speaker is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                // The stored speaker keeps its id but takes the incoming name, and gains the
                // incoming history, duration and update count.
                stored->second.mergeWith(speaker, speaker.name);
                break;
            case SpeakerInitializationMode::skip:
                logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                continue;
            case SpeakerInitializationMode::reset:
            // Reset shares the overwrite rule: of two input speakers with the same id, the later
            // one wins unless the earlier is permanent and permanence is preserved.
            case SpeakerInitializationMode::overwrite:
                if (stored->second.isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                stored->second = speaker;
                break;
            }
        }
        // Ids that are not numbers do not count. Loading "3", "7" and "guest" gives a maximum of 7
        // and a next id of 8; with no positive number the next id is 1.
        if (auto number = speakerIdNumber(id)) runningMaximum = std::max(runningMaximum, *number);
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    // The counters are set from the loaded speakers alone, not raised from their former values.
    // Numeric ids that were stored earlier are stepped over in claimAutomaticId.
    highestSpeakerId_ = runningMaximum;
    nextSpeakerId_ = successor(runningMaximum);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (!keepIfPermanent) {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    } else {
        // The counters can be rebuilt only after this, since they must reflect the speakers that
        // remain. If just a permanent "4" is left, the next id is 5; if none is left, it is 1
        // again.
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        std::int64_t highest = 0;
        for (const auto& [id, speaker] : speakerDatabase_) {
            if (auto number = speakerIdNumber(id)) highest = std::max(highest, *number);
        }
        highestSpeakerId_ = highest;
        nextSpeakerId_ = successor(highest);
    }
    logger_.info("Speaker database reset");
}

// Finds the closest speaker first and creates one only when none lies below the limit. The result
// is a copy taken after the update; it is empty when the size is wrong, when an unmatched segment
// is too short, or when no id is left.
std::optional<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> speakerThreshold,
                                                     const std::optional<std::string>& /*newName*/) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const std::vector<float> unit = VDSPOperations::l2Normalize(embedding);
    const float limit = speakerThreshold.value_or(this->speakerThreshold);
    const ClosestSpeaker closest = findClosestSpeaker(unit);
    // The comparison is strict, so a distance exactly at the limit does not match. An empty
    // database leaves the pointer null.
    if (closest.speaker != nullptr && closest.distance < limit) {
        const std::string id = closest.speaker->id();
        updateExistingSpeaker(id, unit, speechDuration, closest.distance);
        return getSpeaker(id);
    }
    // The minimum length applies to new speakers alone; a short segment that matched has already
    // returned above. The negated form also rejects a NaN duration.
    if (!(speechDuration >= minSpeechDuration)) {
        logger_.debug("Audio segment too short (" + floatDecimalText(speechDuration) + "s) to create new speaker");
        return std::nullopt;
    }
    // Claimed after the length check, so segments that are too short use up no ids.
    const auto number = claimAutomaticId();
    if (!number) {
        logger_.error("No speaker id left for a new speaker");
        return std::nullopt;
    }
    const std::string id = speakerIdText(*number);
    const Date now = Date::now();
    Speaker speaker(id, "Speaker " + id, unit, speechDuration, now, now, false);
    // Starts the history with the founding segment, so that later recalculations include it. The
    // update count keeps its initial value of 1.
    speaker.addRawEmbedding(RawEmbedding(Uuid::random(), unit, Date::now()));
    // The claimed id is known to be free, so this inserts instead of finding an existing entry.
    auto [stored, inserted] = speakerDatabase_.emplace(id, std::move(speaker));
    logger_.info("Created new speaker " + id + " (distance to closest: " + floatDecimalText(closest.distance) + ")");
    return stored->second;
}

std::optional<std::int64_t> SpeakerManager::claimAutomaticId() {
    // Loading known speakers or a reset that kept some can leave the counter
    // below a stored numeric id; a new speaker must never replace one.
    std::int64_t candidate = nextSpeakerId_;
    // With a counter of 3 and "3" and "4" stored, the loop stops at 5 and the next call starts
    // from 6. The largest id is tested before the increment, which would otherwise overflow.
    while (speakerDatabase_.contains(speakerIdText(candidate))) {
        if (candidate == largestId) return std::nullopt;
        ++candidate;
    }
    // After the largest id is handed out the counter stays on it, so the next call finds it stored
    // and returns nothing.
    nextSpeakerId_ = successor(candidate);
    highestSpeakerId_ = std::max(highestSpeakerId_, candidate);
    return candidate;
}

// Moves the counters upward only. With a next id of 3, the number 12 raises it to 13, while the
// number 1 changes nothing.
void SpeakerManager::raiseCountersPast(std::int64_t number) {
    highestSpeakerId_ = std::max(highestSpeakerId_, number);
    nextSpeakerId_ = std::max(nextSpeakerId_, successor(number));
}

// The returned pointer refers into the database and must not be used after that speaker is erased.
SpeakerManager::ClosestSpeaker SpeakerManager::findClosestSpeaker(std::span<const float> embedding) const {
    ClosestSpeaker closest{nullptr, positiveInfinity};
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        // On equal distances the speaker visited first stays. A NaN distance fails the comparison
        // and is never chosen.
        if (distance < closest.distance) closest = {&speaker, distance};
    }
    return closest;
}

// Treats a match in two grades. With an embedding threshold of 0.45, a distance of 0.3 refines the
// voice profile, while 0.5 adds only the duration and a new date, so that a doubtful match does
// not pull the profile away.
void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
    auto found = speakerDatabase_.find(speakerId);
    if (found == speakerDatabase_.end()) {
        logger_.error("Speaker " + speakerId + " not found in database");
        return;
    }
    Speaker& speaker = found->second;
    if (distance < embeddingThreshold) {
        // An embedding without energy changes nothing here, not even the duration.
        if (embeddingSumOfSquares(embedding) > SpeakerConstants::energyFloor)
            speaker.updateMainEmbedding(duration, embedding, Uuid::random(), refinementAlpha);
    } else {
        speaker.duration += duration;
        speaker.updatedAt = Date::now();
    }
}

// A pure lookup that leaves the speakers unchanged. A distance equal to the limit counts as a
// match here, unlike in assignSpeaker.
SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                         std::optional<float> speakerThreshold) const {
    const float limit = speakerThreshold.value_or(this->speakerThreshold);
    const ClosestSpeaker closest = findClosestSpeaker(embedding);
    if (closest.speaker != nullptr && closest.distance <= limit) return {closest.speaker->id(), closest.distance};
    return {std::nullopt, positiveInfinity};
}

std::vector<SpeakerManager::SpeakerDistance>
SpeakerManager::findMatchingSpeakers(std::span<const float> embedding, std::optional<float> speakerThreshold) const {
    const float limit = speakerThreshold.value_or(this->speakerThreshold);
    std::vector<SpeakerDistance> matches;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        // NaN distances fail this test, so the sort below compares ordinary numbers only.
        if (distance <= limit) matches.push_back({id, distance});
    }
    // Nearest first; equal distances keep the order in which the database was walked.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const SpeakerDistance& a, const SpeakerDistance& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_) {
        if (predicate(speaker)) ids.push_back(id);
    }
    return ids;
}

// Compares each pair of speakers once and reports those closer than the limit. Nothing is merged
// here, and one speaker may appear in several pairs.
std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> speakerThreshold,
                                                                              bool excludeIfBothPermanent) const {
    const float limit = speakerThreshold.value_or(this->speakerThreshold);
    std::vector<MergeablePair> pairs;
    if (speakerDatabase_.empty()) return pairs;
    const std::vector<std::string> ids = speakerIds();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto first = speakerDatabase_.find(ids[i]);
        if (first == speakerDatabase_.end()) {
            logger_.error("ID " + ids[i] + " not found in speakerDatabase");
            continue;
        }
        const Speaker& a = first->second;
        // Starting after i avoids comparing a speaker with itself or meeting a pair twice: four
        // speakers make six comparisons.
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            auto second = speakerDatabase_.find(ids[j]);
            if (second == speakerDatabase_.end()) {
                logger_.error("ID " + ids[j] + " not found in speakerDatabase");
                continue;
            }
            const Speaker& b = second->second;
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id() + " and " + b.id() + " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit) {
                // When just one of the two is permanent, it lands in the second place, whichever
                // was visited first. If neither is permanent, the one visited first goes second.
                if (b.isPermanent)
                    pairs.push_back({a.id(), b.id()});
                else
                    pairs.push_back({b.id(), a.id()});
            }
        }
    }
    return pairs;
}

// Folds the source into the destination and removes the source's id. The call does nothing, and
// logs nothing, when either id is unknown.
void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Without this check a speaker would absorb its own history and then be erased.
    if (source == destination) return;
    auto from = speakerDatabase_.find(source);
    auto into = speakerDatabase_.find(destination);
    if (from == speakerDatabase_.end() || into == speakerDatabase_.end()) return;
    // The source alone is tested because it is the one that disappears; a permanent destination
    // may still grow.
    if (stopIfPermanent && from->second.isPermanent) return;
    into->second.mergeWith(from->second, mergedName);
    // Erased last, since the merge reads from this entry.
    speakerDatabase_.erase(from);
}

// The mark takes effect through the flags of the removing, merging and loading methods; a call
// that does not ask to keep permanent speakers ignores it.
void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    found->second.isPermanent = false;
}

// After this, a reset that keeps permanent speakers empties the database.
void SpeakerManager::resetPermanentFlags() {
    for (auto& [id, speaker] : speakerDatabase_) speaker.isPermanent = false;
}

// A refused or unknown id ends in a warning and leaves the database as it was. The id counters are
// not lowered by a removal.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    auto found = speakerDatabase_.find(id);
    if (keepIfPermanent && found != speakerDatabase_.end() && found->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase_.erase(found);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(Date since, bool keepIfPermanent) {
    // The loop walks a copy because erasing from the container being walked would invalidate the
    // iterator. The copy also keeps the id alive for the log line after the erase.
    const auto snapshot = speakerDatabase_;
    for (const auto& [id, speaker] : snapshot) {
        // A speaker last updated exactly at the given date is kept.
        if (!(speaker.updatedAt < since)) continue;
        if (keepIfPermanent && speaker.isPermanent) continue;
        speakerDatabase_.erase(id);
        logger_.info("Removing speaker " + id + " due to inactivity");
    }
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    // Converts an age into a cut-off date: 3600 removes speakers whose last update is more than an
    // hour old.
    removeSpeakersInactive(Date{Date::now().timeIntervalSinceReferenceDate - seconds}, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
    const auto snapshot = speakerDatabase_;
    // The predicate sees the speakers as they were when the call began, so removals made along the
    // way do not affect its later answers. It is asked about permanent speakers too, before they
    // are spared.
    for (const auto& [id, speaker] : snapshot) {
        if (!predicate(speaker)) continue;
        if (keepIfPermanent && speaker.isPermanent) continue;
        speakerDatabase_.erase(id);
        logger_.info("Removing speaker " + id + " based on predicate");
    }
}

// Spreads the speaker into its fields, so both forms follow the same insert and update rules.
void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

// Inserts under a new id or replaces the contents of a stored speaker. An update keeps the
// original creation date and ignores the createdAt argument.
void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Date> createdAt, std::optional<Date> updatedAt, bool isPermanent) {
    const Date now = Date::now();
    auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now),
                        updatedAt.value_or(now), false);
        // The constructor has no parameters for the history and the update count, so they are
        // assigned before the speaker is stored.
        speaker.rawEmbeddings = rawEmbeddings;
        speaker.updateCount = updateCount;
        speaker.isPermanent = isPermanent;
        speakerDatabase_.emplace(id, std::move(speaker));
        // Moves the automatic ids beyond a number inserted by hand.
        if (auto number = speakerIdNumber(id)) raiseCountersPast(*number);
        logger_.info("Inserted new speaker: " + id);
        return;
    }
    Speaker& stored = found->second;
    stored.currentEmbedding = currentEmbedding;
    stored.duration = duration;
    stored.rawEmbeddings = rawEmbeddings;
    stored.updateCount = updateCount;
    // Without a given date the update counts as activity now, which matters to the removal of
    // inactive speakers.
    stored.updatedAt = updatedAt.value_or(now);
    // A missing name leaves the stored one in place.
    if (name) stored.name = *name;
    // Permanence is granted here but only revoked explicitly.
    if (isPermanent) stored.isPermanent = true;
    logger_.info("Updated existing speaker: " + id);
}

// Moves one history entry between two stored speakers and reports whether the destination holds it
// afterwards.
bool SpeakerManager::reassignSegment(const Uuid& segmentId, const std::string& from, const std::string& to) {
    auto source = speakerDatabase_.find(from);
    auto destination = speakerDatabase_.find(to);
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->second.rawEmbeddings;
    auto entry = std::find_if(history.begin(), history.end(),
                              [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
    // Tested before the check for equal speakers, so a move onto the same speaker still fails when
    // the segment is not there.
    if (entry == history.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    // The segment already belongs to the destination: moving it onto itself
    // would only reorder the history.
    if (source == destination) return true;
    // Taken out before the erase, which invalidates the iterator.
    RawEmbedding moved = *entry;
    history.erase(entry);
    destination->second.rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

// The ids are copies in the database's iteration order, so they stay usable when speakers are
// removed later.
std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ids.reserve(speakerDatabase_.size());
    for (const auto& [id, speaker] : speakerDatabase_) ids.push_back(id);
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_) {
        if (speaker.isPermanent) ids.push_back(id);
    }
    return ids;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> speakers;
    speakers.reserve(speakerDatabase_.size());
    for (const auto& [id, speaker] : speakerDatabase_) speakers.push_back(speaker);
    return speakers;
}

// Returns a copy; edits to it do not reach the stored speaker.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) return std::nullopt;
    return found->second;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    // Also keeps the average below from dividing by zero.
    if (speakerDatabase_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = speakerDatabase_.size();
    // Summed as a double: counts stored through an upsert may be arbitrarily large.
    double totalUpdates = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        stats.totalDuration += speaker.duration;
        totalUpdates += static_cast<double>(speaker.updateCount);
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    // The average update count per speaker, divided by ten: two speakers with 5 and 9 updates give
    // 14 / 2 / 10 = 0.7.
    const float confidence = static_cast<float>(totalUpdates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
    // An average of ten or more updates reaches the cap of 1. The log line below prints the value
    // before capping, so it can exceed the returned one.
    stats.averageConfidence = std::min(1.0f, confidence);
    logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) +
                 ", Duration: " + fixedText(stats.totalDuration, 1) + "s, Avg confidence: " + fixedText(confidence, 2) +
                 ", With history: " + std::to_string(stats.speakersWithHistory));
    return stats;
}

} // namespace korvane
