/*
 * Checks how streamed hypotheses are split into committed text and a ghost that may still change.
 * A punctuation mark commits at once, while a markless hypothesis waits for a debounce timer, an
 * end of utterance or a manual commit. The fixture's layer runs its timers on a serial queue with
 * a hand-driven clock, so pass() decides when a timer is due and no test waits in real time.
 * Updates reach the tests both as return values and through the callback, whose recorded count
 * shows whether a timer fired.
 */
#include "Korvane/Streaming/PunctuationCommitLayer.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using korvane::CommitLayerUpdate;
using korvane::CommitReason;
using korvane::PunctuationCommitLayer;
using platform::dispatch::ManualClock;
using platform::dispatch::SerialQueue;

namespace {

constexpr double timeout = 0.8;

struct Texts {
    std::string committed;
    std::string ghost;
    std::optional<CommitReason> reason;
};

void expectTexts(const CommitLayerUpdate& update, const Texts& texts) {
    EXPECT_EQ(update.committedText, texts.committed);
    EXPECT_EQ(update.ghostText, texts.ghost);
    // The total is a plain concatenation, so any separating space has to be part of the committed
    // text already.
    EXPECT_EQ(update.totalText, texts.committed + texts.ghost);
    EXPECT_EQ(update.lastCommitReason, texts.reason);
}

// A layer whose timers wait on a hand-driven clock, with every update it
// hands to its callback recorded.
class CommitLayerTest : public ::testing::Test {
protected:
    // A second call replaces the layer but keeps received_. Creating a layer and setting its
    // callback sends no update, so the counts in the tests start at zero.
    void makeLayer(bool commitOnTimeout = true) {
        layer_ = PunctuationCommitLayer::create(timeout, {".", "?", "!"}, commitOnTimeout, queue_);
        layer_->setUpdateCallback([this](const CommitLayerUpdate& update) {
            // Timer commits arrive through the queue while the test thread reads the list, hence
            // the lock here and in received().
            std::lock_guard lock(mutex_);
            received_.push_back(update);
        });
    }

    void SetUp() override { makeLayer(); }

    // Moves the clock on and lets every timer that is then due run.
    void pass(double seconds) {
        clock_->advance(seconds);
        // On a serial queue, an empty block run with sync() returns only after the work queued
        // before it has finished.
        queue_->sync([] {});
    }

    std::vector<CommitLayerUpdate> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    // Members are initialised in declaration order, so clock_ must stay above queue_, which is
    // built from it.
    std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("CommitLayerTest", clock_);
    std::shared_ptr<PunctuationCommitLayer> layer_;
    std::mutex mutex_;
    std::vector<CommitLayerUpdate> received_;
};

TEST_F(CommitLayerTest, CommitsUpToTheLastMark) {
    struct Case {
        std::string text;
        Texts texts;
    };
    // The last mark decides both the cut and the reason: "A. B? C" commits "A. B? " with "?". The
    // white space after the mark goes with the committed part unchanged, even when it is a line
    // break or several characters.
    for (const Case& c : std::vector<Case>{
             {"Hello world. How are", {"Hello world. ", "How are", CommitReason::punctuation(".")}},
             {"A. B? C", {"A. B? ", "C", CommitReason::punctuation("?")}},
             // A space is supplied when nothing follows the mark.
             {"Yes.", {"Yes. ", "", CommitReason::punctuation(".")}},
             {"Stop!  Go", {"Stop!  ", "Go", CommitReason::punctuation("!")}},
             {"Stop!\nGo", {"Stop!\n", "Go", CommitReason::punctuation("!")}},
             {"Stop!\r\n Go", {"Stop!\r\n ", "Go", CommitReason::punctuation("!")}},
             // A mark with a combining sign on it is another character.
             {"Done.\u0301 next", {"", "Done.\u0301 next", std::nullopt}},
             {"Done.\u0301 next. x", {"Done.\u0301 next. ", "x", CommitReason::punctuation(".")}},
             {"", {"", "", std::nullopt}},
         }) {
        // Committed text accumulates from call to call, so each case starts from an empty layer.
        // The reset sends an update too, which is why only the last one received is compared.
        layer_->reset();
        const CommitLayerUpdate update = layer_->processPartialText(c.text);
        expectTexts(update, c.texts);
        EXPECT_EQ(update.timestamp, clock_->now());
        EXPECT_EQ(received().back(), update) << c.text;
    }
}

TEST_F(CommitLayerTest, SamePunctuatedHypothesisTwiceCommitsTwice) {
    layer_->processPartialText("Hi. you");
    // The layer does not compare a hypothesis with the one before. The second call commits "Hi. "
    // again, and the earlier ghost "you" is replaced, not committed.
    expectTexts(layer_->processPartialText("Hi. you"), {"Hi. Hi. ", "you", CommitReason::punctuation(".")});
}

TEST_F(CommitLayerTest, QuietPeriodCommitsTheGhostOnce) {
    expectTexts(layer_->processPartialText("Hello"), {"", "Hello", std::nullopt});
    pass(0.5);
    // A newer hypothesis replaces the ghost and restarts the wait.
    expectTexts(layer_->processPartialText("Hello there"), {"", "Hello there", std::nullopt});
    // One second has passed since "Hello", whose own wait would have ended at 0.8. The newer text
    // arrived at 0.5, so its wait ends at 1.3 and there are still just two updates.
    pass(0.5);
    EXPECT_EQ(received().size(), 2u);

    pass(0.3);
    ASSERT_EQ(received().size(), 3u);
    expectTexts(received().back(), {"Hello there", "", CommitReason::debounceTimeout()});
    EXPECT_EQ(received().back().timestamp, clock_->now());

    // The commit emptied the ghost and left no timer behind, so more time brings no further
    // update.
    pass(10);
    EXPECT_EQ(received().size(), 3u);
    // The next markless hypothesis is joined with a space.
    layer_->processPartialText("again");
    pass(timeout);
    expectTexts(received().back(), {"Hello there again", "", CommitReason::debounceTimeout()});
}

TEST_F(CommitLayerTest, EmptyHypothesisLeavesNothingForTheTimer) {
    layer_->processPartialText("Hello");
    expectTexts(layer_->processPartialText(""), {"", "", std::nullopt});
    // The empty text cleared the ghost, so the end of the old wait neither commits anything nor
    // calls back.
    pass(timeout * 2);
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(CommitLayerTest, WithoutCommitOnTimeoutTheGhostWaits) {
    makeLayer(false);
    layer_->processPartialText("Hello there");
    pass(timeout * 10);
    EXPECT_EQ(received().size(), 1u);
    expectTexts(layer_->manualCommit(), {"Hello there", "", CommitReason::manualCommit()});
}

TEST_F(CommitLayerTest, GhostLeftByAMarkWaitsForAMarklessHypothesis) {
    layer_->processPartialText("Hi. there");
    // The mark commits "Hi. " but starts no timer for the rest, so "there" remains a ghost however
    // long the wait.
    pass(timeout * 10);
    EXPECT_EQ(received().size(), 1u);

    // The new hypothesis replaces the ghost "there" and starts the wait, so the word appears once
    // in the commit.
    layer_->processPartialText("there you");
    pass(timeout);
    expectTexts(received().back(), {"Hi. there you", "", CommitReason::debounceTimeout()});
}

TEST_F(CommitLayerTest, OtherOperationsCancelThePendingTimer) {
    layer_->processPartialText("Hello");
    expectTexts(layer_->processEOU(), {"Hello", "", CommitReason::endOfUtterance()});
    layer_->processPartialText("and");
    layer_->reset();
    pass(timeout * 2);
    // The four updates are the two hypotheses, the end of utterance and the reset. A timer still
    // pending from either hypothesis could have added a fifth.
    ASSERT_EQ(received().size(), 4u);
    expectTexts(received().back(), {"", "", std::nullopt});
}

TEST_F(CommitLayerTest, EndOfUtteranceJoinsTheGhostWithOneSpace) {
    struct Case {
        std::vector<std::string> partials;
        std::string committed;
    };
    // A no-break space counts as white space, so no second space follows it. Nothing is put before
    // the first text either, because the committed part is empty.
    for (const Case& c : std::vector<Case>{
             // "Hi. " ends in white space already.
             {{"Hi.", "there"}, "Hi. there"},
             {{"Hi.\u00a0", "there"}, "Hi.\u00a0there"},
             {{"there"}, "there"},
         }) {
        layer_->reset();
        for (const std::string& partial : c.partials) layer_->processPartialText(partial);
        expectTexts(layer_->processEOU(), {c.committed, "", CommitReason::endOfUtterance()});
    }

    // Committed text that does not end in white space gets a space.
    layer_->reset();
    layer_->processPartialText("Hi");
    // A manual commit adds no trailing space, unlike a mark at the end of the text; the space in
    // "Hi there" comes from the next commit.
    expectTexts(layer_->manualCommit(), {"Hi", "", CommitReason::manualCommit()});
    layer_->processPartialText("there");
    expectTexts(layer_->processEOU(), {"Hi there", "", CommitReason::endOfUtterance()});

    // Nothing to commit: still reported, and the callback still hears it.
    const std::size_t before = received().size();
    expectTexts(layer_->processEOU(), {"Hi there", "", CommitReason::endOfUtterance()});
    EXPECT_EQ(received().size(), before + 1);
}

TEST_F(CommitLayerTest, ResetEmitsThreeEmptyTexts) {
    layer_->processPartialText("Hello. there");
    layer_->reset();
    // Copied, since received() returns a temporary vector that is gone after this statement.
    const CommitLayerUpdate update = received().back();
    expectTexts(update, {"", "", std::nullopt});
    EXPECT_EQ(update.timestamp, clock_->now());
}

TEST_F(CommitLayerTest, ATimerOutlivingItsLayerDoesNothing) {
    layer_->processPartialText("Hello");
    // This is the shared pointer's own reset(), which lets go of the layer; layer_->reset() would
    // only clear its texts. The timer is still pending on the queue at this point.
    layer_.reset();
    pass(timeout * 2);
    EXPECT_EQ(received().size(), 1u);
}

TEST(PunctuationCommitLayerTest, RefusesTimeoutsItCannotWaitFor) {
    // NaN needs a refusal of its own kind, because it compares false with any limit. Zero is a
    // valid timeout, and the upper bound lies between 1.8e10 and 1.8446744073709552e10 seconds.
    for (double refused :
         {-0.001, std::nan(""), std::numeric_limits<double>::infinity(), 1.8446744073709552e10, 1e300}) {
        EXPECT_THROW(PunctuationCommitLayer::create(refused, {"."}, true), std::invalid_argument) << refused;
    }
    for (double accepted : {0.0, 1.8e10}) {
        const auto layer = PunctuationCommitLayer::create(accepted, {"."}, true);
        EXPECT_EQ(layer->debounceTimeout(), accepted);
    }
}

} // namespace
