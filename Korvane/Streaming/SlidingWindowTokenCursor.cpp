/*
 * Numbers and checks the revisions of a token sequence so that a subscriber applying them in order
 * ends up with the same tokens. revise and finish both test the whole request against the cursor
 * first, throw without having changed it, and only then advance it and build the update from the
 * new values. finish makes the cursor terminal, after which both refuse.
 */
#include "Korvane/Streaming/SlidingWindowTokenCursor.h"

#include "Korvane/Streaming/SlidingWindowTokenStreamError.h"

#include <cmath>
#include <limits>
#include <utility>

namespace korvane {

namespace {

// An ordinal that has reached this value can no longer be incremented; it also bounds token counts
// before they are cast to a signed type.
constexpr std::int64_t largestOrdinal = std::numeric_limits<std::int64_t>::max();

bool soundTimings(const std::vector<TokenTiming>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const TokenTiming& token = tokens[i];
        if (!std::isfinite(token.startTime) || token.startTime < 0) return false;
        if (!std::isfinite(token.endTime) || token.endTime < token.startTime) return false;
        // Written so that NaN fails too.
        if (!(token.confidence >= 0 && token.confidence <= 1)) return false;
        // Starts may be equal but not fall within the list. An empty list passes, so a revision
        // may merely withdraw tokens.
        if (i > 0 && token.startTime < tokens[i - 1].startTime) return false;
    }
    return true;
}

} // namespace

SlidingWindowTokenCursor SlidingWindowTokenCursor::fresh() {
    SlidingWindowTokenCursor cursor;
    cursor.jobID = platform::foundation::Uuid::random();
    return cursor;
}

SlidingWindowTokenUpdate SlidingWindowTokenCursor::revise(std::vector<TokenTiming> tokens, std::int64_t previous,
                                                          std::int64_t retained, std::int64_t stableCount,
                                                          SampleRange windowRange, SampleRange centerRange,
                                                          bool isConfirmed) {
    std::int64_t newCount = 0;
    // The order of the terms matters: the size is bounded before its cast, and newCount is filled
    // by the overflow check before it is compared. With count 10 and stable 6, retaining 8 and
    // adding 3 tokens gives newCount 11, and stableCount may then be 6 to 11.
    const bool valid =
        !isTerminal && ordinal < largestOrdinal && tokens.size() <= static_cast<std::size_t>(largestOrdinal) &&
        !__builtin_add_overflow(retained, static_cast<std::int64_t>(tokens.size()), &newCount) && previous == count &&
        retained >= stable && retained <= previous && stableCount >= stable && newCount >= stableCount &&
        windowRange.lowerBound >= 0 && centerRange.lowerBound >= windowRange.lowerBound &&
        centerRange.lowerBound >= center.lowerBound && centerRange.upperBound >= center.upperBound &&
        soundTimings(tokens);
    if (!valid) throw SlidingWindowTokenStreamError::invalidLineage();

    ordinal += 1;
    count = newCount;
    stable = stableCount;
    window = windowRange;
    center = centerRange;
    return SlidingWindowTokenUpdate{
        std::move(tokens),
        SlidingWindowTokenRevision{jobID, ordinal, previous, retained, stableCount, windowRange, centerRange, false},
        isConfirmed};
}

SlidingWindowTokenUpdate SlidingWindowTokenCursor::finish() {
    const bool valid = !isTerminal && ordinal < largestOrdinal && count >= stable && window.lowerBound >= 0 &&
                       center.lowerBound >= window.lowerBound && center.upperBound <= window.upperBound;
    if (!valid) throw SlidingWindowTokenStreamError::invalidLineage();

    ordinal += 1;
    stable = count;
    isTerminal = true;
    // Previous, retained and stable counts all equal count, so with 11 tokens the subscriber keeps
    // all 11, appends none and may treat them as final.
    return SlidingWindowTokenUpdate{
        {}, SlidingWindowTokenRevision{jobID, ordinal, count, count, count, window, center, true}, false};
}

} // namespace korvane
