// Streaming sessions and their factories on fixture packs whose flow-LM and
// stateful pipeline script the end of speech by cache position.

#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSession.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestModels.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pockettts::testing;
using Synth = PocketTtsSynthesizer;
using Frame = Synth::AudioFrame;

// Runs whole synthesis sessions on scripted models, from queued texts to audio frames. The store()
// helper installs a fixture pack straight into the cache folder and loads it, and the session
// factories turn that store and a voice into a session. A session takes texts through enqueue(),
// ends its input with finish() and hands out frames from its own generation loop, whose failures
// arrive as the end of the frames. The pack's eosByPosition decides at which cache position speech
// ends, so frame counts follow from the voice's length and the text's tokens.
class PocketTtsSessionTest : public ::testing::Test {
protected:
    platform::testing::LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;

    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        ModelHub::setOfflineMode(false);
    }
    void TearDown() override { PlatformSupport::setHasIOS18Runtime({}); }

    // Installs before loading, so that the store finds a complete cache. Tests that need a second
    // pack for the same language delete Models first; stores loaded earlier go on working, since
    // they hold their models in memory.
    std::shared_ptr<PocketTtsModelStore> store(FixturePack pack,
                                               PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                                               PocketTtsLanguage language = PocketTtsLanguage::english) {
        pack.install(root.path(), PocketTtsLanguages::repoSubdirectory(language));
        auto store = std::make_shared<PocketTtsModelStore>(language, root.path(), PocketTtsPrecision::fp16, placement,
                                                           PocketTtsComputeUnits::defaultUnits());
        store->loadIfNeeded();
        return store;
    }
    // Tokens of a text as the sessions condition it.
    static std::int64_t conditionedTokens(const std::shared_ptr<PocketTtsModelStore>& store, std::string_view text) {
        return static_cast<std::int64_t>(
            store->constants()->tokenizer->encode(Synth::normalizeText(text, false, store->language()).text).size());
    }
    CollectedFrames speak(const std::shared_ptr<PocketTtsSession>& session, const std::vector<std::string>& texts) {
        for (const auto& text : texts) session->enqueue(text);
        // The input has to be closed before collecting. With it open, the session would wait for
        // more text and collect() would not come to an end.
        session->finish();
        return collect(session->frames());
    }
};

TEST_F(PocketTtsSessionTest, TextsAreSpokenInOrderWithTheirOwnIndices) {
    // The end of speech is signalled from the first position on, which gives five frames for each
    // of these short texts.
    auto store = this->store(FixturePack{.eosByPosition = {0.0f}});
    auto session = Synth::makeSession({store}, store->voiceData("alba"), 0.5f, 7, PocketTtsLanguage::english);
    // A blank text is skipped and does not count.
    auto collected = speak(session, {"  \n ", "Hi.", "Yes."});
    ASSERT_FALSE(collected.error) << *collected.error;
    ASSERT_EQ(collected.frames.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        const Frame& frame = collected.frames[i];
        // Frame 7, for example, belongs to utterance 7 / 5 = 1 and is frame 7 % 5 = 2 within it.
        EXPECT_EQ(frame.utteranceIndex, static_cast<std::int64_t>(i / 5));
        EXPECT_EQ(frame.frameIndex, static_cast<std::int64_t>(i % 5));
        EXPECT_EQ(frame.chunkIndex, 0);
        EXPECT_EQ(frame.chunkCount, 1);
        // The Mimi state runs on across texts: the decoder counts frames.
        EXPECT_EQ(frame.samples.at(0), static_cast<float>(i));
    }
}

TEST_F(PocketTtsSessionTest, TheEndOfSpeechIsFollowedByItsTail) {
    const std::string text = "the quick brown fox jumps.";
    // This first store supplies the tokenizer needed to work out the position, which must be known
    // before the real pack can be written.
    auto probe = this->store(FixturePack{});
    // The voice snapshot fills 2 positions and the text follows, so this is the position of the
    // first generation step.
    const std::int64_t start = 2 + conditionedTokens(probe, text);
    fs::remove_all(root.path() / "Models");
    auto store = this->store(FixturePack{.eosByPosition = eosAt(start + 10)});
    auto session = Synth::makeSession({store}, store->voiceData("alba"), std::nullopt, 1, PocketTtsLanguage::english);
    auto collected = speak(session, {text});
    ASSERT_FALSE(collected.error) << *collected.error;
    // The end is signalled at step 10, counted from zero. Frames 0 to 12 come out, so generation
    // goes on for a short tail instead of cutting the sound at the signal.
    ASSERT_EQ(collected.frames.size(), 13u);
    EXPECT_EQ(collected.frames.back().frameIndex, 12);

    // Without an end of speech the text's estimate ends the chunk quietly.
    auto quiet = Synth::makeSession({probe}, snapshotVoice(0), std::nullopt, 1, PocketTtsLanguage::english);
    collected = speak(quiet, {"Hi."});
    EXPECT_FALSE(collected.error);
    EXPECT_EQ(collected.frames.size(), 37u);
}

TEST_F(PocketTtsSessionTest, AFullCacheAfterConditioningEndsTheFramesWithAnError) {
    auto store = this->store(FixturePack{});
    const std::int64_t tokens = conditionedTokens(store, "Hello.");
    // The snapshot ends exactly as many positions before 512 as the text has tokens. Conditioning
    // therefore fits, but no position is left for even one generated frame.
    auto session = Synth::makeSession({store}, snapshotVoice(512 - tokens), std::nullopt, 1, PocketTtsLanguage::english);
    auto collected = speak(session, {"Hello."});
    EXPECT_TRUE(collected.frames.empty());
    // Making the session succeeds; the failure shows up at the end of the frames, after none has
    // been delivered.
    EXPECT_EQ(collected.error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the "
                               "text: conditioning ended at position 512, capacity 512");
}

TEST_F(PocketTtsSessionTest, CancellingEndsTheFramesNormally) {
    auto store = this->store(FixturePack{});
    auto session = Synth::makeSession({store}, store->voiceData("alba"), std::nullopt, 1, PocketTtsLanguage::english);
    session->enqueue("the quick brown fox jumps over a lazy dog. A dog reads tokens aloud for everyone.");
    const auto frames = session->frames();
    // Waiting for one frame makes sure that generation is under way when it is cancelled.
    ASSERT_TRUE(frames.next().has_value());
    session->cancel();
    std::size_t more = 0;
    EXPECT_NO_THROW({
        while (frames.next()) ++more;
    });
    // Some frames may already be finished or in progress at the moment of cancelling, so the test
    // sets a bound and does not ask for zero.
    EXPECT_LT(more, 60u);
    // Text queued after a cancel must be dropped without an exception.
    session->enqueue("ignored");
}

TEST_F(PocketTtsSessionTest, DroppingTheSessionLosesNoAudio) {
    const std::vector<std::string> texts(8, "Hi."); // 37 frames each, no end of speech
    // The two placements generate through different pipelines, so both have to show that queued
    // work outlives the caller's handle.
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
        fs::remove_all(root.path() / "Models");
        auto store = this->store(FixturePack{}, placement);
        auto session =
            placement == PocketTtsModelPlacement::gpu
                ? Synth::makeSession({store}, store->voiceData("alba"), std::nullopt, 1, PocketTtsLanguage::english)
                : Synth::makeStateSession({store}, PocketTtsVoiceData{}, std::nullopt, 1, PocketTtsLanguage::english,
                                          512);
        for (const auto& text : texts) session->enqueue(text);
        session->finish();
        // Moving the session gives away the test's reference, so from then on the frames alone
        // have to keep the remaining work alive.
        const auto dropped = readAfterDropping(std::move(session));
        EXPECT_FALSE(dropped.rest.error) << *dropped.rest.error;
        // One frame is read before the session is dropped, which leaves 8 * 37 - 1 = 295 to
        // follow.
        EXPECT_EQ(dropped.rest.frames.size() + 1, 8u * 37u);
        EXPECT_TRUE(dropped.released);
    }
}

TEST_F(PocketTtsSessionTest, ConsumersLeavingTheFramesStopGeneration) {
    auto store = this->store(FixturePack{});
    auto session = Synth::makeSession({store}, store->voiceData("alba"), std::nullopt, 1, PocketTtsLanguage::english);
    // Input left open: only the consumers' leaving can end the loop.
    for (int i = 0; i < 40; ++i) session->enqueue("Hi.");
    {
        const auto frames = session->frames();
        const auto copy = frames;
        // Reading through the copy shows that copies share one stream. Generation may stop only
        // when the last of them is gone, which happens at the closing brace.
        ASSERT_TRUE(copy.next().has_value());
    }
    // The frames have ended for good, and the loop with them.
    EXPECT_FALSE(session->frames().next().has_value());
    std::weak_ptr<PocketTtsSession> watched = session;
    session.reset();
    // A generation loop still waiting for input would hold on to the session, and the weak pointer
    // would not expire.
    EXPECT_TRUE(releasedInTime(watched));
}

TEST_F(PocketTtsSessionTest, StateModeChunksStartFromTheVoiceSnapshotEachTime) {
    auto probe = this->store(FixturePack{});
    const std::int64_t tokens = conditionedTokens(probe, "Hi.");
    fs::remove_all(root.path() / "Models");
    // The end of speech is set right after the text's tokens, counted from position 0. If the
    // second text went on from where the first had stopped, it would miss that position and give a
    // different number of frames.
    auto store = this->store(FixturePack{.eosByPosition = eosAt(tokens)}, PocketTtsModelPlacement::aneState);
    // A voice without prompt or snapshot starts every chunk at position 0,
    // so each text meets the end of speech at once.
    auto session = Synth::makeStateSession({store}, PocketTtsVoiceData{}, std::nullopt, 3, PocketTtsLanguage::english,
                                           512);
    EXPECT_TRUE(session->isStateMode());
    auto collected = speak(session, {"Hi.", "Hi."});
    ASSERT_FALSE(collected.error) << *collected.error;
    ASSERT_EQ(collected.frames.size(), 10u);
    EXPECT_EQ(collected.frames[5].utteranceIndex, 1);
    EXPECT_EQ(collected.frames[5].frameIndex, 0);

    auto gated = Synth::makeStateSession({store}, PocketTtsVoiceData{}, std::nullopt, 3, PocketTtsLanguage::english, 512);
    // The session was made while the system still counted as able. The gate is checked again when
    // generation starts, so the refusal arrives through the frames and not from the factory.
    PlatformSupport::setHasIOS18Runtime([] { return false; });
    collected = speak(gated, {"Hi."});
    EXPECT_TRUE(collected.frames.empty());
    EXPECT_EQ(collected.error, "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
}

TEST_F(PocketTtsSessionTest, SessionsPrefillTheVoiceOnceAndBudgetWhatRemains) {
    auto store = this->store(FixturePack{.bosBeforeVoice = false});
    // A snapshot voice runs no model: its position is the snapshot's.
    auto shipped = Synth::makeSession({store}, store->voiceData("alba"), std::nullopt, 1, PocketTtsLanguage::english);
    EXPECT_EQ(shipped->voiceCachePosition(), 2);
    // One position is kept free for generation: 512 - 2 - 1 = 509. The same sum gives 511 for an
    // empty voice and 385 for one that ends at 126.
    EXPECT_EQ(shipped->maxTokensPerChunk(), 509);
    // No temperature was passed, so this is the default for English; a given value is used as it
    // is.
    EXPECT_EQ(shipped->temperature(), 0.3f);

    auto capture = platform::log::testing::captureJournal(
        [&] { Synth::makeSession({store}, PocketTtsVoiceData{}, 0.5f, 1, PocketTtsLanguage::english); });
    if (capture) {
        auto messages = journalMessages(*capture, "PocketTtsSynthesizer");
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Session voice prefill at position 0"), messages.end());
    }
    auto empty = Synth::makeSession({store}, PocketTtsVoiceData{}, 0.5f, 1, PocketTtsLanguage::english);
    EXPECT_EQ(empty->maxTokensPerChunk(), 511);
    EXPECT_EQ(empty->temperature(), 0.5f);

    PocketTtsVoiceData cloned;
    cloned.promptLength = 125;
    // A prompt is a flat array with 1024 floats for each of its 125 rows.
    cloned.audioPrompt.assign(125 * 1024, 0.25f);
    // The pack was written without the begin-of-voice vector. A voice that has only a prompt
    // cannot do without it, so the factory throws before there is a session.
    EXPECT_EQ(failureText([&] { Synth::makeSession({store}, cloned, std::nullopt, 1, PocketTtsLanguage::english); }),
              "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download "
              "the language pack to get constants_bin/bos_before_voice.bin");
    // 512 - 511 - 1 leaves a budget of 0 tokens, so the voice is refused at once and not at the
    // first text.
    EXPECT_EQ(failureText([&] { Synth::makeSession({store}, snapshotVoice(511), std::nullopt, 1, PocketTtsLanguage::english); }),
              "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little "
              "room for generation");

    // A voice that carries its snapshot and its prompt is conditioned by the
    // snapshot alone, as the one-shot road does: no begin-of-voice vector
    // is needed and no prompt row is run on top.
    PocketTtsVoiceData both = store->voiceData("alba");
    both.promptLength = cloned.promptLength;
    both.audioPrompt = cloned.audioPrompt;
    EXPECT_EQ(Synth::makeSession({store}, both, std::nullopt, 1, PocketTtsLanguage::english)->voiceCachePosition(), 2);

    fs::remove_all(root.path() / "Models");
    auto withVector = this->store(FixturePack{});
    auto prompted = Synth::makeSession({withVector}, cloned, std::nullopt, 1, PocketTtsLanguage::english);
    // The begin-of-voice vector takes one position and the prompt 125.
    EXPECT_EQ(prompted->voiceCachePosition(), 126);
    EXPECT_EQ(prompted->maxTokensPerChunk(), 385);
    both = withVector->voiceData("alba");
    both.promptLength = cloned.promptLength;
    both.audioPrompt = cloned.audioPrompt;
    auto snapshotFirst = Synth::makeSession({withVector}, both, std::nullopt, 1, PocketTtsLanguage::english);
    // The vector is available this time, so the prompt could have been run; position 2 shows that
    // the snapshot still takes precedence.
    EXPECT_EQ(snapshotFirst->voiceCachePosition(), 2);
    EXPECT_EQ(snapshotFirst->maxTokensPerChunk(), 509);
}

TEST_F(PocketTtsSessionTest, EqualSeedsDrawEqualNoiseAndMissingSeedsDiffer) {
    auto store = this->store(FixturePack{.eosByPosition = {0.0f}});
    auto framesOf = [&](std::optional<std::uint64_t> seed) {
        // A new session is built on every call, so equal frames can come from the seed alone and
        // not from a generator carried over.
        return speak(Synth::makeSession({store}, store->voiceData("alba"), 0.7f, seed, PocketTtsLanguage::english),
                     {"Hi."})
            .frames;
    };
    const auto first = framesOf(42);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(framesOf(42), first);
    // Without a seed, two sessions must not end up sharing the same noise.
    EXPECT_NE(framesOf(std::nullopt), framesOf(std::nullopt));
}

TEST_F(PocketTtsSessionTest, StateSessionsNeedTheirStoreAndRoomForText) {
    // An empty context has no store, and the factory reports that before it looks at the voice or
    // the capacity.
    EXPECT_EQ(failureText([] {
                  Synth::makeStateSession({}, PocketTtsVoiceData{}, std::nullopt, 1, PocketTtsLanguage::english, 512);
              }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    // A store loaded for the GPU has no stateful models, so it cannot serve this kind of session
    // even though it is fully loaded.
    auto gpu = this->store(FixturePack{});
    EXPECT_EQ(failureText([&] {
                  Synth::makeStateSession({gpu}, PocketTtsVoiceData{}, std::nullopt, 1, PocketTtsLanguage::english, 512);
              }),
              "Model PocketTTS state models not loaded not found");

    fs::remove_all(root.path() / "Models");
    auto english = this->store(FixturePack{}, PocketTtsModelPlacement::aneState);
    EXPECT_EQ(Synth::makeStateSession({english}, PocketTtsVoiceData{}, std::nullopt, 1, PocketTtsLanguage::english, 512)
                  ->temperature(),
              0.3f);
    // The German pack goes into a folder of its own, so the English one can stay. The two differ
    // in their default temperature, 0.3 against 0.7.
    auto german = this->store(FixturePack{}, PocketTtsModelPlacement::aneState, PocketTtsLanguage::german);
    EXPECT_EQ(Synth::makeStateSession({german}, PocketTtsVoiceData{}, std::nullopt, 1, PocketTtsLanguage::german, 512)
                  ->temperature(),
              0.7f);
    // The room left after the voice is checked here just as for the other kind of session, with
    // the capacity passed in as an argument.
    EXPECT_EQ(failureText([&] {
                  Synth::makeStateSession({english}, snapshotVoice(511), std::nullopt, 1, PocketTtsLanguage::english,
                                          512);
              }),
              "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little "
              "room for generation");
}

TEST(PocketTtsStreamTest, AConsumerThatStopsEarlyStopsTheProducer) {
    std::atomic<bool> stopped = false;
    std::atomic<int> produced = 0;
    {
        // The producer loops until it is asked to stop, so makeStream() has to run it apart from
        // the caller; otherwise the read below would not be reached.
        auto stream = Synth::makeStream([&](Synth::FrameStream::Continuation continuation, std::stop_token stop) {
            while (!stop.stop_requested()) {
                continuation.yield({std::vector<float>(4, 1.0f), produced++, 0, 1, std::nullopt});
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stopped = true;
            continuation.finish();
        });
        ASSERT_TRUE(stream.next().has_value());
    }
    // The stream is gone after the block above, and its end must request the stop. The producer
    // notices on its next turn, so the test polls for up to 2000 short waits instead of expecting
    // it at once.
    for (int wait = 0; wait < 2000 && !stopped; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(stopped);

    // An exception thrown by the producer takes the place of finish(): the frame already yielded
    // is still delivered, and the error follows it.
    auto failing = Synth::makeStream([](Synth::FrameStream::Continuation continuation, std::stop_token) {
        continuation.yield({{}, 0, 0, 1, std::nullopt});
        throw PocketTTSError::processingFailed("late");
    });
    auto collected = collect(failing);
    EXPECT_EQ(collected.frames.size(), 1u);
    EXPECT_EQ(collected.error, "Processing failed: late");
}

} // namespace
} // namespace korvane
