/*
 * Drives the sliding window manager from model loading to the final text, with scripted models
 * whose tokens follow from the level of the audio. The usual order is to load models, subscribe,
 * call startStreaming(), send buffers through streamAll() and then call finish() or cancel().
 * Token subscribers have to come before the first audio, as later ones are refused. The token
 * stream ends with a terminal revision or an error, so drain() can read it to its end. The
 * transcription stream stays open after finish(), so drainUntil() takes a known number of updates
 * from it.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/testing/LevelCodedFrontEnd.h"
#include "Korvane/Audio/AudioConverterError.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Streaming/SlidingWindowAsrManager.h"
#include "Korvane/Streaming/SlidingWindowTokenStreamError.h"
#include "Korvane/VocabularyBoosting/tests/ScriptedCtcBundle.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "StreamingTestModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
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

using korvane::testing::bufferOf;
using korvane::testing::numberVocabulary;
using korvane::testing::Speech;
using korvane::testing::speech;
using korvane::testing::streamAll;

// Starts a vocabulary entry that begins a new word; in the published tokens it appears as a
// leading space.
const std::string wordMark = "\xE2\x96\x81";

// Returns only once the stream has ended, so it must not be used on one that is still open. If the
// stream ended with an error, next() throws it from here and the values read so far are lost.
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
    // A stream that ends early gives fewer values than asked for, so callers check the size before
    // they index the result.
    while (values.size() < count)
        if (auto value = stream.next())
            values.push_back(std::move(*value));
        else
            break;
    return values;
}

// True only if reading the stream to its end throws a token stream error of this kind. A normal
// end gives false, and an error of another type passes through to the caller.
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
    // Gives a manager with models but not yet started, so that a test can still subscribe before
    // startStreaming(). The confidence is the one the scripted joint reports for every token that
    // is not blank.
    std::shared_ptr<SlidingWindowAsrManager> loaded(SlidingWindowAsrConfig config = SlidingWindowAsrConfig(),
                                                    float confidence = 0.9f) {
        // A frame of level 1 to 6 yields the token whose id is that level and moves on by one
        // frame. Any other level, silence included, yields blank, so the audio alone decides the
        // text.
        const auto script = [confidence](const LevelCodedFrame& heard) {
            if (heard.level >= 1 && heard.level <= 6) return ScriptedJointAnswer{heard.level, confidence, 1};
            return ScriptedJointAnswer{korvane::blankId(AsrModelVersion::v3), 1.0f, 1};
        };
        auto manager = SlidingWindowAsrManager::create(config);
        manager->loadModels(
            korvane::testing::writeLevelCodedSet(folder_.path(), AsrModelVersion::v3, numberVocabulary(), script));
        return manager;
    }

    // Holds the model bundles that loaded() writes. Each test has a fixture object of its own and
    // so starts with a new folder.
    platform::testing::TemporaryDirectory folder_;
};

TEST_F(SlidingWindowAsrManagerTest, StartChecksTheWindowAndTheModels) {
    SlidingWindowAsrConfig tooLong;
    tooLong.chunkSeconds = 11.0000625;
    try {
        // This manager has no models either, yet the expected error is the one about the window:
        // the configuration has to be checked before the models.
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
    // Audio counts from the first streamAudio() call, even though startStreaming() was never
    // called here. A subscriber that comes after it would have missed revisions and gets an ended
    // stream instead.
    const auto late = SlidingWindowAsrManager::create();
    late->streamAudio(bufferOf(std::vector<float>(160, 0.0f), 0, 160));
    EXPECT_TRUE(endsWith(late->tokenUpdates(), SlidingWindowTokenStreamError::Kind::unavailableJob));

    const auto manager = SlidingWindowAsrManager::create();
    {
        // Refusing the second subscriber must not disturb the first. The scope then destroys the
        // first stream, to show that its place is not given free again.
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
    // Without a window there is still one terminal revision, so a consumer can tell a finished
    // empty stream from one that broke off. Ordinals start at 1, and the empty window is {0, 0}.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].revision.isTerminal);
    EXPECT_EQ(updates[0].revision.ordinal, 1);
    EXPECT_EQ(updates[0].revision.stableTokenCount, 0);
    EXPECT_EQ(updates[0].revision.window, (SampleRange{0, 0}));
    EXPECT_TRUE(updates[0].tokens.empty());
    // A second finish() must return the same text again rather than fail or wait.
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
    // The first window has no audio to its left and spans 11 + 2 s, or 208000 samples. The
    // remaining audio is flushed as a window that reaches back 208000 samples from the end: 320000
    // - 208000 = 112000. The terminal revision repeats the range of the last window.
    EXPECT_EQ(windows, (std::vector<std::pair<SampleRange, bool>>{
                           {{0, 208000}, false}, {{112000, 320000}, false}, {{112000, 320000}, true}}));
    // The terminal revision decodes nothing and so does not count as a chunk.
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
    // 4.8 s and 0.96 s are 60 and 12 steps of 0.08 s, so window edges never fall inside a step.
    // The first window is complete after 4.8 + 0.96 = 5.76 s, which is 92160 samples.
    return SlidingWindowAsrConfig(4.8, 1.0, 0.96, 0.96, 10.0, 0.85, std::nullopt, std::nullopt);
}

TEST_F(SlidingWindowAsrManagerTest, FortySecondsEndToEnd) {
    const auto manager = loaded(wholeFrames());
    const auto tokens = manager->tokenUpdates();
    manager->startStreaming(korvane::AudioSource::system);
    const Speech said = speech(640000);
    streamAll(*manager, said.samples);
    EXPECT_EQ(manager->finish(), said.text);

    // Rebuilds the token list as a consumer would: cut it down to retainedTokenCount, then append
    // the tokens of the revision. With 5 tokens held, 3 retained and 4 new ones, 7 remain.
    // Ordinals rise by exactly one, so a gap would reveal a lost revision.
    std::vector<TokenTiming> held;
    std::int64_t lastOrdinal = 0;
    for (const SlidingWindowTokenUpdate& update : drain(tokens)) {
        EXPECT_EQ(update.revision.ordinal, ++lastOrdinal);
        held.resize(static_cast<std::size_t>(update.revision.retainedTokenCount));
        held.insert(held.end(), update.tokens.begin(), update.tokens.end());
    }
    std::string heldText;
    for (const TokenTiming& token : held) heldText += token.token;
    // The first token starts with a space of its own, which finish() leaves out of its text.
    EXPECT_EQ(heldText, " " + said.text);
    EXPECT_EQ(manager->failedWindowCount(), 0);
    // Each window decodes the open word of the one before again; its text
    // was taken back from the transcripts, so they spell the words once.
    EXPECT_EQ(manager->confirmedTranscript() + " " + manager->volatileTranscript(), said.text);
}

TEST_F(SlidingWindowAsrManagerTest, WindowsOfTheDefaultSchedule) {
    struct Case {
        std::int64_t samples;
        std::vector<SampleRange> windows;
    };
    // Chunks start every 176000 samples, and a window adds 32000 on each side: the second runs
    // from 176000 - 32000 to 352000 + 32000. The third ends exactly at 560000, yet its last 32000
    // samples were only right context, so the flush adds a window from 560000 - 208000 = 352000. A
    // stream of 80000 samples is shorter than that reach and starts at 0.
    for (const Case& c : std::vector<Case>{
             {80000, {{0, 80000}}},
             {560000, {{0, 208000}, {144000, 384000}, {320000, 560000}, {352000, 560000}}},
         }) {
        // Each case needs a new manager, because a manager accepts one token subscriber in its
        // lifetime.
        const auto manager = loaded();
        const auto tokens = manager->tokenUpdates();
        manager->startStreaming(korvane::AudioSource::microphone);
        streamAll(*manager, std::vector<float>(static_cast<std::size_t>(c.samples), 0.0f));
        manager->finish();
        std::vector<SampleRange> windows;
        // The terminal revision would add the last range a second time.
        for (const SlidingWindowTokenUpdate& update : drain(tokens))
            if (!update.revision.isTerminal) windows.push_back(update.revision.window);
        EXPECT_EQ(windows, c.windows) << c.samples;
    }
}

TEST_F(SlidingWindowAsrManagerTest, SilentWindowIsCountedButNotConfirmed) {
    const auto manager = loaded();
    const auto updates = manager->transcriptionUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    streamAll(*manager, std::vector<float>(80000, 0.0f));
    EXPECT_EQ(manager->finish(), "");
    const auto published = drainUntil(updates, 1);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].text, "");
    // A window without tokens has no confidences to draw on and reports 0.1.
    EXPECT_EQ(published[0].confidence, 0.1f);
    EXPECT_FALSE(published[0].isConfirmed);
    EXPECT_TRUE(published[0].tokenIds.empty());
    // Without a vocabulary session the field is absent, which differs from the empty list of a
    // session that heard no terms.
    EXPECT_FALSE(published[0].ctcDetectedTerms);
    EXPECT_EQ(manager->processedChunks(), 1);
}

TEST_F(SlidingWindowAsrManagerTest, ShortStreamIsNotConfirmedAndUnknownTokensStayOutOfTheText) {
    // A confidence of 0.99 is well above the threshold of 0.85, so only the short context can keep
    // the window from being confirmed.
    const auto manager = loaded(SlidingWindowAsrConfig(), 0.99f);
    const auto tokens = manager->tokenUpdates();
    const auto updates = manager->transcriptionUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    // The level is ten times the amplitude: 0.2, 0.6 and 0.3 become the ids 2, 6 and 3. Id 6 is
    // the unknown token, placed between two words to show that leaving it out does not disturb
    // them.
    std::vector<float> samples = korvane::testing::levelCodedRecording(128000, {{10, 0.2f}, {20, 0.6f}, {30, 0.3f}});
    streamAll(*manager, samples);
    EXPECT_EQ(manager->finish(), "two three");
    const auto published = drainUntil(updates, 1);
    ASSERT_EQ(published.size(), 1u);
    // 8 s received is below the 10 s of context a confirmation needs.
    EXPECT_FALSE(published[0].isConfirmed);
    EXPECT_EQ(published[0].tokenIds, (std::vector<std::int64_t>{2, 6, 3}));
    EXPECT_EQ(published[0].tokens(), (std::vector<std::string>{" two", " three"}));
    EXPECT_EQ(published[0].text, "two three");
    EXPECT_FLOAT_EQ(published[0].confidence, 0.99f);
    // The revision carries every token.
    const std::vector<SlidingWindowTokenUpdate> revisions = drain(tokens);
    ASSERT_EQ(revisions.size(), 2u);
    ASSERT_EQ(revisions[0].tokens.size(), 3u);
    EXPECT_EQ(revisions[0].tokens[1].tokenId, 6);
    // The terminal revision settles all three tokens, the unknown one included; a count taken from
    // the visible words would be 2.
    EXPECT_EQ(revisions[1].revision.stableTokenCount, 3);
}

TEST_F(SlidingWindowAsrManagerTest, ANewTranscriptionConsumerTakesOver) {
    const auto manager = loaded();
    const auto first = manager->transcriptionUpdates();
    const auto second = manager->transcriptionUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    streamAll(*manager, speech(80000).samples);
    manager->finish();
    EXPECT_EQ(drainUntil(second, 1).size(), 1u);
    // The first one is neither fed nor ended; cancelling ends only the
    // current one.
    std::stop_source stopped;
    // A plain next() would wait here for ever, as the replaced stream gets neither a value nor an
    // end. With a stop already requested it returns at once.
    stopped.request_stop();
    EXPECT_FALSE(first.next(stopped.get_token()));
    // finish() has left the second stream open, so the drain below can only return because of this
    // call.
    manager->cancel();
    EXPECT_TRUE(drain(second).empty());
}

TEST_F(SlidingWindowAsrManagerTest, CancelDropsLaterAudioAndSkipsTheFlush) {
    const auto manager = loaded();
    const auto tokens = manager->tokenUpdates();
    const auto updates = manager->transcriptionUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    // 14 s complete the first window, which needs 13 s, and leave a tail that only a flush would
    // decode.
    streamAll(*manager, speech(224000).samples);
    // Waits until the first window has been published; cancelling earlier could stop it before it
    // was decoded.
    const auto published = drainUntil(updates, 1);
    ASSERT_EQ(published.size(), 1u);
    manager->cancel();
    // Together with the 224000 samples sent before, these make 384000, just enough for a second
    // window. Had they been accepted, the chunk count below would be 2.
    streamAll(*manager, speech(160000).samples);
    // Cancelling ends the two streams differently: the transcription stream closes normally, while
    // the token stream throws, so its consumer does not take the tokens so far for a complete
    // result.
    EXPECT_TRUE(drain(updates).empty());
    try {
        drain(tokens);
        ADD_FAILURE() << "the token stream ended normally";
    } catch (const korvane::CancellationError&) {
    }
    // Only the first window's text: the tail was never flushed.
    EXPECT_EQ(manager->finish(), published[0].text);
    EXPECT_EQ(manager->processedChunks(), 1);
}

TEST_F(SlidingWindowAsrManagerTest, ResetStartsTheTranscriptOverFromSampleZero) {
    const auto manager = loaded(wholeFrames());
    const auto tokens = manager->tokenUpdates();
    const auto updates = manager->transcriptionUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    // Exactly one window, so that no audio of before is still queued.
    streamAll(*manager, speech(92160, 7).samples);
    // The reset must come after this window is done, or its text could still reach the transcript
    // that has just been cleared.
    ASSERT_EQ(drainUntil(updates, 1).size(), 1u);
    manager->reset();
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_EQ(manager->processedChunks(), 0);
    try {
        drain(tokens);
        ADD_FAILURE() << "the token stream ended normally";
    } catch (const korvane::CancellationError&) {
    }

    // The audio after the reset is windowed on its own.
    const Speech said = speech(60000);
    // No second startStreaming() is needed after a reset. 60000 samples are 3.75 s, too short for
    // a full window, so the text comes from the flush in finish().
    streamAll(*manager, said.samples);
    EXPECT_EQ(manager->finish(), said.text);
}

TEST_F(SlidingWindowAsrManagerTest, ABufferThatCannotBeConvertedLosesOnlyItsOwnAudio) {
    const auto manager = loaded();
    const auto tokens = manager->tokenUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    const Speech said = speech(80000);
    // The speech is cut in two around the bad buffer. The full text can only come out if the
    // second half follows the first directly, with no gap for the lost 0.1 s.
    const std::vector<float> before(said.samples.begin(), said.samples.begin() + 40000);
    const std::vector<float> after(said.samples.begin() + 40000, said.samples.end());
    streamAll(*manager, before);
    std::shared_ptr<PcmBuffer> unconvertible =
        PcmBuffer::make({platform::audio::CommonFormat::pcmInt16, 48000, 6, false}, 4800);
    unconvertible->setFrameLength(4800);
    manager->streamAudio(unconvertible);
    streamAll(*manager, after);
    EXPECT_EQ(manager->finish(), said.text);
    // The revisions can no longer vouch for all the audio, so the token stream fails with the
    // conversion error although finish() still returns a text.
    try {
        drain(tokens);
        ADD_FAILURE() << "the token stream ended normally";
    } catch (const korvane::AudioConverterError&) {
    }
    // The counter is about windows, not buffers: every window that was formed here was also
    // decoded.
    EXPECT_EQ(manager->failedWindowCount(), 0);
}

TEST_F(SlidingWindowAsrManagerTest, WhenEveryWindowFailsFinishThrowsTheLastError) {
    // A prediction network of one layer where the model version has two:
    // every decode is refused.
    using namespace korvane::testing;
    const auto load = [](const std::filesystem::path& bundle) {
        return std::make_shared<const platform::coreml::MLModel>(bundle);
    };
    // The set is put together by hand because loaded() writes bundles that fit the model version.
    // The other parts are usable, so decoding is the step that fails.
    CountingDecoder decoder;
    decoder.layers = 1;
    ScriptedJoint joint;
    joint.encoderHiddenSize = 1024;
    joint.frames = levelCodedFrameValues;
    joint.answer = [](std::int64_t, std::int64_t) { return ScriptedJointAnswer{1, 0.9f, 1}; };
    const std::filesystem::path encoder = LevelCodedEncoder{}.write(folder_.path());
    const std::filesystem::path preprocessor = LevelCodedPreprocessor{}.write(folder_.path());
    const std::filesystem::path decoderBundle = decoder.write(folder_.path());
    const std::filesystem::path jointBundle = joint.write(folder_.path());
    // Returns its findings as one string, so that the same comparison serves both the plain run
    // and the one with captured log lines.
    const auto run = [&] {
        const auto manager = SlidingWindowAsrManager::create();
        manager->loadModels(korvane::AsrModels(load(encoder), load(preprocessor), load(decoderBundle),
                                               load(jointBundle), nullptr, {}, {}, numberVocabulary(),
                                               AsrModelVersion::v3));
        const auto tokens = manager->tokenUpdates();
        manager->startStreaming(korvane::AudioSource::microphone);
        streamAll(*manager, speech(320000).samples);
        std::string outcome;
        try {
            // A normal return would hide that nothing was decoded, since an empty text also stands
            // for silence.
            manager->finish();
            outcome = "finished";
        } catch (const SlidingWindowAsrError& error) {
            outcome = error.kind() == SlidingWindowAsrError::Kind::modelProcessingFailed ? "model failure" : "other";
        }
        outcome +=
            " " + std::to_string(manager->failedWindowCount()) + "/" + std::to_string(manager->processedChunks());
        // The first failed window already ended the token stream with its
        // own error.
        try {
            drain(tokens);
        } catch (...) {
            outcome += " stream failed";
        }
        return outcome;
    };
    // 20 s give two windows. Both are counted as failed and none as processed, so the first
    // failure must not stop the session from trying the second.
    EXPECT_EQ(run(), "model failure 2/0 stream failed");

    const korvane::testing::LoggedRun logged = korvane::testing::runLogged(folder_.path(), run);
    // The plain run above has already checked the outcome, so only the log checks are skipped
    // here.
    if (!logged.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(logged.outcome, "model failure 2/0 stream failed");
    const std::vector<std::string> lines = logged.of("SlidingWindowASR");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                // Compares just the start of the line, because the failure number
                                // and the error text after it vary.
                                return line.rfind("Model processing error (window failure #", 0) == 0;
                            }),
              2);
    EXPECT_TRUE(logged.logged(
        "SlidingWindowASR",
        "All 2 window(s) failed to process; throwing last error instead of returning an empty transcript"));
    EXPECT_TRUE(logged.logged("SlidingWindowASR", "Recovering from model processing error - resetting decoder state"));
}

TEST_F(SlidingWindowAsrManagerTest, ASessionThatChangesNothingReportsNoTermsHeard) {
    platform::testing::TemporaryDirectory ctcFolder;
    const Speech said = speech(80000);
    const auto run = [&] {
        const auto manager = loaded();
        // Only the term from this vocabulary could be reported, and the number words in the speech
        // are not near it.
        manager->configureVocabularyBoosting(korvane::testing::kubernetesVocabulary(),
                                             korvane::testing::writeSpellingCtcModels(ctcFolder.path()), std::nullopt,
                                             {});
        const auto updates = manager->transcriptionUpdates();
        manager->startStreaming(korvane::AudioSource::microphone);
        streamAll(*manager, said.samples);
        std::string outcome = manager->finish();
        const auto published = drainUntil(updates, 1);
        if (published.size() != 1) return outcome + " | " + std::to_string(published.size()) + " updates";
        const SlidingWindowTranscriptionUpdate& update = published[0];
        outcome += " | " + update.text;
        // The detected terms are present but empty, which tells a consumer that the spotter ran
        // and heard nothing. Applied terms and replacements stay absent, as no text was changed.
        outcome +=
            " | detected " + (update.ctcDetectedTerms ? std::to_string(update.ctcDetectedTerms->size()) : "absent");
        outcome += update.ctcAppliedTerms ? " | applied present" : " | applied absent";
        outcome += update.ctcReplacements ? " | replacements present" : " | replacements absent";
        return outcome;
    };
    const std::string expected = said.text + " | " + said.text + " | detected 0 | applied absent | replacements absent";
    EXPECT_EQ(run(), expected);

    const korvane::testing::LoggedRun logged = korvane::testing::runLogged(folder_.path(), run);
    if (!logged.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(logged.outcome, expected);
    EXPECT_TRUE(logged.logged("SlidingWindowASR", "Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
}

TEST_F(SlidingWindowAsrManagerTest, AWordTheSpotterHearsAsATermIsReplaced) {
    // The recognizer hears only the loud block, as the near miss
    // "cubernetes", once: its token skips the frames the block still covers.
    TokenVocabulary vocabulary = numberVocabulary();
    vocabulary[7] = wordMark + "cubernetes";
    // Level 5 gives token 7 and moves on by four frames, so that one block does not yield the word
    // several times. All other audio is blank.
    const auto script = [](const LevelCodedFrame& heard) {
        if (heard.level == 5) return ScriptedJointAnswer{7, 0.5f, 4};
        return ScriptedJointAnswer{korvane::blankId(AsrModelVersion::v3), 1.0f, 1};
    };
    platform::testing::TemporaryDirectory ctcFolder;
    const korvane::CtcModels ctcModels = korvane::testing::writeSpellingCtcModels(ctcFolder.path());
    struct Case {
        std::int64_t samples;
        std::int64_t at;
        std::size_t windows;
    };
    // In a 20 s stream the term lies only in the second window, which
    // starts at 7 s: the spotter must get timings of that window's audio.
    for (const Case& c : std::vector<Case>{{80000, 20000, 1}, {320000, 240000, 2}}) {
        const auto manager = SlidingWindowAsrManager::create();
        manager->loadModels(
            korvane::testing::writeLevelCodedSet(folder_.path(), AsrModelVersion::v3, vocabulary, script));
        manager->configureVocabularyBoosting(korvane::testing::kubernetesVocabulary(), ctcModels, std::nullopt, {});
        const auto updates = manager->transcriptionUpdates();
        manager->startStreaming(korvane::AudioSource::microphone);
        streamAll(*manager, korvane::testing::spelledTerm(c.samples, c.at));
        // The final text keeps the replacement that the raw tokens lack.
        EXPECT_EQ(manager->finish(), "Kubernetes") << c.samples;
        const auto published = drainUntil(updates, c.windows);
        ASSERT_EQ(published.size(), c.windows);
        const SlidingWindowTranscriptionUpdate& last = published.back();
        EXPECT_EQ(last.text, "Kubernetes");
        // The tokens stay as the recognizer gave them; only the text is rescored. A consumer that
        // joins the tokens does not see the replacement.
        EXPECT_EQ(last.tokens(), (std::vector<std::string>{" cubernetes"}));
        EXPECT_EQ(last.ctcDetectedTerms, (std::vector<std::string>{"Kubernetes"}));
        EXPECT_EQ(last.ctcAppliedTerms, (std::vector<std::string>{"Kubernetes"}));
        ASSERT_TRUE(last.ctcReplacements);
        ASSERT_EQ(last.ctcReplacements->size(), 1u);
        EXPECT_EQ(last.ctcReplacements->front().originalWord, "cubernetes");
    }
}

TEST_F(SlidingWindowAsrManagerTest, AFailedVocabularySetupKeepsThePreviousSession) {
    platform::testing::TemporaryDirectory good;
    platform::testing::TemporaryDirectory broken;
    const auto manager = loaded();
    manager->configureVocabularyBoosting(korvane::testing::kubernetesVocabulary(),
                                         korvane::testing::writeSpellingCtcModels(good.path()), std::nullopt, {});
    // Kept to compare with the session after the failed call. A new session may take the place of
    // the old one only when it has been built completely.
    const auto configured = manager->vocabularyBoosting();
    ASSERT_TRUE(configured);
    // Without its tokenizer the rescorer cannot be built.
    korvane::CtcModels models = korvane::testing::writeSpellingCtcModels(broken.path());
    std::filesystem::remove(broken.path() / "tokenizer.json");
    EXPECT_ANY_THROW(
        manager->configureVocabularyBoosting(korvane::testing::kubernetesVocabulary(), models, std::nullopt, {}));
    EXPECT_EQ(manager->vocabularyBoosting(), configured);
}

TEST_F(SlidingWindowAsrManagerTest, ASecondStartKeepsTheRunningTask) {
    const auto manager = loaded();
    const auto tokens = manager->tokenUpdates();
    manager->startStreaming(korvane::AudioSource::microphone);
    manager->startStreaming(korvane::AudioSource::system);
    // The second start does not throw; the token subscriber learns of it by this error. No audio
    // has been sent yet, so it is the start itself that ends the stream.
    EXPECT_TRUE(endsWith(tokens, SlidingWindowTokenStreamError::Kind::unavailableJob));
    // The source is updated even though the task of the first start goes on running.
    EXPECT_EQ(manager->source(), korvane::AudioSource::system);
    // One consumer takes every buffer: the words come out once, in order.
    const Speech said = speech(80000);
    streamAll(*manager, said.samples);
    EXPECT_EQ(manager->finish(), said.text);
}

// The model hub on 127.0.0.1 through the real hub client, with the models
// folder in a temporary application-support folder.
class SlidingWindowAsrManagerLoadingTest : public SlidingWindowAsrManagerTest {
protected:
    // Points the data folder into the temporary one, so that models already on the machine are
    // neither found nor changed.
    void SetUp() override { settings.environment.set("XDG_DATA_HOME", (folder_.path() / "data").string()); }

    // Has to be declared before settings, which is built from it: members are initialized in the
    // order of their declaration.
    platform::testing::LoopbackHub hub;
    korvane::testing::HubSettings settings{hub};
};

TEST_F(SlidingWindowAsrManagerLoadingTest, AFolderInPlaceIsLoadedWithoutTheHub) {
    using namespace korvane::testing;
    const std::filesystem::path folder =
        folder_.path() / "Models" / std::filesystem::path(korvane::folderName(AsrModelVersion::v3));
    writeLevelCodedParakeetFolder(folder);

    const auto manager = SlidingWindowAsrManager::create();
    manager->loadModels(folder);
    // Checked right after loading, as a single request would mean that the complete folder was not
    // accepted as it is.
    EXPECT_TRUE(hub.requests().empty());
    manager->startStreaming(korvane::AudioSource::microphone);
    const Speech said = speech(80000);
    streamAll(*manager, said.samples);
    EXPECT_EQ(manager->finish(), said.text);
}

TEST_F(SlidingWindowAsrManagerLoadingTest, AFailedDownloadLeavesTheManagerUnloaded) {
    const auto manager = SlidingWindowAsrManager::create();
    // The folder does not exist, so loading turns to the hub, and the test has put no files there.
    EXPECT_ANY_THROW(manager->loadModels(folder_.path() / "Models" / "parakeet-tdt-0.6b-v3"));
    EXPECT_FALSE(hub.requests().empty());
    // After the failure the manager must behave as if loadModels() had never been called, with no
    // partly loaded set left behind.
    try {
        manager->startStreaming(korvane::AudioSource::microphone);
        ADD_FAILURE() << "started without models";
    } catch (const korvane::ASRError& error) {
        EXPECT_EQ(error.kind(), korvane::ASRError::Kind::notInitialized);
    }
}

} // namespace
