/*
 * Splits each incoming hypothesis into committed text and ghost text, and sends the resulting
 * update to both the caller and the callback. A hypothesis with a mark commits at once; one
 * without a mark becomes the ghost as a whole and arms a timer that may commit it later on the
 * queue. The end of an utterance and a manual commit move the ghost over directly. Every operation
 * that changes the text runs under one mutex and first invalidates the pending timer, so that an
 * old timer cannot commit a newer ghost. The private helpers other than commitAll expect the lock
 * to be held already.
 */
#include "Korvane/Streaming/PunctuationCommitLayer.h"

#include "platform/unicode/UnicodeText.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvane {

namespace {

// Judged by the character's first scalar, line breaks included.
bool isWhitespaceCharacter(const std::string& character) {
    // An empty string has no first scalar and counts as not white space; the test also keeps
    // front() off an empty string.
    const std::u32string scalars = platform::unicode::unicodeScalars(character);
    return !scalars.empty() && platform::unicode::isWhiteSpace(scalars.front());
}

std::string joined(const std::vector<std::string>& characters, std::size_t begin, std::size_t end) {
    std::string text;
    for (std::size_t i = begin; i < end; ++i) text += characters[i];
    return text;
}

} // namespace

std::shared_ptr<PunctuationCommitLayer>
PunctuationCommitLayer::create(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                               std::shared_ptr<platform::dispatch::SerialQueue> timerQueue) {
    // The wait is counted in unsigned 64-bit nanoseconds.
    constexpr double nanosecondLimit = 18446744073709551616.0;
    // The finiteness test has to be there for NaN, which would pass both comparisons. The upper
    // limit is reached at about 1.8e10 seconds.
    if (!std::isfinite(debounceTimeout) || debounceTimeout < 0 || debounceTimeout * 1e9 >= nanosecondLimit)
        throw std::invalid_argument("debounceTimeout must be a finite, non-negative number of seconds below 2^64 "
                                    "nanoseconds");
    if (!timerQueue) timerQueue = std::make_shared<platform::dispatch::SerialQueue>("PunctuationCommit");
    // The layer has to be owned by a shared_ptr, because startDebounceTimer relies on
    // weak_from_this; without an owner that pointer is empty and no timer would ever commit.
    return std::make_shared<PunctuationCommitLayer>(Passkey{}, debounceTimeout, std::move(punctuationMarks),
                                                    commitOnTimeout, std::move(timerQueue));
}

// The clock is read through the member, as the parameter has been moved from by then. This depends
// on timerQueue_ being declared before lastUpdateTime_.
PunctuationCommitLayer::PunctuationCommitLayer(Passkey, double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout,
                                               std::shared_ptr<platform::dispatch::SerialQueue> timerQueue)
    : debounceTimeout_(debounceTimeout), punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout), timerQueue_(std::move(timerQueue)),
      lastUpdateTime_(timerQueue_->clock()->now()) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    if (debounceCancelled_) debounceCancelled_->store(true);
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view text) {
    std::lock_guard lock(mutex_);
    invalidateDebounce();
    lastUpdateTime_ = timerQueue_->clock()->now();

    // Marks are compared with whole user-perceived characters, so a mark that carries a combining
    // accent is a different character and does not match.
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(text);
    std::optional<std::size_t> markAt;
    // Searches from the end, so one commit covers all earlier marks too: "Hi. Yes! And" commits
    // through "!". With empty text the body never runs.
    for (std::size_t i = characters.size(); i-- > 0;) {
        if (punctuationMarks_.count(characters[i]) != 0) {
            markAt = i;
            break;
        }
    }

    std::optional<CommitReason> reason;
    if (markAt) {
        const std::size_t afterMark = *markAt + 1;
        std::size_t ghostStart = afterMark;
        while (ghostStart < characters.size() && isWhitespaceCharacter(characters[ghostStart])) ++ghostStart;
        // A mark at the very end still gets a space after it.
        const std::string separator =
            ghostStart > afterMark ? joined(characters, afterMark, ghostStart) : std::string(" ");
        // For "Hi. How are" the mark is at 2, afterMark is 3 and ghostStart is 4: "Hi. " is
        // committed and "How are" becomes the ghost. White space after the mark goes to the
        // committed side as it was, line breaks included.
        committedText_ += joined(characters, 0, afterMark) + separator;
        ghostText_ = joined(characters, ghostStart, characters.size());
        // The new ghost waits for a later hypothesis: a timer starts only
        // with a hypothesis that has no mark at all.
        reason = CommitReason::punctuation(characters[*markAt]);
    } else {
        // Replaces the ghost instead of appending, since each hypothesis repeats all of the
        // uncommitted text.
        ghostText_ = std::string(text);
        startDebounceTimer();
    }

    CommitLayerUpdate update = makeUpdate(std::move(reason));
    emit(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    return commitAll(CommitReason::endOfUtterance());
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    return commitAll(CommitReason::manualCommit());
}

void PunctuationCommitLayer::reset() {
    std::lock_guard lock(mutex_);
    invalidateDebounce();
    committedText_.clear();
    ghostText_.clear();
    lastUpdateTime_ = timerQueue_->clock()->now();
    emit(makeUpdate(std::nullopt));
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(mutex_);
    updateCallback_ = std::move(callback);
}

// Emits an update even when there was no ghost to move, so the caller always gets the reason back;
// commitGhostText stays silent in that case.
CommitLayerUpdate PunctuationCommitLayer::commitAll(CommitReason reason) {
    std::lock_guard lock(mutex_);
    invalidateDebounce();
    lastUpdateTime_ = timerQueue_->clock()->now();
    appendGhostToCommitted();
    CommitLayerUpdate update = makeUpdate(std::move(reason));
    emit(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
    return CommitLayerUpdate{committedText_, ghostText_, committedText_ + ghostText_, std::move(reason),
                             timerQueue_->clock()->now()};
}

void PunctuationCommitLayer::emit(const CommitLayerUpdate& update) const {
    if (updateCallback_) updateCallback_(update);
}

void PunctuationCommitLayer::invalidateDebounce() {
    if (debounceCancelled_) {
        debounceCancelled_->store(true);
        debounceCancelled_.reset();
    }
    // The flag stops a timer that has not yet checked it; the counter stops one that has passed
    // the flag and is waiting for the mutex.
    ++debounceGeneration_;
}

void PunctuationCommitLayer::startDebounceTimer() {
    invalidateDebounce();
    // Captured after the invalidation above, which raised the counter; an earlier value would
    // never match when the timer fires.
    const std::uint64_t generation = debounceGeneration_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    debounceCancelled_ = cancelled;
    const std::weak_ptr<PunctuationCommitLayer> weakLayer = weak_from_this();
    const bool commits = commitOnTimeout_;
    const double deadline = timerQueue_->clock()->uptime() + debounceTimeout_;
    timerQueue_->asyncAfter(deadline, [weakLayer, cancelled, commits, generation] {
        if (cancelled->load()) return;
        // Declared before the lock guard, so the mutex is released before this reference is
        // dropped. That matters when it is the last one and the layer is destroyed here.
        const std::shared_ptr<PunctuationCommitLayer> layer = weakLayer.lock();
        if (!layer || !commits || cancelled->load()) return;
        std::lock_guard lock(layer->mutex_);
        // A timer already past its checks when a newer operation ran finds
        // the generation moved on.
        if (generation != layer->debounceGeneration_) return;
        layer->commitGhostText(CommitReason::debounceTimeout());
    });
}

void PunctuationCommitLayer::commitGhostText(CommitReason reason) {
    if (ghostText_.empty()) return;
    appendGhostToCommitted();
    emit(makeUpdate(std::move(reason)));
}

void PunctuationCommitLayer::appendGhostToCommitted() {
    if (ghostText_.empty()) return;
    // "one" and "two" become "one two", while "Hi. " and "How" become "Hi. How" without a second
    // space.
    if (!committedText_.empty() &&
        !isWhitespaceCharacter(std::string(platform::unicode::lastGraphemeCluster(committedText_))))
        committedText_ += ' ';
    committedText_ += ghostText_;
    ghostText_.clear();
}

} // namespace korvane
