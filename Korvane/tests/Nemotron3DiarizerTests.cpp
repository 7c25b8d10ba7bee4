#include "Korvane/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Error.h"
#include "Korvane/tests/Nemotron3TestNetworks.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvane {
namespace {

using namespace korvane::testing;
using platform::coreml::MLComputeUnits;

std::vector<float> tone(int samples) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        audio[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.05f * i) + 0.1f * std::sin(0.31f * i);
    return audio;
}

class Nemotron3DiarizerTest : public ::testing::Test {
protected:
    Nemotron3Diarizer make(const Nemotron3Config& config) {
        writeModelFolder(config, tmp.path());
        return Nemotron3Diarizer(config, Nemotron3Models::load(config, tmp.path(), MLComputeUnits::cpuOnly));
    }

    platform::testing::TemporaryDirectory tmp;
};

bool allZero(const std::vector<float>& values, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, values.size());
    return std::all_of(values.begin() + static_cast<std::ptrdiff_t>(from),
                       values.begin() + static_cast<std::ptrdiff_t>(to), [](float v) { return v == 0.0f; });
}

// One second is 101 mel frames: with cores of 32 frames, four windows.
TEST_F(Nemotron3DiarizerTest, SilentMaskSkipsEveryWindowAndKeepsTheStateFresh) {
    const Nemotron3Config config = smallConfig(false);
    Nemotron3Diarizer diarizer = make(config);
    const auto [probabilities, frameCount] = diarizer.processComplete(tone(16000), std::vector<bool>(101, false));
    EXPECT_EQ(frameCount, 101);
    EXPECT_EQ(probabilities.size(), 101u * 8u);
    EXPECT_TRUE(allZero(probabilities));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 4);
    EXPECT_EQ(diarizer.state(), Nemotron3StreamingState(config));
}

TEST_F(Nemotron3DiarizerTest, MaskDecidesPerWindowCore) {
    const Nemotron3Config config = smallConfig(false);
    Nemotron3Diarizer diarizer = make(config);
    const std::vector<float> audio = tone(16000);
    const auto [all, allFrames] = diarizer.processComplete(audio);
    ASSERT_EQ(allFrames, 101);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 4);

    struct Case {
        std::string name;
        std::vector<bool> mask;
        int chunkCount;
        // Rows [from, to) that carry the network's values; the rest are zero.
        int from, to;
    };
    std::vector<bool> rightContextOnly(101, false);
    rightContextOnly[35] = true; // first window's right context, second window's core
    std::vector<bool> single(101, false);
    single[70] = true;
    const std::vector<Case> cases{
        {"true only in the first window's right context", rightContextOnly, 1, 32, 64},
        {"one true entry inside the third core", single, 1, 64, 96},
        {"a mask that ends with the first core", std::vector<bool>(32, true), 1, 0, 32},
        {"a mask that ends inside the second core", std::vector<bool>(40, true), 2, 0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [probabilities, frameCount] = diarizer.processComplete(audio, c.mask);
        ASSERT_EQ(frameCount, 101);
        EXPECT_EQ(diarizer.lastProfile().chunkCount, c.chunkCount);
        EXPECT_EQ(diarizer.lastProfile().skippedChunks, 4 - c.chunkCount);
        EXPECT_TRUE(allZero(probabilities, 0, static_cast<std::size_t>(c.from) * 8));
        EXPECT_TRUE(allZero(probabilities, static_cast<std::size_t>(c.to) * 8));
        EXPECT_FALSE(allZero(probabilities, static_cast<std::size_t>(c.from) * 8, static_cast<std::size_t>(c.to) * 8));
    }
    // The first window sees the same fresh state whether or not later ones
    // are skipped.
    const auto [first, firstFrames] = diarizer.processComplete(audio, std::vector<bool>(32, true));
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 32 * 8, all.begin()));
}

TEST_F(Nemotron3DiarizerTest, OneSecondWithTheOfflineGeometryKeepsOnlyTheClipsFrames) {
    Nemotron3Diarizer diarizer = make(Nemotron3Config::offline());
    const auto [probabilities, frameCount] = diarizer.processComplete(tone(16000));
    // The one window's 13 encoder frames give 104 rows; the clip has 101.
    EXPECT_EQ(frameCount, 101);
    EXPECT_EQ(probabilities.size(), 101u * 8u);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);
    EXPECT_GT(diarizer.lastProfile().totalSeconds, 0.0);
}

TEST_F(Nemotron3DiarizerTest, StreamingHandsOutWindowsAsTheAudioAllows) {
    const Nemotron3Config config = smallConfig(false);
    Nemotron3Diarizer diarizer = make(config);
    diarizer.appendAudio(tone(1000));
    EXPECT_TRUE(diarizer.processBufferedAudio().empty());

    diarizer.appendAudio(tone(15000));
    int frames = 0;
    for (const auto& result : diarizer.processBufferedAudio()) frames += result.frameCount;
    const std::vector<Nemotron3ChunkResult> rest = diarizer.finishStream();
    for (const auto& result : rest) frames += result.frameCount;
    EXPECT_FALSE(rest.empty());
    EXPECT_EQ(frames, 101);
    EXPECT_EQ(diarizer.streamedFrameCount(), 101);

    const Nemotron3StreamingState finished = diarizer.state();
    EXPECT_TRUE(diarizer.finishStream().empty());
    EXPECT_TRUE(diarizer.processBufferedAudio().empty());
    EXPECT_EQ(diarizer.state(), finished);
    EXPECT_EQ(diarizer.streamedFrameCount(), 101);
    try {
        diarizer.appendAudio(tone(10));
        FAIL() << "audio accepted after the end of the stream";
    } catch (const Nemotron3Error& error) {
        EXPECT_EQ(error.kind(), Nemotron3Error::Kind::invalidState);
    }

    diarizer.reset();
    diarizer.appendAudio(tone(16000));
    EXPECT_FALSE(diarizer.finishStream().empty());
    EXPECT_EQ(diarizer.streamedFrameCount(), 101);
}

TEST_F(Nemotron3DiarizerTest, WindowsFinishedBeforeAFailureAreHandedOutNext) {
    const Nemotron3Config config = smallConfig(false);
    // The network fails for a window that does not start silent: the third
    // one, whose core starts at mel frame 64, sample 10240.
    writeModelFolder(config, tmp.path(), true);
    Nemotron3Diarizer diarizer(config, Nemotron3Models::load(config, tmp.path(), MLComputeUnits::cpuOnly));
    std::vector<float> audio(32000, 0.0f);
    const std::vector<float> loud = tone(1200);
    std::copy(loud.begin(), loud.end(), audio.begin() + 10240 - 600);
    diarizer.appendAudio(audio);
    EXPECT_ANY_THROW(diarizer.processBufferedAudio());
    EXPECT_EQ(diarizer.streamedFrameCount(), 64);

    // The two windows before the failure come first, then the windows after
    // the failing one.
    const std::vector<Nemotron3ChunkResult> next = diarizer.processBufferedAudio();
    ASSERT_GE(next.size(), 3u);
    EXPECT_EQ(next[0].frameCount, 32);
    EXPECT_EQ(next[1].frameCount, 32);
    int handedOut = 0;
    for (const auto& result : next) handedOut += result.frameCount;
    for (const auto& result : diarizer.finishStream()) handedOut += result.frameCount;
    EXPECT_EQ(handedOut, diarizer.streamedFrameCount());
}

TEST(Nemotron3DiarizerSegmentsTest, RunsAboveTheThresholdBecomeSegments) {
    const auto oneSpeaker = [](int frameCount, int from, int to, float inside) {
        std::vector<float> probabilities(static_cast<std::size_t>(frameCount) * 8, 0.1f);
        for (int f = from; f < to; ++f) probabilities[static_cast<std::size_t>(f) * 8 + 2] = inside;
        return probabilities;
    };
    const auto segmentsOf = [](const std::vector<float>& probabilities, int frameCount) {
        return Nemotron3Diarizer::segments(probabilities, frameCount, 8, 0.5f, 0.01f, 0.25f);
    };

    const auto twentyFive = segmentsOf(oneSpeaker(60, 10, 35, 0.9f), 60);
    ASSERT_EQ(twentyFive.size(), 1u);
    EXPECT_EQ(twentyFive[0].speakerIndex, 2);
    EXPECT_FLOAT_EQ(twentyFive[0].startSeconds, 0.10f);
    EXPECT_FLOAT_EQ(twentyFive[0].endSeconds, 0.35f);
    EXPECT_TRUE(segmentsOf(oneSpeaker(60, 10, 34, 0.9f), 60).empty());
    EXPECT_TRUE(segmentsOf(oneSpeaker(60, 0, 60, 0.5f), 60).empty());

    const auto open = segmentsOf(oneSpeaker(60, 20, 60, 0.9f), 60);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_FLOAT_EQ(open[0].endSeconds, 0.60f);

    // Equal starts keep speaker order.
    std::vector<float> two(40 * 8, 0.0f);
    for (int f = 5; f < 40; ++f)
        two[static_cast<std::size_t>(f) * 8 + 6] = two[static_cast<std::size_t>(f) * 8 + 1] = 1.0f;
    const auto both = segmentsOf(two, 40);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].speakerIndex, 1);
    EXPECT_EQ(both[1].speakerIndex, 6);
}

} // namespace
} // namespace korvane
