// The streaming session over the scripted fused bundle: whose "is_eos" is a
// table by cache position, and whose audio carries the latent, the phase
// and the Mimi counters (see SmallStateBundle).

#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallSession.h"
#include "PocketTtsSmallEngineFixture.h"

#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace korvane {
namespace {

using pockettts::testing::collect;
using pockettts::testing::CollectedFrames;
using pockettts::testing::readAfterDropping;
using pockettts::testing::releasedInTime;
using pocketttssmall::testing::AudioSlots;
using Synth = PocketTtsSynthesizer;

// Eight words: past the short-text padding, so the tail is 1 + 2 frames.
const std::string sentence = "the quick brown fox jumps over a dog.";

class PocketTtsSmallSessionTest : public pocketttssmall::testing::SmallEngineTest {
protected:
    std::shared_ptr<PocketTtsSmallEngine> engine;

    // A started session with the voice "alba" (three positions) unless a
    // snapshot is given.
    std::shared_ptr<PocketTtsSmallSession> start(std::uint64_t seed = 7,
                                                 std::optional<PocketTtsSmallEngine::Fp16Snapshot> voice = std::nullopt,
                                                 PocketTtsSmallSession::TextNormalizer normalizer = {}) {
        engine = makeEngine();
        auto snapshot = voice ? *voice : engine->fp16Snapshot(constants->loadVoice("alba"));
        auto session = std::make_shared<PocketTtsSmallSession>(engine, constants, std::move(snapshot), std::nullopt,
                                                               seed, std::move(normalizer));
        session->start();
        return session;
    }
    CollectedFrames speak(const std::vector<std::string>& texts, std::uint64_t seed = 7) {
        auto session = start(seed);
        for (const auto& text : texts) session->enqueue(text);
        session->finish();
        return collect(session->frames());
    }
    // The cache position after the voice (three rows) and the text's tokens,
    // from the pack's own tokenizer.
    std::int64_t conditionedPosition(const std::string& text) {
        files.write(pack);
        constants = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(pack));
        const auto normalized = Synth::normalizeText(text, false, PocketTtsLanguage::english);
        return 3 + static_cast<std::int64_t>(constants->tokenizer->encode(normalized.text).size());
    }
    // A voice of zero caches filling `position` slots.
    static PocketTtsSmallEngine::Fp16Snapshot voiceAt(float position) {
        const std::vector<std::uint16_t> zeros(512 * 2 * 4, 0);
        return {{zeros, zeros}, {zeros, zeros}, position};
    }
    // Texts enough for thousands of frames, none ending early.
    static void enqueueMany(PocketTtsSmallSession& session) {
        for (int i = 0; i < 20; ++i) session.enqueue(sentence);
    }
    // An end-of-speech table that is `quiet` everywhere but at `loud`.
    static std::vector<float> eosTable(std::int64_t length, std::map<std::int64_t, float> loud, float quiet = -10) {
        std::vector<float> table(static_cast<std::size_t>(length), quiet);
        for (const auto& [position, value] : loud) table[static_cast<std::size_t>(position)] = value;
        return table;
    }
};

TEST_F(PocketTtsSmallSessionTest, BlankTextsSpeakNothingAndTakeNoUtteranceIndex) {
    auto session = start(7, std::nullopt, [](std::string_view text) {
        return text == "drop me" ? std::string("  ") : std::string(text);
    });
    for (const char* text : {"   \n", "read the text.", "drop me", "read aloud.", " "}) session->enqueue(text);
    session->finish();
    const auto result = collect(session->frames());
    ASSERT_FALSE(result.error) << *result.error;
    std::set<std::int64_t> utterances;
    for (const auto& frame : result.frames) utterances.insert(*frame.utteranceIndex);
    EXPECT_EQ(utterances, (std::set<std::int64_t>{0, 1}));
    // The last, blank text did not start an utterance: the Mimi state still
    // counts the frames of "read aloud.".
    std::int64_t lastText = 0;
    for (const auto& frame : result.frames) lastText += *frame.utteranceIndex == 1;
    EXPECT_EQ(engine->mimiFrame(), lastText);
}

TEST_F(PocketTtsSmallSessionTest, EqualSeedsDrawEqualNoise) {
    const auto first = speak({"read the text."}, 11);
    const auto second = speak({"read the text."}, 11);
    const auto other = speak({"read the text."}, 12);
    ASSERT_FALSE(first.frames.empty());
    EXPECT_EQ(first.frames, second.frames);
    EXPECT_NE(first.frames, other.frames);

    // The frames carry the noise the session's own draw gives.
    SeededRNG rng(11);
    const auto noise = PocketTtsSmallSession::noiseVector(rng, 4, std::sqrt(0.7f));
    const auto& bos = constants->bosEmbedding;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(first.frames[0].samples[AudioSlots::latent + i], bos[i] + noise[i]) << i;
}

TEST_F(PocketTtsSmallSessionTest, AnEndOfSpeechEmitsItsTailAndGeneratesOneFrameMore) {
    const std::int64_t position = conditionedPosition(sentence);
    bundle.eosByPosition = eosTable(600, {{position + 40, 0.0f}});
    const auto result = speak({sentence});
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_EQ(result.frames.size(), 43u);
    EXPECT_EQ(result.frames.back().frameIndex, 42);
    EXPECT_EQ(result.frames.back().chunkCount, 1);
    EXPECT_EQ(engine->mimiFrame(), 44);  // step 43 ran and was dropped
}

TEST_F(PocketTtsSmallSessionTest, ALogitAtTheThresholdOrTooEarlyEndsNothing) {
    const std::int64_t position = conditionedPosition(sentence);
    // Loud at steps 0 and 1 (before the minimum of 2), at the threshold at 2.
    bundle.eosByPosition = eosTable(600, {{position, 5.0f}, {position + 1, 5.0f}, {position + 2, -4.0f}});
    const auto result = speak({sentence});
    ASSERT_FALSE(result.error) << *result.error;
    // The chunk runs to its estimate: (8 words + 2) x 12.5 frames.
    EXPECT_EQ(result.frames.size(), 125u);
}

TEST_F(PocketTtsSmallSessionTest, OnlyTheFirstFrameOfAChunkFadesIn) {
    files.arch["fade_in"] = true;
    files.arch["fade_in_ms"] = 0.5;  // 12 samples of the 16
    const auto result = speak({"read the text."});
    ASSERT_GE(result.frames.size(), 2u);
    const auto& first = result.frames[0].samples;
    for (std::size_t j = 8; j < 12; ++j) EXPECT_EQ(first[j], static_cast<float>(j) / 12.0f) << j;
    for (std::size_t j = 12; j < 16; ++j) EXPECT_EQ(first[j], 1.0f) << j;
    for (std::size_t j = 8; j < 16; ++j) EXPECT_EQ(result.frames[1].samples[j], 1.0f) << j;
}

TEST_F(PocketTtsSmallSessionTest, AVoiceThatFillsTheCacheFailsTheFirstText) {
    auto full = start(7, voiceAt(511));
    full->enqueue("read the text.");
    full->finish();
    const auto result = collect(full->frames());
    EXPECT_TRUE(result.frames.empty());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, "
                             "leaving too little room for generation");
}

TEST_F(PocketTtsSmallSessionTest, RunningOutOfCacheBeforeTheTailIsAFailure) {
    // Loud from position 510 on: the speech ends, but its tail would pass
    // the cache's end.
    bundle.eosByPosition = eosTable(511, {{510, 0.0f}});
    auto session = start(7, voiceAt(480));
    session->enqueue("read the text.");
    session->finish();
    const auto result = collect(session->frames());
    ASSERT_TRUE(result.error);
    const std::string prefix = "Processing failed: PocketTTS generation exhausted the KV cache before completing the "
                               "text: conditioning ended at position ";
    ASSERT_EQ(result.error->rfind(prefix, 0), 0u) << *result.error;
    const std::int64_t position = std::stoll(result.error->substr(prefix.size()));
    EXPECT_EQ(result.error->substr(result.error->find(',')), ", capacity 512");
    // Every step the cache allowed was spoken: the tail never ended.
    EXPECT_EQ(static_cast<std::int64_t>(result.frames.size()), 512 - position);
}

TEST_F(PocketTtsSmallSessionTest, CancellingEndsTheFramesNormally) {
    // Twenty texts of 125 frames each, none ending early.
    auto session = start();
    enqueueMany(*session);
    auto frames = session->frames();
    ASSERT_TRUE(frames.next());
    session->cancel();
    auto rest = collect(frames);
    EXPECT_FALSE(rest.error);
    EXPECT_LT(rest.frames.size(), 2499u);
    session->enqueue("read aloud."); // ignored once the input is closed
}

TEST_F(PocketTtsSmallSessionTest, DroppingTheSessionLosesNoAudio) {
    auto session = start();
    for (int i = 0; i < 4; ++i) session->enqueue(sentence);
    session->finish();
    const auto dropped = readAfterDropping(std::move(session));
    EXPECT_FALSE(dropped.rest.error) << *dropped.rest.error;
    EXPECT_EQ(dropped.rest.frames.size() + 1, 4u * 125u);
    EXPECT_TRUE(dropped.released);
}

TEST_F(PocketTtsSmallSessionTest, ConsumersLeavingTheFramesStopGeneration) {
    // Input left open: only the consumers' leaving can end the loop.
    auto session = start();
    enqueueMany(*session);
    {
        const auto frames = session->frames();
        const auto copy = frames;
        ASSERT_TRUE(copy.next());
    }
    // The frames have ended for good, and the loop with them.
    EXPECT_FALSE(session->frames().next());
    std::weak_ptr<PocketTtsSmallSession> watched = session;
    session.reset();
    EXPECT_TRUE(releasedInTime(watched));
}

} // namespace
} // namespace korvane
