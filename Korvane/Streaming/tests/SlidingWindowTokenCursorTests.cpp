/*
 * Drives a token cursor through successive revisions of one job and checks both the updates it
 * hands out and the state it keeps. Each revision says how many earlier tokens stand, how many are
 * final and which sample ranges were decoded; a reader who cuts to the retained count and appends
 * the new tokens must end up with the cursor's own sequence. Refusals are tested by comparing the
 * whole cursor with a copy taken before the call, since a refused call may change nothing.
 * finish() closes the job, and after that neither revise() nor a second finish() is accepted.
 */
#include "Korvane/Streaming/SlidingWindowTokenCursor.h"
#include "Korvane/Streaming/SlidingWindowTokenStreamError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using korvane::SampleRange;
using korvane::SlidingWindowTokenCursor;
using korvane::SlidingWindowTokenRevision;
using korvane::SlidingWindowTokenStreamError;
using korvane::SlidingWindowTokenUpdate;
using korvane::TokenTiming;

namespace {

// The end follows from the start, so a NaN or negative start also shifts the end: -0.08 gives a
// token that ends at 0. Cases that need a wrong end build the TokenTiming by hand instead.
TokenTiming token(std::string text, double start, float confidence = 0.9f) {
    return TokenTiming{std::move(text), 1, start, start + 0.08, confidence};
}

// True only for a stream error of kind invalidLineage. No exception, or a stream error of another
// kind, gives false; an exception of any other type leaves this helper and fails the test.
bool refusedAsInvalidLineage(const std::function<void()>& call) {
    try {
        call();
    } catch (const SlidingWindowTokenStreamError& error) {
        return error.kind() == SlidingWindowTokenStreamError::Kind::invalidLineage;
    }
    return false;
}

// A subscriber's copy of the sequence.
void apply(std::vector<TokenTiming>& held, const SlidingWindowTokenUpdate& update) {
    // The cut must come before the append. With "a b c" held and 2 retained, "c" goes and the new
    // tokens follow "b". The result is right only if no update was skipped, because the retained
    // count refers to the sequence just before this revision.
    held.resize(static_cast<std::size_t>(update.revision.retainedTokenCount));
    held.insert(held.end(), update.tokens.begin(), update.tokens.end());
}

// A cursor after one window that left "a b c", the first token final.
SlidingWindowTokenCursor cursorAfterFirstWindow() {
    SlidingWindowTokenCursor cursor = SlidingWindowTokenCursor::fresh();
    // The numbers after the tokens are previous count, retained count and stable count, then
    // window and centre. The cursor is left with ordinal 1, count 3, stable 1 and centre {32000,
    // 208000}; the refusal cases below are measured against these values.
    cursor.revise({token("a", 0.0), token("b", 0.5), token("c", 1.0)}, 0, 0, 1, {0, 240000}, {32000, 208000}, true);
    return cursor;
}

TEST(SlidingWindowTokenCursorTest, FreshCursorsHaveTheirOwnJob) {
    const SlidingWindowTokenCursor first = SlidingWindowTokenCursor::fresh();
    const SlidingWindowTokenCursor second = SlidingWindowTokenCursor::fresh();
    // The job ID is what tells two cursors apart here: the other fields of a fresh cursor start at
    // zero or false.
    EXPECT_NE(first.jobID, second.jobID);
    EXPECT_EQ(first.ordinal, 0);
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(first.stable, 0);
    EXPECT_FALSE(first.isTerminal);
    EXPECT_EQ(first.window, (SampleRange{0, 0}));
    EXPECT_EQ(first.center, (SampleRange{0, 0}));
}

TEST(SlidingWindowTokenCursorTest, RevisionsAppliedInOrderReproduceTheSequence) {
    SlidingWindowTokenCursor cursor = SlidingWindowTokenCursor::fresh();
    std::vector<TokenTiming> held;

    const SlidingWindowTokenUpdate first =
        cursor.revise({token("a", 0.0), token("b", 0.5), token("c", 1.0)}, 0, 0, 1, {0, 240000}, {0, 208000}, true);
    // The first revision already carries ordinal 1, because the fresh cursor's 0 is raised before
    // it is reported. The final false marks a revision that is not terminal.
    EXPECT_EQ(first.revision, (SlidingWindowTokenRevision{cursor.jobID, 1, 0, 0, 1, {0, 240000}, {0, 208000}, false}));
    EXPECT_TRUE(first.isConfirmed);
    apply(held, first);

    // "c" is withdrawn and decoded again as "c2" with two more tokens.
    const SlidingWindowTokenUpdate second = cursor.revise({token("c2", 1.0), token("d", 13.0), token("e", 14.0, 0)}, 3,
                                                          2, 2, {144000, 384000}, {176000, 352000}, false);
    EXPECT_EQ(second.revision.ordinal, 2);
    // The previous count describes the sequence before this revision, 3 tokens. With 2 retained
    // and 3 new ones the cursor then holds 5, which is what the next call must pass as its
    // previous count.
    EXPECT_EQ(second.revision.previousTokenCount, 3);
    apply(held, second);

    // Nothing new: every token stands and more become final.
    const SlidingWindowTokenUpdate third = cursor.revise({}, 5, 5, 4, {320000, 560000}, {352000, 560000}, false);
    // Retained equals the held size, so the cut removes nothing and the empty token list adds
    // nothing. An update without tokens still matters, as it raises the ordinal and the stable
    // count.
    apply(held, third);

    EXPECT_EQ(held, (std::vector<TokenTiming>{token("a", 0.0), token("b", 0.5), token("c2", 1.0), token("d", 13.0),
                                              token("e", 14.0, 0)}));
    EXPECT_EQ(cursor.ordinal, 3);
    EXPECT_EQ(cursor.count, 5);
    // The stable count went 1, 2, 4 over the three revisions. It may lag behind the count of 5, so
    // "e" could still be withdrawn.
    EXPECT_EQ(cursor.stable, 4);
    EXPECT_EQ(cursor.window, (SampleRange{320000, 560000}));
    EXPECT_EQ(cursor.center, (SampleRange{352000, 560000}));
}

TEST(SlidingWindowTokenCursorTest, RevisionsBreakingTheLineageAreRefused) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // One row is one call to revise(), with the confirmed flag fixed at false. The name in front
    // is printed on failure to show which row was accepted or changed the cursor.
    struct Case {
        const char* what;
        std::vector<TokenTiming> tokens;
        std::int64_t previous, retained, stable;
        SampleRange window, center;
    };
    const std::vector<TokenTiming> good = {token("d", 13.0)};
    // Rows are judged against count 3, stable 1 and centre {32000, 208000}. Retaining 3 and adding
    // one token makes 4, so a stable count of 5 is too high; retaining 0 would withdraw the final
    // token "a". The centre start 100 lies inside its window but before the earlier 32000.
    for (const Case& c : std::vector<Case>{
             {"retained below the stable count", good, 3, 0, 1, {144000, 384000}, {208000, 352000}},
             {"retained above the previous count", good, 3, 4, 1, {144000, 384000}, {208000, 352000}},
             {"previous count not the cursor's", good, 2, 2, 1, {144000, 384000}, {208000, 352000}},
             {"stable count falls", good, 3, 3, 0, {144000, 384000}, {208000, 352000}},
             {"stable count beyond the new count", good, 3, 3, 5, {144000, 384000}, {208000, 352000}},
             {"window before sample 0", good, 3, 3, 1, {-1, 384000}, {208000, 352000}},
             {"centre before the window", good, 3, 3, 1, {210000, 384000}, {208000, 352000}},
             {"centre start moves back", good, 3, 3, 1, {0, 384000}, {100, 352000}},
             {"centre end moves back", good, 3, 3, 1, {144000, 384000}, {208000, 207999}},
             {"NaN start", {token("d", nan)}, 3, 3, 1, {144000, 384000}, {208000, 352000}},
             {"negative start", {token("d", -0.08)}, 3, 3, 1, {144000, 384000}, {208000, 352000}},
             {"infinite end", {TokenTiming{"d", 1, 13.0, inf, 0.9f}}, 3, 3, 1, {144000, 384000}, {208000, 352000}},
             {"end before start", {TokenTiming{"d", 1, 13.0, 12.9, 0.9f}}, 3, 3, 1, {144000, 384000}, {208000, 352000}},
             {"confidence 1.5", {token("d", 13.0, 1.5f)}, 3, 3, 1, {144000, 384000}, {208000, 352000}},
             {"confidence NaN", {token("d", 13.0, std::nanf(""))}, 3, 3, 1, {144000, 384000}, {208000, 352000}},
             {"negative confidence", {token("d", 13.0, -0.1f)}, 3, 3, 1, {144000, 384000}, {208000, 352000}},
             {"starts decrease", {token("d", 13.0), token("e", 12.0)}, 3, 3, 1, {144000, 384000}, {208000, 352000}},
         }) {
        // Built anew for each row, so that a row wrongly accepted cannot alter the starting point
        // of the rows after it.
        SlidingWindowTokenCursor cursor = cursorAfterFirstWindow();
        const SlidingWindowTokenCursor before = cursor;
        EXPECT_TRUE(refusedAsInvalidLineage([&] {
            cursor.revise(c.tokens, c.previous, c.retained, c.stable, c.window, c.center, false);
        })) << c.what;
        // Checks must be complete before the first field is written: a cursor half updated by a
        // refused call would reject or misnumber the next good revision.
        EXPECT_EQ(cursor, before) << c.what;
    }

    // The bounds themselves pass: confidences 0 and 1, equal starts, a
    // centre that stays put.
    SlidingWindowTokenCursor cursor = cursorAfterFirstWindow();
    // Retaining 1 withdraws "b" and "c", and the two new tokens bring the count back to 3. Window
    // and centre repeat the earlier values, which shows that they may stand still though they may
    // not move back.
    EXPECT_NO_THROW(
        cursor.revise({token("d", 1.0, 0.0f), token("e", 1.0, 1.0f)}, 3, 1, 1, {0, 240000}, {32000, 208000}, false));
}

TEST(SlidingWindowTokenCursorTest, OrdinalAtItsLimitIsRefused) {
    SlidingWindowTokenCursor cursor = SlidingWindowTokenCursor::fresh();
    // One more step would overflow the signed ordinal, so the limit has to be noticed before
    // adding.
    cursor.ordinal = std::numeric_limits<std::int64_t>::max();
    const SlidingWindowTokenCursor before = cursor;
    // These arguments suit a cursor with no tokens and empty ranges, which leaves the ordinal as
    // the reason for the refusal.
    EXPECT_TRUE(refusedAsInvalidLineage([&] { cursor.revise({}, 0, 0, 0, {0, 0}, {0, 0}, false); }));
    EXPECT_TRUE(refusedAsInvalidLineage([&] { cursor.finish(); }));
    EXPECT_EQ(cursor, before);
}

TEST(SlidingWindowTokenCursorTest, TerminalRevisionOfAnEmptyJob) {
    SlidingWindowTokenCursor cursor = SlidingWindowTokenCursor::fresh();
    const SlidingWindowTokenUpdate terminal = cursor.finish();
    // Even a job without tokens gets a closing revision with its own ordinal, so a reader can tell
    // an empty result from one still to come.
    EXPECT_EQ(terminal.revision, (SlidingWindowTokenRevision{cursor.jobID, 1, 0, 0, 0, {0, 0}, {0, 0}, true}));
    EXPECT_TRUE(terminal.tokens.empty());
    EXPECT_FALSE(terminal.isConfirmed);
    EXPECT_TRUE(cursor.isTerminal);

    const SlidingWindowTokenCursor after = cursor;
    EXPECT_TRUE(refusedAsInvalidLineage([&] { cursor.finish(); }));
    // The same empty revision would fit the counts and ranges of this cursor; it is refused
    // because the job is closed.
    EXPECT_TRUE(refusedAsInvalidLineage([&] { cursor.revise({}, 0, 0, 0, {0, 0}, {0, 0}, false); }));
    EXPECT_EQ(cursor, after);
}

TEST(SlidingWindowTokenCursorTest, TerminalRevisionMakesEveryTokenFinal) {
    SlidingWindowTokenCursor cursor = cursorAfterFirstWindow();
    const SlidingWindowTokenUpdate terminal = cursor.finish();
    // The terminal revision retains all 3 tokens, adds none and raises the stable count from 1 to
    // 3. Window and centre are those of the last revision, as closing decodes no audio.
    EXPECT_EQ(terminal.revision,
              (SlidingWindowTokenRevision{cursor.jobID, 2, 3, 3, 3, {0, 240000}, {32000, 208000}, true}));
    EXPECT_EQ(cursor.stable, 3);
    EXPECT_EQ(cursor.window, (SampleRange{0, 240000}));

    // A cursor whose centre lies outside its window is inconsistent.
    SlidingWindowTokenCursor inconsistent = cursorAfterFirstWindow();
    // The window ends at 240000, so this is one sample too far. finish() takes no ranges from the
    // caller and therefore has to check the ones the cursor holds.
    inconsistent.center.upperBound = 240001;
    const SlidingWindowTokenCursor before = inconsistent;
    EXPECT_TRUE(refusedAsInvalidLineage([&] { inconsistent.finish(); }));
    EXPECT_EQ(inconsistent, before);
}

} // namespace
