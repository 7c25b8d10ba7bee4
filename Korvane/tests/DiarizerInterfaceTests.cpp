/*
 * Runs a minimal diarizer through the abstract interface to check that an implementer can write to
 * a shared timeline from outside it. Samples gather in a buffer, whole groups of four go to the
 * timeline as finalized frames, and the remainder goes along as look-ahead while staying buffered
 * for the next call. Both mutexes are taken in one order, the diarizer's first and the timeline's
 * second. Finalizing turns the look-ahead into finalized frames, and enrolment processes audio and
 * then rolls the timeline back.
 */
#include "Korvane/Diarizer/Timeline/Diarizer.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

using korvane::Diarizer;
using korvane::DiarizerChunkResult;
using korvane::DiarizerSegment;
using korvane::DiarizerSpeaker;
using korvane::DiarizerTimeline;
using korvane::DiarizerTimelineConfig;
using korvane::DiarizerTimelineUpdate;

namespace {

// A one-slot stand-in whose "model" reads every sample as that frame's
// speech probability and runs on whole chunks of four. It writes the
// timeline the way a real diarizer does: holding its own lock, then the
// timeline's, through the internal bodies.
class SampleDiarizer : public Diarizer {
public:
    bool isAvailable() const override { return true; }
    int numFramesProcessed() const override {
        std::lock_guard guard(lock_);
        return framesProcessed_;
    }
    std::optional<int> targetSampleRate() const override { return 16000; }
    std::optional<double> modelFrameHz() const override { return 12.5; }
    std::optional<int> numSpeakers() const override { return 1; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

    void addAudio(std::span<const float> samples, std::optional<double>) override {
        std::lock_guard guard(lock_);
        buffered_.insert(buffered_.end(), samples.begin(), samples.end());
    }
    std::optional<DiarizerTimelineUpdate> process() override {
        std::lock_guard guard(lock_);
        // Integer division rounds down to a multiple of four: 6 buffered samples give 4 and leave
        // 2, while 3 give 0 and nothing is sent.
        const std::size_t whole = buffered_.size() / 4 * 4;
        if (whole == 0) {
            return std::nullopt;
        }
        // Taken after lock_, and held across the call below because the unlocked body leaves
        // locking to its caller. Taking the two in the opposite order elsewhere could deadlock.
        std::lock_guard timelineGuard(timeline_->lock());
        // The samples are copied out before the erase, which would otherwise destroy the range
        // being sent.
        const std::vector<float> chunk(buffered_.begin(), buffered_.begin() + std::ptrdiff_t(whole));
        buffered_.erase(buffered_.begin(), buffered_.begin() + std::ptrdiff_t(whole));
        framesProcessed_ += int(whole);
        // framesProcessed_ already counts this chunk, so its size is subtracted again to get the
        // chunk's first frame. What is left in buffered_ travels as tentative frames and is sent
        // again as finalized once the group of four is full.
        return timeline_->_addChunkUnlocked(
            DiarizerChunkResult(framesProcessed_ - int(whole), chunk, int(whole), buffered_, int(buffered_.size())));
    }
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override {
        // No lock is held here: both calls take lock_ themselves, and std::mutex must not be
        // locked twice by one thread.
        addAudio(samples, sourceSampleRate);
        return process();
    }
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples, std::optional<double> rate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override {
        // Without an explicit choice, speakers survive only if the timeline holds no segments yet,
        // as when they were enrolled beforehand.
        timeline_->reset(keepingEnrolledSpeakers.value_or(!timeline_->hasSegments()));
        process(samples, rate);
        if (finalizeOnCompletion) {
            finalizeSession();
        }
        if (progressCallback) {
            progressCallback(int(samples.size()), int(samples.size()), 1);
        }
        return timeline_;
    }
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path&, std::optional<bool>, bool,
                                                      const ProgressCallback&) override {
        return timeline_;
    }
    void reset() override {
        std::lock_guard guard(lock_);
        buffered_.clear();
        framesProcessed_ = 0;
        finished_ = false;
        timeline_->reset(false);
    }
    void cleanup() override { reset(); }
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio, std::optional<double> rate,
                                                   std::optional<std::string> named, bool) override {
        // The snapshot lets the enrolment audio pass through the normal path and then vanish from
        // the timeline. Whether it held speech must be read from the update, since the rollback
        // removes the evidence. Silent audio yields null and names nobody.
        const DiarizerTimeline::Snapshot before = timeline_->takeSnapshot();
        const auto update = process(withAudio, rate);
        const bool spoke = update && !(update->finalizedSegments.empty() && update->tentativeSegments.empty());
        timeline_->rollback(before, true);
        return spoke ? timeline_->upsertSpeaker(std::move(named), 0) : nullptr;
    }
    std::optional<DiarizerTimelineUpdate> finalizeSession() override {
        std::lock_guard guard(lock_);
        // The flag makes finalizing a one-time step: a later call returns no update until reset()
        // clears it.
        if (finished_) {
            return std::nullopt;
        }
        finished_ = true;
        std::lock_guard timelineGuard(timeline_->lock());
        DiarizerTimelineUpdate update;
        timeline_->_finalizeUnlocked();
        return update;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<DiarizerTimeline> timeline_ = std::make_shared<DiarizerTimeline>(DiarizerTimelineConfig::make());
    std::vector<float> buffered_;
    int framesProcessed_ = 0;
    bool finished_ = false;
};

TEST(DiarizerInterfaceTest, AnAdopterWritesThroughTheInternalBodiesWhileHoldingTheTimelineLock) {
    SampleDiarizer adopter;
    Diarizer& diarizer = adopter;
    const std::vector<float> first{0.1f, 0.9f, 0.9f};
    EXPECT_FALSE(diarizer.process(first, std::nullopt).has_value());
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);

    // With the three samples already waiting this makes six: 0.1, 0.9, 0.9, 0.1 are finalized and
    // give [1, 3), while 0.1, 0.9 become look-ahead frames 4 and 5 and give [5, 6).
    const std::vector<float> second{0.1f, 0.1f, 0.9f};
    const auto update = diarizer.process(second, 16000.0);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->finalizedSegments, std::vector{DiarizerSegment(0, 1, 3, true, 0.08f)});
    EXPECT_EQ(update->tentativeSegments, std::vector{DiarizerSegment(0, 5, 6, false, 0.08f)});
    EXPECT_EQ(diarizer.numFramesProcessed(), 4);

    ASSERT_TRUE(diarizer.finalizeSession().has_value());
    EXPECT_FALSE(diarizer.finalizeSession().has_value());
    const auto speaker = diarizer.timeline()->speakers().at(0);
    EXPECT_EQ(speaker->finalizedSegmentCount(), 2);
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 6);

    // Enrolment leaves the earlier content as it was and names the slot.
    const auto enrolled = diarizer.enrollSpeaker(std::vector{0.9f, 0.9f, 0.9f, 0.1f}, std::nullopt, "Ada", false);
    // The slot was already occupied, so naming it returns the same speaker object rather than a
    // new one.
    ASSERT_EQ(enrolled, speaker);
    EXPECT_EQ(enrolled->name(), "Ada");
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 6);
    EXPECT_EQ(speaker->finalizedSegmentCount(), 2);
}

} // namespace
