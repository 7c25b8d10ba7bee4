/*
 * Runs the streaming diarizer against small generated models and repeatable noise. Audio is added
 * in pieces or whole, and the tests compare the frame count, the timeline and the model state
 * after streaming, finalizing, whole recordings and speaker enrolment. Some models are built to
 * fail once the FIFO holds a given number of rows, which shows what survives an error halfway
 * through a call. Log checks depend on a capture that may be unavailable, so most tests guard them
 * and check behaviour separately.
 */
#include "Korvane/Diarizer/Sortformer/SortformerDiarizer.h"
#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/Diarizer/Timeline/DiarizerSpeaker.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/tests/DiarizerLogCapture.h"
#include "Korvane/tests/RefusingSpeaker.h"
#include "Korvane/tests/SortformerTestNetworks.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace korvane::testing;
using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;

// Used both for generating the network and for loading it, so the two agree on every length.
const SortformerConfig& defaultConfig() {
    return SortformerConfig::defaultPreset();
}

// Loud enough that every slot counts as speaking.
std::vector<float> noise(std::size_t count) {
    // The seed is fixed, so each call yields the same sequence and a shorter buffer is a prefix of
    // a longer one. Enrolling two such clips therefore looks like the same voice twice.
    std::vector<float> samples(count);
    std::uint32_t seed = 12345;
    for (float& sample : samples) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. Dividing by 2^24 and
        // subtracting 0.5 gives values from -0.5 up to but not including 0.5.
        sample = (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f);
    }
    return samples;
}

// Counts the messages that contain the text, not its occurrences, so a message that repeats it
// counts once.
int countOf(const std::vector<std::string>& messages, const std::string& text) {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
        return message.find(text) != std::string::npos;
    }));
}

class SortformerDiarizerTest : public ::testing::Test {
protected:
    // With failFromFifoRows set, prediction fails as soon as the FIFO has that many rows; chunks
    // add six, so 12 makes the third chunk fail. The metadata, when given, is what the diarizer
    // compares with its own configuration.
    SortformerModels models(std::optional<int> failFromFifoRows = std::nullopt,
                            std::optional<std::string> metadata = std::nullopt) {
        platform::coreml::testing::TestBundleWriter writer(
            sortformerStreamingProgram(defaultConfig(), failFromFifoRows));
        if (metadata) writer.setMetadataJson(*metadata);
        // The counter gives every bundle its own name, because one test may write several into the
        // same directory.
        const auto bundle = writer.write(tmp.path(), "Stream" + std::to_string(bundles++));
        return SortformerModels(defaultConfig(), std::make_shared<const MLModel>(bundle), 0);
    }
    std::unique_ptr<SortformerDiarizer> ready(std::optional<int> failFromFifoRows = std::nullopt) {
        auto diarizer = std::make_unique<SortformerDiarizer>();
        diarizer->initialize(models(failFromFifoRows));
        return diarizer;
    }

    // Belongs to the fixture and so outlives the diarizers local to a test body, whose models were
    // loaded from it.
    TemporaryDirectory tmp;
    int bundles = 0;
};

// The first chunk needs its 6 frames plus 7 of right context before it can run, and at 16680
// samples it does: one sample less gives no result and leaves the state untouched. The 6 frames
// become final and the 7 stay tentative. The next chunk needs 6 * 8 * 160 = 7680 further samples,
// so 1000 are not enough.
TEST_F(SortformerDiarizerTest, FirstChunkWaitsForItsRightContext) {
    const auto diarizer = ready();
    // Not exactly 12.5, because the frame duration is a float close to 0.08 and its reciprocal is
    // taken in double precision.
    EXPECT_EQ(diarizer->modelFrameHz(), 12.50000027939678);
    const auto audio = noise(16680);
    diarizer->addAudio(std::span(audio).first(16679));
    EXPECT_FALSE(diarizer->process());
    EXPECT_EQ(diarizer->state().fifoLength, 0);
    const auto update = diarizer->process(std::span(audio).last(1), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(diarizer->numFramesProcessed(), 6);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 6);
    // Not yet a whole chunk more: nothing confirmed, no update.
    EXPECT_FALSE(diarizer->process(noise(1000), std::nullopt));
    EXPECT_EQ(diarizer->numFramesProcessed(), 6);
}

TEST_F(SortformerDiarizerTest, WithoutAModelProcessingIsRefused) {
    SortformerDiarizer diarizer;
    diarizer.addAudio(noise(20000));
    EXPECT_FALSE(diarizer.isAvailable());
    // Audio may be added without a model, but each of these calls must throw notInitialized. The
    // clips of 10 samples are far too short to process, which shows that the missing model is
    // reported first.
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { diarizer.process(); }, [&] { diarizer.finalizeSession(); },
                                            [&] { diarizer.enrollSpeaker(noise(10), {}, "A", false); },
                                            [&] { diarizer.processComplete(noise(10), {}, {}, true, {}); }}) {
        try {
            call();
            ADD_FAILURE() << "ran without a model";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.kind(), SortformerError::Kind::notInitialized);
        }
    }
}

TEST_F(SortformerDiarizerTest, FinalizingTurnsTheTailIntoFinalFramesAndClosesTheStream) {
    const auto idle = ready();
    // A session without audio has nothing to finalize, and asking twice gives the same empty
    // answer.
    EXPECT_FALSE(idle->finalizeSession());
    EXPECT_FALSE(idle->finalizeSession());
    EXPECT_EQ(idle->numFramesProcessed(), 0);

    const auto diarizer = ready();
    const auto audio = noise(40000);
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        diarizer->process(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)), std::nullopt);
    // Remembered because the right context still waiting at the end has to become final frames, so
    // the count must grow when the session is finalized.
    const int streamed = diarizer->numFramesProcessed();
    EXPECT_GT(streamed, 0);
    ASSERT_TRUE(diarizer->finalizeSession());
    EXPECT_GT(diarizer->numFramesProcessed(), streamed);
    // After finalizing, the diarizer's count and the timeline agree and no tentative frames
    // remain. A second call has nothing left to deliver.
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), diarizer->numFramesProcessed());
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
    EXPECT_FALSE(diarizer->finalizeSession());

    // Two additions, one expected message: the warning is not repeated for every buffer that
    // arrives after the end.
    const auto messages = loggedMessages([&] {
        diarizer->addAudio(noise(20000));
        diarizer->addAudio(noise(20000));
    });
    if (messages) {
        EXPECT_EQ(
            countOf(*messages, "Audio added after finalizeSession is ignored; call reset() to start a new session"), 1);
    }
    // Adds audio again outside the capture, so that this check doesn't depend on the capture
    // having run. The closed stream ignores it until reset().
    diarizer->addAudio(noise(20000));
    EXPECT_FALSE(diarizer->process());
    diarizer->reset();
    EXPECT_TRUE(diarizer->process(noise(20000), std::nullopt));
}

TEST_F(SortformerDiarizerTest, GeometryMismatchIsLoggedOnceAndTheModelStillRuns) {
    // Differs from the default configuration in spkcache_len alone, 120 against 188. The numbers
    // are strings, as metadata values are.
    const std::string metadata = R"([{"userDefinedMetadata": {"chunk_len": "6", "chunk_left_context": "1",
        "chunk_right_context": "7", "fifo_len": "40", "spkcache_len": "120"}}])";
    const auto messages = loggedMessages([&] {
        SortformerDiarizer diarizer;
        diarizer.initialize(models(std::nullopt, metadata));
    });
    if (messages) {
        EXPECT_EQ(countOf(*messages, "Sortformer config mismatch"), 1);
        EXPECT_EQ(countOf(*messages, "diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
                                     "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=120)"),
                  1);
    }
    // Set up anew outside the capture, so the check holds without a log too. The mismatch is a
    // warning and does not stop the model from running.
    SortformerDiarizer diarizer;
    diarizer.initialize(models(std::nullopt, metadata));
    EXPECT_TRUE(diarizer.process(noise(20000), std::nullopt));
}

// The third chunk of one call fails: the two before it still reach the
// timeline, and the count matches what the timeline holds.
TEST_F(SortformerDiarizerTest, ChunksBeforeAFailingOneReachTheTimeline) {
    // The three chunks meet a FIFO of 0, 6 and 12 rows, and the last one fails. Two chunks of 6
    // frames completed, hence 12 in the count, the timeline and the FIFO alike.
    const auto diarizer = ready(12);
    EXPECT_THROW(diarizer->process(noise(48000), std::nullopt), platform::coreml::MLModelError);
    EXPECT_EQ(diarizer->numFramesProcessed(), 12);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
    EXPECT_EQ(diarizer->state().fifoLength, 12);
}

// The same failure reached through finalizeSession: completed chunks are committed before the
// exception leaves the call.
TEST_F(SortformerDiarizerTest, FailingChunkWhileFinalizingKeepsWhatCompleted) {
    const auto diarizer = ready(12);
    diarizer->addAudio(noise(48000));
    EXPECT_THROW(diarizer->finalizeSession(), platform::coreml::MLModelError);
    EXPECT_EQ(diarizer->numFramesProcessed(), 12);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
}

// A chunk fails after others ran, while streaming or finalising, and the
// timeline then refuses the frames of those: the caller still learns of the
// model's failure.
TEST_F(SortformerDiarizerTest, AFailingChunkIsReportedAlsoWhenTheTimelineRefusesTheFramesBeforeIt) {
    for (const bool finalizing : {false, true}) {
        const auto diarizer = ready(12);
        auto speaker = std::make_shared<RefusingSpeaker>();
        ASSERT_TRUE(diarizer->timeline()->upsertSpeaker(speaker, 0, false));
        // Set after the speaker has been put into slot 0, so that the insertion succeeds and the
        // refusal comes when frames arrive.
        speaker->refuses = true;
        diarizer->addAudio(noise(48000));
        if (finalizing) {
            EXPECT_THROW(diarizer->finalizeSession(), platform::coreml::MLModelError);
        } else {
            EXPECT_THROW(diarizer->process(), platform::coreml::MLModelError);
        }
        // Two chunks ran, but their frames were refused, so the count stays at 0 and keeps
        // matching the timeline. The exception that gets out is the model's, not the speaker's.
        EXPECT_EQ(diarizer->numFramesProcessed(), 0) << "the timeline took no frame";
    }
}

TEST_F(SortformerDiarizerTest, WholeRecordingReportsProgressAndDecidesWhatToKeep) {
    const auto diarizer = ready();
    const auto audio = noise(48000);
    std::vector<std::tuple<int, int, int>> progress;
    const auto timeline =
        diarizer->processComplete(audio, std::nullopt, std::nullopt, true,
                                  [&](int done, int total, int chunks) { progress.emplace_back(done, total, chunks); });
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const int chunk = static_cast<int>(i) + 1;
        // Each chunk advances 8 * 6 * 160 = 7680 samples. The first callback reports 7680 and the
        // sixth 46080; a seventh would be 53760 and is capped at the total of 48000.
        EXPECT_EQ(progress[i], std::make_tuple(std::min(48000, chunk * 8 * 6 * 160), 48000, chunk));
    }
    EXPECT_EQ(timeline->numFrames(), diarizer->numFramesProcessed());
    EXPECT_GT(diarizer->numFramesProcessed(), 0);

    // Right after an enrolment the enrolled speaker and state stay.
    diarizer->reset();
    ASSERT_TRUE(diarizer->enrollSpeaker(audio, std::nullopt, "Alice", false));
    // The sum is used because enrolment may leave its rows in the FIFO or in the speaker cache.
    const int cacheAfterEnrolment = diarizer->state().fifoLength + diarizer->state().spkcacheLength;
    EXPECT_GT(cacheAfterEnrolment, 0);
    diarizer->processComplete(audio, std::nullopt, std::nullopt, false, {});
    // Must hold before the next line, where at(0) would throw for a missing slot.
    ASSERT_EQ(diarizer->timeline()->speakers().count(0), 1u);
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Alice");

    // Once audio has been streamed, a whole recording starts afresh.
    diarizer->addAudio(noise(1000));
    diarizer->processComplete(audio, std::nullopt, std::nullopt, false, {});
    const auto speakers = diarizer->timeline()->speakers();
    EXPECT_TRUE(std::none_of(speakers.begin(), speakers.end(),
                             [](const auto& entry) { return entry.second && entry.second->name() == "Alice"; }));
}

// Enrolment resets the visible stream but keeps what was learned: the frame count and timeline are
// empty, while the speaker and the model's FIFO remain.
TEST_F(SortformerDiarizerTest, EnrolmentNamesTheSlotAndLeavesAFreshStream) {
    const auto diarizer = ready();
    const auto clip = noise(48000);
    const auto alice = diarizer->enrollSpeaker(clip, std::nullopt, "Alice", false);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_EQ(diarizer->timeline()->speakers().size(), 1u);
    EXPECT_GT(diarizer->state().fifoLength, 0);

    // The clip is the same, so it lands in Alice's slot. Without the overwrite flag the call
    // returns nothing and the name stays. With it, the same speaker object is renamed, so the
    // pointer held as alice now reads Bob.
    EXPECT_FALSE(diarizer->enrollSpeaker(clip, std::nullopt, "Bob", false));
    EXPECT_EQ(alice->name(), "Alice");
    const auto bob = diarizer->enrollSpeaker(clip, std::nullopt, "Bob", true);
    EXPECT_EQ(bob, alice);
    EXPECT_EQ(alice->name(), "Bob");
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
}

TEST_F(SortformerDiarizerTest, EnrolmentLogsWhatHappened) {
    const auto diarizer = ready();
    const auto messages = loggedMessages([&] {
        diarizer->enrollSpeaker({}, std::nullopt, "Empty", false);
        // 16367 samples at 16 kHz are about 1.02 s, below the 1.04 s named in the message, which
        // is 13 frames of 0.08 s. The empty clip above is reported as having no speech instead.
        diarizer->enrollSpeaker(noise(16367), std::nullopt, std::nullopt, false);
        diarizer->enrollSpeaker(noise(48000), std::nullopt, "Alice", false);
        diarizer->enrollSpeaker(noise(48000), std::nullopt, "Bob", false);
    });
    if (!messages) GTEST_SKIP() << "the journal cannot be captured here";
    EXPECT_EQ(countOf(*messages, "Failed to enroll speaker named 'Empty' because no speech detected"), 1);
    EXPECT_EQ(countOf(*messages, "Failed to enroll speaker (no name): not enough audio was provided. Please provide "
                                 "at least 1.04 seconds of speech."),
              1);
    EXPECT_EQ(countOf(*messages, "Enrolled speaker named 'Alice' with 48000 samples (3.0s), "), 1);
    EXPECT_EQ(countOf(*messages, "Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Alice' at "
                                 "index 0 and overwritingAssignedSpeakerName=false"),
              1);
    // A refused enrolment must not log success as well.
    EXPECT_EQ(countOf(*messages, "Enrolled speaker named 'Bob'"), 0);
    // The log shows what was said; this repeats the call outside the capture to check what it
    // returns.
    EXPECT_FALSE(diarizer->enrollSpeaker(noise(16367), std::nullopt, std::nullopt, false));
}

} // namespace
} // namespace korvane
