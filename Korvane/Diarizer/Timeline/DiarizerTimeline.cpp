/*
 * Keeps per-frame speaker probabilities as flat arrays, one value per slot and frame, and feeds
 * new blocks through updateSegments to grow speakers' segments. Finalized values append to history
 * that may be trimmed at the front, while tentative values are replaced by each chunk. The
 * finalized cursor links the two: stored history ends there and the tentative block begins there,
 * so it moves only after a finalized block has been segmented. Public operations that touch
 * mutable state take the lock once and then use the unlocked variants, since locking again would
 * deadlock.
 */
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"

#include "Korvane/Diarizer/Timeline/DiarizerTimelineError.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>
#include <utility>

namespace korvane {

namespace {

// Runs before config_ is initialised, because a negative count converted to std::size_t would ask
// for an enormous scratch vector and would also break the slot arithmetic.
DiarizerTimelineConfig withValidSlotCount(DiarizerTimelineConfig config) {
    config.numSpeakers = std::max(0, config.numSpeakers);
    return config;
}

std::vector<float> toVector(std::span<const float> values) {
    return std::vector<float>(values.begin(), values.end());
}

} // namespace

// Sizes scratches from config_, not from the argument, so the clamped count is used. That relies
// on config_ being declared before scratches in the class.
DiarizerTimeline::DiarizerTimeline(const DiarizerTimelineConfig& config)
    : config_(withValidSlotCount(config)), scratches(std::size_t(config_.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(std::span<const float> finalizedPredictions,
                                   std::span<const float> tentativePredictions, const DiarizerTimelineConfig& config,
                                   bool isComplete)
    : DiarizerTimeline(config) {
    // The qualified name spells out what a constructor does anyway: overrides in a derived class
    // are not reached from here.
    DiarizerTimeline::rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::span<const float> allPredictions, const DiarizerTimelineConfig& config,
                                   bool isComplete)
    : DiarizerTimeline(allPredictions, {}, config, isComplete) {}

// Takes no lock, as no other thread can hold a reference to the object yet. The base constructor
// has already sized scratches, and the snapshot's copy then replaces them.
DiarizerTimeline::DiarizerTimeline(const Snapshot& from, const DiarizerTimelineConfig& withConfig)
    : DiarizerTimeline(withConfig) {
    _finalizedPredictions = from.finalizedPredictions;
    _tentativePredictions = from.tentativePredictions;
    finalizedCursorFrame = from.numFinalizedFrames;
    scratches = from.scratches;
    // A snapshot of a timeline with other slots still leaves one state per slot.
    scratches.resize(std::size_t(config_.numSpeakers));
    if (config_.storeSegments) {
        for (const auto& [slot, speaker] : from.speakers) {
            _speakers[slot] = std::make_shared<DiarizerSpeaker>(speaker);
        }
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& from) : DiarizerTimeline(from.snapshot, from.config) {}

// Integer division drops an incomplete last frame: with 4 slots, 12 values are 3 frames and 14
// values are also 3. Zero slots give 0 instead of dividing by zero.
int DiarizerTimeline::frameCount(std::size_t valueCount) const {
    return config_.numSpeakers > 0 ? int(valueCount / std::size_t(config_.numSpeakers)) : 0;
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(lock_);
    return _finalizedPredictions;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(lock_);
    return _tentativePredictions;
}

int DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame;
}

int DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(lock_);
    return frameCount(_tentativePredictions.size());
}

int DiarizerTimeline::numFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame + frameCount(_tentativePredictions.size());
}

// The map is a copy but its pointers are shared, so the caller sees later changes to the speakers,
// though not slots added or removed afterwards.
std::map<int, std::shared_ptr<DiarizerSpeaker>> DiarizerTimeline::speakers() const {
    std::lock_guard guard(lock_);
    return _speakers;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(lock_);
    return std::any_of(_speakers.begin(), _speakers.end(),
                       [](const auto& entry) { return entry.second->hasSegments(); });
}

float DiarizerTimeline::finalizedDuration() const {
    std::lock_guard guard(lock_);
    return float(finalizedCursorFrame) * config_.frameDurationSeconds;
}

float DiarizerTimeline::tentativeDuration() const {
    std::lock_guard guard(lock_);
    return float(frameCount(_tentativePredictions.size())) * config_.frameDurationSeconds;
}

float DiarizerTimeline::duration() const {
    std::lock_guard guard(lock_);
    return float(finalizedCursorFrame + frameCount(_tentativePredictions.size())) * config_.frameDurationSeconds;
}

// Needs no lock because config_ is const for the lifetime of the timeline.
int DiarizerTimeline::speakerCapacity() const {
    return config_.numSpeakers;
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::span<const float> finalizedPredictions,
                                                        std::span<const float> tentativePredictions) {
    // Taken before the chunk is built, so the cursor used as its start frame cannot move before
    // the chunk is added.
    std::lock_guard guard(lock_);
    const DiarizerChunkResult chunk(finalizedCursorFrame, toVector(finalizedPredictions),
                                    frameCount(finalizedPredictions.size()), toVector(tentativePredictions),
                                    frameCount(tentativePredictions.size()));
    return _addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard guard(lock_);
    return _addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::_addChunkUnlocked(const DiarizerChunkResult& chunk) {
    // Comes before any change, so a misaligned chunk throws and leaves the timeline untouched.
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    // An absent limit also compares unequal to 0, so it stores everything. Only an explicit 0
    // skips the append, which saves copying values that trimming would drop at once.
    if (config_.maxStoredFrames != 0) {
        _finalizedPredictions.insert(_finalizedPredictions.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    _tentativePredictions = chunk.tentativePredictions;
    // The previous look-ahead's segments have to go before new ones are emitted below; otherwise
    // the same frames would be covered twice.
    for (const auto& [slot, speaker] : _speakers) {
        speaker->clearTentative(true);
    }
    DiarizerTimelineUpdate update;
    // Must run while the cursor still points at the chunk's first finalized frame, because blocks
    // are segmented from the cursor. With the cursor at 100 and 6 finalized frames, this block
    // covers 100 to 105 and the tentative block below starts at 106.
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    // Counted from the values themselves, so the cursor stays where the
    // stored predictions end even when a chunk misstates its frame count.
    finalizedCursorFrame += frameCount(chunk.finalizedPredictions.size());
    updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    update.chunkResult = chunk;
    return update;
}

void DiarizerTimeline::finalize() {
    std::lock_guard guard(lock_);
    _finalizeUnlocked();
}

// Moves the tentative values to the end of the history and advances the cursor by the same number
// of frames, so the history still ends at the cursor. The count has to be read before the
// tentative array is cleared.
void DiarizerTimeline::_finalizeUnlocked() {
    _finalizedPredictions.insert(_finalizedPredictions.end(), _tentativePredictions.begin(),
                                 _tentativePredictions.end());
    finalizedCursorFrame += frameCount(_tentativePredictions.size());
    _tentativePredictions.clear();
    for (const auto& [slot, speaker] : _speakers) {
        speaker->finalize();
    }
    // Also covers a limit of 0, where the values appended above are removed again.
    trimPredictions();
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(DiarizerSpeaker&)>& predicate) {
    std::lock_guard guard(lock_);
    // Every decision first: a predicate that throws leaves the timeline as it was.
    std::set<int> kept;
    for (const auto& [slot, speaker] : _speakers) {
        if (predicate(*speaker)) {
            kept.insert(slot);
        }
    }
    // Only the speakers that were kept remain for the reset below, which then resets each of them
    // in place, so pointers held by callers stay attached to the timeline.
    std::erase_if(_speakers, [&kept](const auto& entry) { return !kept.contains(entry.first); });
    _resetUnlocked(true);
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    _resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::_resetUnlocked(bool keepingSpeakers) {
    _finalizedPredictions.clear();
    _tentativePredictions.clear();
    finalizedCursorFrame = 0;
    // Overwrites every slot's state instead of resizing, so a run that was open before the reset
    // cannot continue into frames counted from 0 again.
    scratches.assign(std::size_t(config_.numSpeakers), SegmentScratch{});
    if (keepingSpeakers) {
        for (const auto& [slot, speaker] : _speakers) {
            speaker->reset();
        }
    } else {
        _speakers.clear();
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::span<const float> finalizedPredictions,
                                                 std::span<const float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard guard(lock_);
    // Precedes the reset, so misaligned input throws while the old contents are still intact.
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    _resetUnlocked(keepingSpeakers);
    _finalizedPredictions = toVector(finalizedPredictions);
    _tentativePredictions = toVector(tentativePredictions);
    DiarizerTimelineUpdate update;
    // The reset has put the cursor at 0, so the finalized block is cut from frame 0. The cursor
    // then moves to its end before the tentative block is cut.
    updateSegments(finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursorFrame = frameCount(finalizedPredictions.size());
    updateSegments(tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    update.chunkResult = DiarizerChunkResult(0, toVector(finalizedPredictions), finalizedCursorFrame,
                                             toVector(tentativePredictions), frameCount(tentativePredictions.size()));
    // The update is already filled at this point, so segments it lists as tentative stay listed
    // that way even though finalizing follows.
    if (isComplete) {
        _finalizeUnlocked();
    } else {
        trimPredictions();
    }
    return update;
}

// Restores predictions, cursor and slot state together, since they are only meaningful as a set.
// Existing speaker objects are rolled back in place, not replaced, so pointers held elsewhere
// remain current.
void DiarizerTimeline::rollback(const Snapshot& to, bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    _finalizedPredictions = to.finalizedPredictions;
    _tentativePredictions = to.tentativePredictions;
    finalizedCursorFrame = to.numFinalizedFrames;
    scratches = to.scratches;
    scratches.resize(std::size_t(config_.numSpeakers));
    for (auto entry = _speakers.begin(); entry != _speakers.end();) {
        const auto snapshot = to.speakers.find(entry->first);
        if (snapshot != to.speakers.end()) {
            entry->second->rollback(snapshot->second, keepingSpeakers);
            ++entry;
        } else if (!keepingSpeakers) {
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
            entry = _speakers.erase(entry);
        } else {
            ++entry;
        }
    }
}

// Copies everything under one hold of the lock, so the predictions, cursor, slot state and
// speakers all describe the same moment.
DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    for (const auto& [slot, speaker] : _speakers) {
        snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    }
    snapshot.finalizedPredictions = _finalizedPredictions;
    snapshot.tentativePredictions = _tentativePredictions;
    snapshot.numFinalizedFrames = finalizedCursorFrame;
    snapshot.scratches = scratches;
    return snapshot;
}

// Expects the lock to be held. A given index is accepted even when its slot is occupied, leaving
// the caller to update or replace; without an index the lowest free slot wins. With 4 slots and 0
// and 2 taken, the result is 1.
std::optional<int> DiarizerTimeline::chooseSlot(std::optional<int> atIndex) const {
    if (atIndex) {
        if (*atIndex >= 0 && *atIndex < config_.numSpeakers) {
            return atIndex;
        }
        return std::nullopt;
    }
    for (int slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!_speakers.contains(slot)) {
            return slot;
        }
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<int> atIndex) {
    std::lock_guard guard(lock_);
    const std::optional<int> slot = chooseSlot(atIndex);
    if (!slot) {
        return nullptr;
    }
    // An occupied slot keeps its speaker object and segments; only the name is passed on, even
    // when it is absent.
    if (const auto existing = _speakers.find(*slot); existing != _speakers.end()) {
        existing->second->rename(std::move(named));
        return existing->second;
    }
    auto speaker = std::make_shared<DiarizerSpeaker>(platform::foundation::Uuid::random(), *slot, std::move(named));
    _speakers[*slot] = speaker;
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<int> atIndex,
                                                                 bool transferCurrentSegment) {
    std::lock_guard guard(lock_);
    const std::optional<int> slot = chooseSlot(atIndex);
    if (!slot || !speaker) {
        return nullptr;
    }
    SegmentScratch& scratch = scratches[std::size_t(*slot)];
    // On transfer the slot state is left alone, so a run in progress carries on under the new
    // speaker. Otherwise it is cleared and the new speaker starts without the old run.
    if (transferCurrentSegment) {
        const auto existing = _speakers.find(*slot);
        if (scratch.speaking && existing != _speakers.end()) {
            const int runStart = scratch.startFrame;
            // One speaker lock at a time: the segment leaves the old speaker
            // before the new one takes it.
            const std::optional<DiarizerSegment> current = existing->second->popLastIf(
                [runStart](const DiarizerSegment& segment) { return segment.startFrame >= runStart; });
            if (current) {
                speaker->append(*current);
            }
        }
    } else {
        scratch = SegmentScratch{};
    }
    _speakers[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(int atIndex, bool clearCurrentSegment) {
    std::lock_guard guard(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) {
        return nullptr;
    }
    // Applies even if the slot has no speaker. When the state is kept, a later segment of the open
    // run makes emitSegment create a new speaker for the slot, provided segments are stored.
    if (clearCurrentSegment) {
        scratches[std::size_t(atIndex)] = SegmentScratch{};
    }
    const auto existing = _speakers.find(atIndex);
    if (existing == _speakers.end()) {
        return nullptr;
    }
    std::shared_ptr<DiarizerSpeaker> speaker = existing->second;
    _speakers.erase(existing);
    return speaker;
}

float DiarizerTimeline::probability(int speaker, int frame) const {
    std::lock_guard guard(lock_);
    const std::int64_t slots = config_.numSpeakers;
    const auto count = std::int64_t(_finalizedPredictions.size());
    if (speaker < 0 || speaker >= slots) {
        return NAN;
    }
    // Counts back from the cursor, where the history ends, so trimming needs no separate offset.
    // With 4 slots, cursor 300 and 400 stored values, frame 250 gives row 200, frame 199 gives -4
    // and frame 300 gives 400; the last two return NaN. The 64-bit arithmetic keeps extreme frame
    // numbers from overflowing.
    const std::int64_t row = (std::int64_t(frame) - finalizedCursorFrame) * slots + count;
    if (row < 0 || row >= count || row + speaker >= count) {
        return NAN;
    }
    return _finalizedPredictions[std::size_t(row + speaker)];
}

float DiarizerTimeline::tentativeProbability(int speaker, int frame) const {
    std::lock_guard guard(lock_);
    const std::int64_t slots = config_.numSpeakers;
    const auto count = std::int64_t(_tentativePredictions.size());
    if (speaker < 0 || speaker >= slots) {
        return NAN;
    }
    // Tentative rows count forward from the cursor: with 4 slots and cursor 300, frame 303 starts
    // at value 12.
    const std::int64_t row = (std::int64_t(frame) - finalizedCursorFrame) * slots;
    if (row < 0 || row >= count || row + speaker >= count) {
        return NAN;
    }
    return _tentativePredictions[std::size_t(row + speaker)];
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) {
        return;
    }
    // Keeps the newest frames: a limit of 100 with 4 slots keeps 400 values, so 1200 stored values
    // lose their first 800. A negative limit counts as 0.
    const std::size_t kept = std::size_t(std::max(0, *config_.maxStoredFrames)) * std::size_t(config_.numSpeakers);
    if (_finalizedPredictions.size() > kept) {
        _finalizedPredictions.erase(_finalizedPredictions.begin(), _finalizedPredictions.end() - std::ptrdiff_t(kept));
    }
}

void DiarizerTimeline::verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const {
    const auto slots = std::size_t(config_.numSpeakers);
    // Without slots only empty blocks are whole frames.
    const auto misaligned = [slots](std::size_t count) { return slots == 0 ? count != 0 : count % slots != 0; };
    if (misaligned(finalized)) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions((long long)finalized, config_.numSpeakers);
    }
    if (misaligned(tentative)) {
        throw DiarizerTimelineError::misalignedTentativePredictions((long long)tentative, config_.numSpeakers);
    }
}

void DiarizerTimeline::emitSegment(DiarizerSegment segment, std::vector<DiarizerSegment>& emittingFinalizedTo,
                                   std::vector<DiarizerSegment>& emittingTentativeTo) {
    if (config_.storeSegments) {
        // Indexing inserts an empty pointer for an unused slot, which is filled right below, so a
        // speaker appears with its first segment.
        std::shared_ptr<DiarizerSpeaker>& speaker = _speakers[segment.speakerIndex];
        if (!speaker) {
            speaker = std::make_shared<DiarizerSpeaker>(platform::foundation::Uuid::random(), segment.speakerIndex);
        }
        speaker->append(segment);
    }
    (segment.isFinalized ? emittingFinalizedTo : emittingTentativeTo).push_back(std::move(segment));
}

} // namespace korvane
