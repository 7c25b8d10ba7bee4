#include "Korvane/Diarizer/LSEEND/LSEENDDiarizer.h"
#include "Korvane/Diarizer/LSEEND/LSEENDError.h"
#include "Korvane/tests/AudioFixtures.h"
#include "Korvane/tests/LSEENDTestNetwork.h"
#include "Korvane/tests/RefusingSpeaker.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace korvane {
namespace {

using namespace korvane::testing;

// One audio chunk of the test network is 1600 samples at 8 kHz; its chunks
// have 10 frames, 3 of which a stream drops at its start.
template <class Body>
void expectNotInitialized(Body body) {
    try {
        body();
        ADD_FAILURE() << "ran without a model";
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::notInitialized);
    }
}

TEST(LSEENDDiarizerTest, WithoutAModelOnlyEmptyAudioIsAccepted) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    diarizer.addAudio({});
    expectNotInitialized([&] { diarizer.addAudio(noise(10, 11)); });
    expectNotInitialized([&] { diarizer.process(); });
    expectNotInitialized([&] { diarizer.finalizeSession(); });
    expectNotInitialized([&] { diarizer.processComplete(noise(10, 11), std::nullopt, std::nullopt, true, {}); });
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
}

TEST(LSEENDDiarizerTest, StreamDropsTheConvolutionDelayOnce) {
    LSEENDTestNetwork network;
    LSEENDDiarizer diarizer(network.model, std::nullopt);
    EXPECT_EQ(diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
    EXPECT_FALSE(diarizer.process(noise(1600, 11), std::nullopt));
    // With the first 1600 samples, five audio chunks plus context: four
    // model chunks (the mel context holds one back).
    diarizer.addAudio(noise(4 * 1600 + 48, 3));
    ASSERT_TRUE(diarizer.process());
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 4 * 10 - 3);
    EXPECT_EQ(diarizer.framesFedToModel(), 40);

    diarizer.finalizeSession();
    const int frames = diarizer.timeline()->numFinalizedFrames();
    EXPECT_EQ(frames, static_cast<int>(diarizer.framesFedToModel()) - 3);
    EXPECT_FALSE(diarizer.finalizeSession());
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), frames);
}

TEST(LSEENDDiarizerTest, ProcessCompleteRestartsTheStream) {
    LSEENDTestNetwork network;
    LSEENDDiarizer diarizer(network.model, std::nullopt);
    std::vector<int> chunks;
    const auto timeline = diarizer.processComplete(noise(4 * 1600 + 48, 11), std::nullopt, std::nullopt, false,
                                                   [&](int, int, int done) { chunks.push_back(done); });
    EXPECT_EQ(chunks, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(timeline->numFinalizedFrames(), 27);
    diarizer.processComplete(noise(4 * 1600 + 48, 11), std::nullopt, std::nullopt, false, {});
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 27);
}

TEST(LSEENDDiarizerTest, SilentEnrollmentLeavesEverythingAsItWas) {
    LSEENDTestNetwork network;
    LSEENDDiarizer diarizer(network.model, std::nullopt);
    diarizer.process(noise(2 * 1600 + 600, 11), std::nullopt);
    const auto before = diarizer.timeline()->finalizedPredictions();
    const auto fed = diarizer.framesFedToModel();
    EXPECT_EQ(diarizer.enrollSpeaker(std::vector<float>(8000, 0.0f), std::nullopt, "Ana", false), nullptr);
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), before);
    EXPECT_TRUE(diarizer.timeline()->speakers().empty());
    EXPECT_EQ(diarizer.framesFedToModel(), fed);
    // The queued audio is still there: one more chunk completes a window.
    ASSERT_TRUE(diarizer.process(noise(1600 - 600 + 48, 5), std::nullopt));
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), static_cast<int>(before.size() / 4) + 10);
}

TEST(LSEENDDiarizerTest, CleanupKeepsTheTimeline) {
    LSEENDTestNetwork network;
    LSEENDDiarizer diarizer(network.model, std::nullopt);
    diarizer.process(noise(3 * 1600 + 48, 11), std::nullopt);
    const int frames = diarizer.timeline()->numFinalizedFrames();
    ASSERT_GT(frames, 0);
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.modelFrameHz());
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), frames);
    expectNotInitialized([&] { diarizer.process(); });
}

bool hasSpeakerNamed(const DiarizerTimeline& timeline, const std::string& name) {
    for (const auto& [slot, speaker] : timeline.speakers())
        if (speaker && speaker->name() == name) return true;
    return false;
}

// Quiet, then loud: the loud frames stand far above the running mean, so
// every slot speaks.
std::vector<float> quietThenLoud() {
    std::vector<float> samples = noise(5 * 1600 + 48, 11);
    for (std::size_t i = 0; i < 2 * 1600; ++i) samples[i] *= 0.001f;
    return samples;
}

TEST(LSEENDDiarizerTest, ProcessCompleteKeepsEnrolledSpeakersOnlyBeforeAnySegments) {
    LSEENDTestNetwork network;
    LSEENDDiarizer diarizer(network.model, std::nullopt);
    ASSERT_TRUE(diarizer.timeline()->upsertSpeaker(std::optional<std::string>("Ana"), 0));
    diarizer.processComplete(quietThenLoud(), std::nullopt, std::nullopt, true, {});
    EXPECT_TRUE(hasSpeakerNamed(*diarizer.timeline(), "Ana"));
    ASSERT_TRUE(diarizer.timeline()->hasSegments());
    diarizer.processComplete(quietThenLoud(), std::nullopt, true, true, {});
    EXPECT_TRUE(hasSpeakerNamed(*diarizer.timeline(), "Ana"));
    diarizer.processComplete(quietThenLoud(), std::nullopt, std::nullopt, true, {});
    EXPECT_FALSE(hasSpeakerNamed(*diarizer.timeline(), "Ana"));
}

// A chunk that fails after others of the same call ran: the frames of
// those are in the timeline, so later frames stay aligned with the audio.
TEST(LSEENDDiarizerTest, FailedChunkKeepsTheFramesBeforeIt) {
    LSEENDTestNetwork network(2);
    LSEENDDiarizer diarizer(network.model, std::nullopt);
    diarizer.addAudio(noise(4 * 1600 + 48, 11));
    EXPECT_ANY_THROW(diarizer.process());
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 2 * 10 - 3);
}

// The message of what `body` throws.
template <class Body>
std::string failureOf(Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "nothing thrown";
}

// A chunk fails after others ran, and the timeline then refuses the frames
// of those: the caller still learns of the model's failure.
TEST(LSEENDDiarizerTest, AFailedChunkReportsTheModelsErrorAlsoWhenTheTimelineRefusesTheFramesBeforeIt) {
    LSEENDTestNetwork network(2);
    LSEENDDiarizer plain(network.model, std::nullopt);
    plain.addAudio(noise(4 * 1600 + 48, 11));
    const std::string modelFailure = failureOf([&] { plain.process(); });
    ASSERT_NE(modelFailure, "nothing thrown");

    LSEENDDiarizer diarizer(network.model, std::nullopt);
    auto speaker = std::make_shared<RefusingSpeaker>();
    ASSERT_TRUE(diarizer.timeline()->upsertSpeaker(speaker, 0, false));
    speaker->refuses = true;
    diarizer.addAudio(noise(4 * 1600 + 48, 11));
    EXPECT_EQ(failureOf([&] { diarizer.process(); }), modelFailure);
}

// A failure half-way through an enrollment gives the stream back as it was:
// the model state (the failing call count included), the queued audio, the
// timeline and the frame count.
TEST(LSEENDDiarizerTest, FailedEnrollmentRestoresTheStream) {
    LSEENDTestNetwork network(3);
    LSEENDDiarizer diarizer(network.model, std::nullopt);
    diarizer.process(noise(2 * 1600 + 600, 11), std::nullopt);
    ASSERT_EQ(diarizer.timeline()->numFinalizedFrames(), 7);
    EXPECT_ANY_THROW(diarizer.enrollSpeaker(noise(8000, 9), std::nullopt, "Ana", false));
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 7);
    EXPECT_EQ(diarizer.framesFedToModel(), 10);
    ASSERT_TRUE(diarizer.process(noise(1600 - 600 + 48, 5), std::nullopt));
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 17);
}

} // namespace
} // namespace korvane
