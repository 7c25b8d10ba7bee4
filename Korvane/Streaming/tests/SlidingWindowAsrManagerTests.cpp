#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/testing/LevelCodedFrontEnd.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Streaming/SlidingWindowAsrManager.h"
#include "Korvane/Streaming/SlidingWindowTokenStreamError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using korvane::AsrModelVersion;
using korvane::AsyncThrowingStream;
using korvane::SampleRange;
using korvane::SlidingWindowAsrConfig;
using korvane::SlidingWindowAsrError;
using korvane::SlidingWindowAsrManager;
using korvane::SlidingWindowTokenStreamError;
using korvane::SlidingWindowTokenUpdate;
using korvane::SlidingWindowTranscriptionUpdate;
using korvane::TokenTiming;
using korvane::TokenVocabulary;
using korvane::testing::LevelCodedFrame;
using korvane::testing::ScriptedJointAnswer;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;

namespace {

const std::string wordMark = "\xE2\x96\x81";
const std::vector<std::string> numberWords{"one", "two", "three", "four", "five"};

// Token n (1 to 5) is the word numberWords[n - 1] and sounds at level n.
TokenVocabulary numberVocabulary() {
    TokenVocabulary vocabulary;
    for (int id = 1; id <= 5; ++id) vocabulary[id] = wordMark + numberWords[static_cast<std::size_t>(id - 1)];
    return vocabulary;
}

// One word at level 1 to 5 (cycling) every `spacing` frames from frame 3,
// each followed by a soft block the model hears as silence.
struct Speech {
    std::vector<float> samples;
    std::string text;
};

Speech speech(std::int64_t totalSamples, std::int64_t spacing = 12) {
    std::vector<std::pair<std::int64_t, float>> blocks;
    Speech result;
    int word = 0;
    for (std::int64_t at = 3; (at + 2) * 1280 <= totalSamples; at += spacing, ++word) {
        const int level = word % 5 + 1;
        blocks.push_back({at, static_cast<float>(level) / 10.0f});
        blocks.push_back({at + 1, 0.04f});
        result.text += (result.text.empty() ? "" : " ") + numberWords[static_cast<std::size_t>(level - 1)];
    }
    result.samples = korvane::testing::levelCodedRecording(totalSamples, blocks);
    return result;
}

std::shared_ptr<const PcmBuffer> bufferOf(const std::vector<float>& samples, std::size_t begin, std::size_t end,
                                          double rate = 16000, std::uint32_t channels = 1) {
    const auto repeat = static_cast<std::size_t>(rate / 16000);
    auto buffer =
        PcmBuffer::make(AudioFormat::standard(rate, channels), static_cast<std::uint32_t>((end - begin) * repeat));
    std::uint32_t frame = 0;
    for (std::size_t i = begin; i < end; ++i)
        for (std::size_t r = 0; r < repeat; ++r, ++frame)
            for (std::uint32_t c = 0; c < channels; ++c) buffer->setSample(frame, c, samples[i]);
    buffer->setFrameLength(frame);
    return buffer;
}

// Hands the samples over in 0.1 s buffers.
void streamAll(SlidingWindowAsrManager& manager, const std::vector<float>& samples, double rate = 16000,
               std::uint32_t channels = 1) {
    for (std::size_t at = 0; at < samples.size(); at += 1600)
        manager.streamAudio(bufferOf(samples, at, std::min(at + 1600, samples.size()), rate, channels));
}

template <class T>
std::vector<T> drain(const AsyncThrowingStream<T>& stream) {
    std::vector<T> values;
    while (auto value = stream.next()) values.push_back(std::move(*value));
    return values;
}

// The first `count` values of a stream that stays open.
template <class T>
std::vector<T> drainUntil(const AsyncThrowingStream<T>& stream, std::size_t count) {
    std::vector<T> values;
    while (values.size() < count)
        if (auto value = stream.next())
            values.push_back(std::move(*value));
        else
            break;
    return values;
}

bool endsWith(const AsyncThrowingStream<SlidingWindowTokenUpdate>& stream, SlidingWindowTokenStreamError::Kind kind) {
    try {
        drain(stream);
    } catch (const SlidingWindowTokenStreamError& error) {
        return error.kind() == kind;
    }
    return false;
}

class SlidingWindowAsrManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<SlidingWindowAsrManager> loaded(SlidingWindowAsrConfig config = SlidingWindowAsrConfig()) {
        const auto script = [](const LevelCodedFrame& heard) {
            if (heard.level >= 1 && heard.level <= 5) return ScriptedJointAnswer{heard.level, 0.9f, 1};
            return ScriptedJointAnswer{korvane::blankId(AsrModelVersion::v3), 1.0f, 1};
        };
        auto manager = SlidingWindowAsrManager::create(config);
        manager->loadModels(
            korvane::testing::writeLevelCodedSet(folder_.path(), AsrModelVersion::v3, numberVocabulary(), script));
        return manager;
    }

    platform::testing::TemporaryDirectory folder_;
};

TEST_F(SlidingWindowAsrManagerTest, StartChecksTheWindowAndTheModels) {
    SlidingWindowAsrConfig tooLong;
    tooLong.chunkSeconds = 11.0000625;
    try {
        SlidingWindowAsrManager::create(tooLong)->startStreaming(korvane::AudioSource::system);
        ADD_FAILURE() << "a window of 240001 samples started";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    try {
        SlidingWindowAsrManager::create()->startStreaming(korvane::AudioSource::system);
        ADD_FAILURE() << "started without models";
    } catch (const korvane::ASRError& error) {
        EXPECT_EQ(error.kind(), korvane::ASRError::Kind::notInitialized);
    }
}

TEST_F(SlidingWindowAsrManagerTest, OneTokenSubscriberBeforeTheFirstAudio) {
    const auto late = SlidingWindowAsrManager::create();
    late->streamAudio(bufferOf(std::vector<float>(160, 0.0f), 0, 160));
    EXPECT_TRUE(endsWith(late->tokenUpdates(), SlidingWindowTokenStreamError::Kind::unavailableJob));

    const auto manager = SlidingWindowAsrManager::create();
    {
        const auto first = manager->tokenUpdates();
        EXPECT_TRUE(endsWith(manager->tokenUpdates(), SlidingWindowTokenStreamError::Kind::multipleSubscribers));
    }
    // Also once the first consumer has gone.
    EXPECT_TRUE(endsWith(manager->tokenUpdates(), SlidingWindowTokenStreamError::Kind::multipleSubscribers));
}

TEST_F(SlidingWindowAsrManagerTest, FinishWithoutAudio) {
    const auto manager = loaded();
    const auto tokens = manager->tokenUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    EXPECT_EQ(manager->finish(), "");
    const std::vector<SlidingWindowTokenUpdate> updates = drain(tokens);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].revision.isTerminal);
    EXPECT_EQ(updates[0].revision.ordinal, 1);
    EXPECT_EQ(updates[0].revision.stableTokenCount, 0);
    EXPECT_EQ(updates[0].revision.window, (SampleRange{0, 0}));
    EXPECT_TRUE(updates[0].tokens.empty());
    EXPECT_EQ(manager->finish(), "");
}

TEST_F(SlidingWindowAsrManagerTest, WindowsOfATwentySecondStream) {
    const auto manager = loaded();
    const auto tokens = manager->tokenUpdates();
    const auto updates = manager->transcriptionUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    // 48 kHz stereo buffers arrive as 16 kHz mono samples.
    streamAll(*manager, speech(320000).samples, 48000, 2);
    manager->finish();

    std::vector<std::pair<SampleRange, bool>> windows;
    for (const SlidingWindowTokenUpdate& update : drain(tokens))
        windows.push_back({update.revision.window, update.revision.isTerminal});
    EXPECT_EQ(windows, (std::vector<std::pair<SampleRange, bool>>{
                           {{0, 208000}, false}, {{112000, 320000}, false}, {{112000, 320000}, true}}));
    EXPECT_EQ(manager->processedChunks(), 2);
    // 13 s received: the first window is confirmed.
    const std::vector<SlidingWindowTranscriptionUpdate> published = drainUntil(updates, 2);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[0].isConfirmed);
    EXPECT_EQ(published[0].volatileTranscript, published[0].text);
}

// Windows on the encoder's frame grid decode the words they share alike, as
// a real model's windows agree on them.
SlidingWindowAsrConfig wholeFrames() {
    return SlidingWindowAsrConfig(4.8, 1.0, 0.96, 0.96, 10.0, 0.85, std::nullopt, std::nullopt);
}

TEST_F(SlidingWindowAsrManagerTest, FortySecondsEndToEnd) {
    const auto manager = loaded(wholeFrames());
    const auto tokens = manager->tokenUpdates();
    manager->startStreaming(korvane::AudioSource::system);
    const Speech said = speech(640000);
    streamAll(*manager, said.samples);
    EXPECT_EQ(manager->finish(), said.text);

    std::vector<TokenTiming> held;
    std::int64_t lastOrdinal = 0;
    for (const SlidingWindowTokenUpdate& update : drain(tokens)) {
        EXPECT_EQ(update.revision.ordinal, ++lastOrdinal);
        held.resize(static_cast<std::size_t>(update.revision.retainedTokenCount));
        held.insert(held.end(), update.tokens.begin(), update.tokens.end());
    }
    std::string heldText;
    for (const TokenTiming& token : held) heldText += token.token;
    EXPECT_EQ(heldText, " " + said.text);
    EXPECT_EQ(manager->failedWindowCount(), 0);
}

} // namespace
