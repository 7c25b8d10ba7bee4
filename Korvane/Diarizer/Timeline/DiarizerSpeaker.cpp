/*
 * Keeps the name, slot and two segment lists of one speaker, with each operation here holding the
 * speaker's lock for its whole body. Segments arrive at the back of the tentative or finalized
 * list, can be popped from the back again, and move from tentative to finalized through
 * `finalize()`. Reads return copies, so a caller's result doesn't change when the speaker does.
 * The lock isn't recursive, so these methods share unlocked helpers rather than call each other.
 */
#include "Korvane/Diarizer/Timeline/DiarizerSpeaker.h"

#include <utility>

namespace korvane {

namespace {

// Takes no lock itself; the caller must hold it. Lengths are simply added, so time covered by two
// overlapping segments counts twice.
float sumOfDurations(const std::vector<DiarizerSegment>& segments) {
    float total = 0;
    for (const DiarizerSegment& segment : segments) {
        total += segment.duration();
    }
    return total;
}

int sumOfLengths(const std::vector<DiarizerSegment>& segments) {
    int total = 0;
    for (const DiarizerSegment& segment : segments) {
        total += segment.length();
    }
    return total;
}

// Shared by the pop methods and run under their lock. The segment is copied out first, because
// `pop_back` destroys the original.
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
    if (segments.empty()) {
        return std::nullopt;
    }
    DiarizerSegment last = segments.back();
    segments.pop_back();
    return last;
}

} // namespace

// The id is fixed for the speaker's lifetime, which is why `id()` can return it without locking.
DiarizerSpeaker::DiarizerSpeaker(platform::foundation::Uuid id, int index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(platform::foundation::Uuid::random()), name_(snapshot.name), index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments), tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard guard(lock_);
    return name_;
}

void DiarizerSpeaker::setName(std::optional<std::string> name) {
    std::lock_guard guard(lock_);
    name_ = std::move(name);
}

int DiarizerSpeaker::index() const {
    std::lock_guard guard(lock_);
    return index_;
}

void DiarizerSpeaker::setIndex(int index) {
    std::lock_guard guard(lock_);
    index_ = index;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_;
}

// Replaces the whole list. A caller that reads, edits and writes back takes the lock twice, and an
// append made in between is lost.
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    finalizedSegments_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard guard(lock_);
    return tentativeSegments_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard guard(lock_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard guard(lock_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}

int DiarizerSpeaker::segmentCount() const {
    std::lock_guard guard(lock_);
    return int(finalizedSegments_.size() + tentativeSegments_.size());
}

int DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard guard(lock_);
    return int(finalizedSegments_.size());
}

int DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard guard(lock_);
    return int(tentativeSegments_.size());
}

// Last means last in the list, not latest in time; nothing here sorts the segments.
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard guard(lock_);
    if (!tentativeSegments_.empty()) {
        return tentativeSegments_.back();
    }
    if (!finalizedSegments_.empty()) {
        return finalizedSegments_.back();
    }
    return std::nullopt;
}

// Both lists are summed under one lock. Adding the results of the two separate getters could count
// a segment twice if `finalize()` ran between them.
float DiarizerSpeaker::speechDuration() const {
    std::lock_guard guard(lock_);
    return sumOfDurations(finalizedSegments_) + sumOfDurations(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard guard(lock_);
    return sumOfDurations(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard guard(lock_);
    return sumOfDurations(tentativeSegments_);
}

int DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard guard(lock_);
    return sumOfLengths(finalizedSegments_) + sumOfLengths(tentativeSegments_);
}

int DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard guard(lock_);
    return sumOfLengths(finalizedSegments_);
}

int DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard guard(lock_);
    return sumOfLengths(tentativeSegments_);
}

void DiarizerSpeaker::rename(std::optional<std::string> to) {
    std::lock_guard guard(lock_);
    name_ = std::move(to);
}

// Changes only the speaker's slot; segments already stored keep their own `speakerIndex`.
void DiarizerSpeaker::reassign(int toSlot) {
    std::lock_guard guard(lock_);
    index_ = toSlot;
}

void DiarizerSpeaker::finalize() {
    std::lock_guard guard(lock_);
    // Copied before the clear, so the order matters. With 3 finalized and 2 tentative segments
    // this leaves 5 and 0, and a second call adds nothing.
    finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
    tentativeSegments_.clear();
}

// Drops the segments only; name, slot and id stay.
void DiarizerSpeaker::reset() {
    std::lock_guard guard(lock_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

// Puts slot and segments back to the snapshot, discarding whatever was added since. The id is
// never touched, and with `keepingName` a name given after the snapshot survives.
void DiarizerSpeaker::rollback(const Snapshot& to, bool keepingName) {
    std::lock_guard guard(lock_);
    if (!keepingName) {
        name_ = to.name;
    }
    index_ = to.index;
    finalizedSegments_ = to.finalizedSegments;
    tentativeSegments_ = to.tentativeSegments;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard guard(lock_);
    // Initialized by position, so the order must follow the field order of `Snapshot`.
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard guard(lock_);
    if (keepingCapacity) {
        tentativeSegments_.clear();
    } else {
        // `clear()` keeps the allocated memory for the next appends; swapping with an empty
        // temporary releases it.
        std::vector<DiarizerSegment>().swap(tentativeSegments_);
    }
}

// Goes by the method called, not by the segment's `isFinalized` flag; `append` is the one that
// reads the flag.
void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    tentativeSegments_.push_back(segment);
}

void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    finalizedSegments_.push_back(segment);
}

void DiarizerSpeaker::append(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(segment);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard guard(lock_);
    return popBack(tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard guard(lock_);
    return popBack(finalizedSegments_);
}

// Looks only at the chosen list and returns nothing when that is empty, unlike the overload
// without an argument, which falls back to the finalized list.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard guard(lock_);
    return popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard guard(lock_);
    return popBack(tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_);
}

// Test and removal happen under one lock, so the segment the predicate saw is the one removed.
// Calling `lastSegment()` and then `popLast()` would leave room for another thread to append in
// between.
std::optional<DiarizerSegment>
DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard guard(lock_);
    std::vector<DiarizerSegment>& list = tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
    // The emptiness check must come first, since `back()` on an empty vector is undefined.
    if (list.empty() || !predicate(list.back())) {
        return std::nullopt;
    }
    return popBack(list);
}

} // namespace korvane
