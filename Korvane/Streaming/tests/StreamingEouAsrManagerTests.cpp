/*
 * Runs the streaming recognizer on small scripted models, so that the token for a given encoder
 * frame is known in advance. Audio is appended to a buffer, processBufferedAudio() decodes each
 * whole window and drops one shift from the front, and finish() pads what is left, returns the
 * text and clears the token history. Encoder and decoder state pass from window to window, so the
 * tests also check that a failed window changes none of it. Further tests cover the end of an
 * utterance, the optional fused decoder, and loading from a local model hub.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Streaming/StreamingAsrManager.h"
#include "Korvane/Streaming/StreamingEouAsrManager.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "StreamingTestModels.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/foundation/JsonReader.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::ASRError;
using korvane::StreamingChunkSize;
using korvane::StreamingEouAsrManager;
using korvane::testing::endOfUtterance;
using korvane::testing::EouModelFolder;
using korvane::testing::TokenScript;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::testing::TemporaryDirectory;

namespace {

// Frames are also samples here, since the buffer is 16 kHz mono and only channel 0 is filled. The
// default value gives silence, which is enough because the scripted models choose tokens by
// position.
std::unique_ptr<PcmBuffer> audio(std::size_t frames, float value = 0.0f) {
    auto buffer = PcmBuffer::make(AudioFormat::standard(16000, 1), static_cast<std::uint32_t>(frames));
    buffer->setFrameLength(static_cast<std::uint32_t>(frames));
    std::fill_n(buffer->floatChannelData(0), frames, value);
    return buffer;
}

// Encoder frames per window in these tests: one more than the valid ones,
// so that a decoded extra frame would show.
std::int64_t framesPerWindow(StreamingChunkSize size) {
    return korvane::validOutputLen(size) + 1;
}

// The stream frame of frame `frame` of window `window`.
std::int64_t streamFrame(StreamingChunkSize size, std::int64_t window, std::int64_t frame) {
    // The count includes the extra frame of each window: at ms160 window 100 starts at frame 300.
    // Reported timestamps count only valid frames, so the two numberings drift apart by one frame
    // per window.
    return window * framesPerWindow(size) + frame;
}

std::int64_t windowsSeen(const StreamingEouAsrManager& manager) {
    // The test encoder uses this length tensor as a counter that rises by one per window. It
    // reaches the expected number only if the manager feeds each window's output state into the
    // next.
    return static_cast<std::int64_t>(manager.encoderState().cacheLastChannelLen->value(0));
}

class StreamingEouAsrManagerTest : public ::testing::Test {
protected:
    // streamFrames limits how many encoder frames the joint model knows. The default of 400 covers
    // the longest run here, 125 windows of 3 frames, or 375.
    fs::path writeFolder(StreamingChunkSize size, TokenScript script, std::int64_t streamFrames = 400,
                         bool fused = false) {
        EouModelFolder spec;
        spec.encoder.chunkSize = size;
        spec.encoder.frames = framesPerWindow(size);
        spec.script = std::move(script);
        spec.streamFrames = streamFrames;
        spec.withFusedStep = fused;
        // The counter gives each call a folder of its own, so one test can keep several model sets
        // side by side.
        return spec.write(tmp.path() / ("models-" + std::to_string(folders++)));
    }

    // In the scripts, a key holds the stream frame and a number one higher than the ordinary
    // tokens given so far; the value is the token. An end of utterance does not raise that number.
    // An empty script therefore decodes to silence throughout.
    std::unique_ptr<StreamingEouAsrManager> loaded(StreamingChunkSize size, TokenScript script = {},
                                                   std::int64_t debounceMs = 1280, bool debugFeatures = false,
                                                   std::int64_t streamFrames = 400) {
        auto manager = std::make_unique<StreamingEouAsrManager>(std::nullopt, size, debounceMs, debugFeatures);
        manager->loadModels(writeFolder(size, std::move(script), streamFrames));
        return manager;
    }

    TemporaryDirectory tmp;
    int folders = 0;
};

TEST_F(StreamingEouAsrManagerTest, TheWindowLoopDecodesWholeWindowsAndKeepsTheOverlap) {
    struct Case {
        StreamingChunkSize size;
        std::size_t samples;
        std::int64_t windows;
        std::size_t left;
    };
    // 2559 samples are one short of a window and stay untouched. For ms320, 15200 allows two
    // windows: 15200 - 5120 = 10080 is just enough for the second, which leaves 4960. At ms1280
    // shift and window are equal, so nothing overlaps and nothing remains.
    for (const Case& c : std::vector<Case>{{StreamingChunkSize::ms160, 2559, 0, 2559},
                                           {StreamingChunkSize::ms160, 2560, 1, 1280},
                                           {StreamingChunkSize::ms320, 10080, 1, 4960},
                                           {StreamingChunkSize::ms320, 15200, 2, 4960},
                                           {StreamingChunkSize::ms1280, 40960, 2, 0}}) {
        auto manager = loaded(c.size);
        manager->appendAudio(*audio(c.samples));
        // Appending only stores the audio; no window is decoded until processBufferedAudio() is
        // called.
        EXPECT_EQ(manager->bufferedSampleCount(), c.samples);
        manager->processBufferedAudio();
        EXPECT_EQ(manager->processedChunks(), c.windows) << c.samples;
        EXPECT_EQ(manager->bufferedSampleCount(), c.left) << c.samples;
        // The total grows by the shift, not by the window length, or the overlap would be counted
        // twice.
        EXPECT_EQ(manager->totalSamplesProcessed(), c.windows * korvane::shiftSamples(c.size));
        // The encoder's new state tensors reach the next window.
        EXPECT_EQ(windowsSeen(*manager), c.windows);
    }
    // The name shows the real window duration, which for ms320 is 630 ms.
    EXPECT_EQ(StreamingEouAsrManager(std::nullopt, StreamingChunkSize::ms320).displayName(),
              "Parakeet EOU 120M (630ms)");
    EXPECT_EQ(StreamingEouAsrManager(std::nullopt, StreamingChunkSize::ms1280).displayName(),
              "Parakeet EOU 120M (1280ms)");
}

TEST_F(StreamingEouAsrManagerTest, FinishPadsTheRestIntoOneWindow) {
    // The last argument turns on the recording of mel features, without which there would be
    // nothing to compare with the expected window.
    auto manager = loaded(StreamingChunkSize::ms160, {}, 1280, true);
    manager->appendAudio(*audio(100, 0.5f));
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);

    // The window the encoder saw: the 100 samples and 2460 zeros.
    std::vector<float> window(2560, 0.0f);
    std::fill_n(window.begin(), 100, 0.5f);
    // Computed from a window padded by hand, so a match shows that the zeros follow the samples
    // and that nothing else reached the encoder.
    const std::vector<float> expected = korvane::AudioMelSpectrogram::makeStandard().computeFlat(window, 0.0f).mel;
    const fs::path dump = tmp.path() / "features.json";
    manager->saveDebugFeatures(dump);
    const auto json = platform::foundation::parseJson(platform::testing::readFile(dump));
    ASSERT_NE(json.find("count")->asUnsignedInteger(), nullptr);
    ASSERT_EQ(*json.find("count")->asUnsignedInteger(), expected.size());
    const auto& features = *json.find("mel_features")->asArray();
    ASSERT_EQ(features.size(), expected.size());
    // Equality is exact: the numbers in the JSON must carry enough digits to give back the same
    // float. The assertion stops at the first difference instead of reporting thousands.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(static_cast<float>(*features[i].asDouble()), expected[i]) << i;
    // The dump derives from the user's audio, so only the owner may read or write it.
    EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Nothing buffered: no window.
    EXPECT_EQ(manager->finish(), "");
    // The count stays at 1, as an empty buffer is not padded into a window of zeros.
    EXPECT_EQ(manager->processedChunks(), 1);
}

TEST_F(StreamingEouAsrManagerTest, FinishDecodesEveryWindowOfAudioNeverProcessed) {
    // 10 s at ms160: 124 windows of the loop, then the last 1280 samples
    // padded; a token in window 100 and one in the padded last window.
    const auto size = StreamingChunkSize::ms160;
    // The loop fits (160000 - 2560) / 1280 + 1 = 124 windows, numbered 0 to 123, so the padded one
    // is window 124. The second token is missed if finish() pads without first working through the
    // loop, or drops the rest.
    auto manager = loaded(size, {{{streamFrame(size, 100, 0), 1}, 5}, {{streamFrame(size, 124, 1), 2}, 7}});
    manager->appendAudio(*audio(160000));
    EXPECT_EQ(manager->finish(), "hel world");
    EXPECT_EQ(manager->processedChunks(), 125);
    EXPECT_EQ(windowsSeen(*manager), 125);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    // finish() cleared the token history but not the counters.
    EXPECT_TRUE(manager->getTokenTimestampsMs().empty());
    // The padded window counts as a full shift too: 125 * 1280 = 160000, here exactly the audio
    // appended.
    EXPECT_EQ(manager->totalSamplesProcessed(), 125 * 1280);
}

TEST_F(StreamingEouAsrManagerTest, TokensGetStreamTimestampsPiecesAndPartialTexts) {
    const auto size = StreamingChunkSize::ms160;
    auto manager = loaded(size, {{{streamFrame(size, 0, 1), 1}, 5},
                                 {{streamFrame(size, 1, 1), 2}, 99},
                                 {{streamFrame(size, 3, 0), 3}, 6},
                                 // The third frame of a window is never decoded.
                                 {{streamFrame(size, 2, 2), 3}, 8}});
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // 2560 samples fill the first window and each further 1280 completes another, as half of every
    // ms160 window is overlap. Four windows result.
    manager->appendAudio(*audio(2560 + 3 * 1280));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 4);
    // The frame offset is 2 valid frames per window at 40 ms each: window 0 frame 1 is 40 ms,
    // window 1 frame 1 is (2 + 1) * 40 = 120 ms, and window 3 frame 0 is 6 * 40 = 240 ms.
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{40, 120, 240}));
    // Token 99 has no entry in the vocabulary. It keeps its place in the raw list, so that list
    // stays in step with the timestamps, but adds nothing to the text. The mark U+2581 stands for
    // the start of a word.
    EXPECT_EQ(manager->getRawTokenStrings(), (std::vector<std::string>{"\u2581hel", "<id:99>", "lo"}));
    // "lo" has no word mark and joins "hel" without a space, even with the unknown token between
    // them.
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
    // Window 2 gave no token and called nothing.
    EXPECT_EQ(partials, (std::vector<std::string>{"hel", "hel", "hello"}));

    // 1280 samples of overlap remain, so finish() decodes one more padded window. The script has
    // no token there and the text stays the same.
    EXPECT_EQ(manager->finish(), "hello");
    EXPECT_TRUE(manager->getRawTokenStrings().empty());
    EXPECT_EQ(manager->getPartialTranscript(), "");
    // The first argument is the number of frames before the window: (4 + 0) * 80 = 320 and (4 + 3)
    // * 80 = 560.
    EXPECT_EQ(StreamingEouAsrManager::computeTokenTimestampsMs(4, std::vector<std::int64_t>{0, 3}, 80),
              (std::vector<std::int64_t>{320, 560}));
}

TEST_F(StreamingEouAsrManagerTest, AnEndOfUtteranceAloneInItsWindowIsConfirmedOncePerStream) {
    const auto size = StreamingChunkSize::ms160;
    // The ends keep the number 3 because only tokens 5 and 7 came before them. Both windows with
    // an end alone would qualify, but window 4 must stay silent as the end was already confirmed.
    const TokenScript script{{{streamFrame(size, 0, 0), 1}, 5},
                             // Window 1: after a token, the end does not count.
                             {{streamFrame(size, 1, 0), 2}, 7},
                             {{streamFrame(size, 1, 1), 3}, endOfUtterance},
                             // Window 2: only the end.
                             {{streamFrame(size, 2, 0), 3}, endOfUtterance},
                             // Window 4: another end, without a reset.
                             {{streamFrame(size, 4, 1), 3}, endOfUtterance}};
    const fs::path folder = writeFolder(size, script);
    const auto run = korvane::testing::runLogged(tmp.path(), [&] {
        platform::coreml::setIntraOpThreadCount(1);
        // A debounce of 0 confirms an end in the window where it is found, so this test depends
        // only on which windows count.
        StreamingEouAsrManager manager(std::nullopt, size, 0);
        manager.loadModels(folder);
        std::vector<std::string> ends;
        manager.setEouCallback([&](const std::string& text) { ends.push_back(text); });
        std::string seen;
        for (int window = 0; window < 5; ++window) {
            manager.appendAudio(*audio(window == 0 ? 2560 : 1280));
            manager.processBufferedAudio();
            // One digit per window. "00111" says that window 1 did not confirm, window 2 did, and
            // the state then held without a reset.
            seen += std::to_string(manager.eouDetected());
        }
        std::string timestamps;
        for (std::int64_t at : manager.getEouTimestampsMs()) timestamps += std::to_string(at) + ";";
        // The text checked outside travels in this one string. at(0) throws if the callback never
        // ran, so a lost call cannot pass as an empty text.
        return seen + " " + timestamps + " " + std::to_string(ends.size()) + ":" + ends.at(0);
    });
    // 240 ms is the audio used up after three windows, 3 * 1280 samples at 16 kHz. It marks the
    // end of the confirming window, not the frame in which the end was found.
    EXPECT_EQ(run.outcome, "00111 240; 1:hel world");
    // The behaviour was checked just above, so a system that cannot capture the log skips only the
    // check of the message.
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(run.logged("StreamingEOU", "EOU confirmed at chunk 2 (240ms)"));
}

TEST_F(StreamingEouAsrManagerTest, TheDebounceWaitsForQuietAndResetAllowsTheNextEnd) {
    const auto size = StreamingChunkSize::ms1280;
    // Window 0 gives only the end of an utterance.
    auto manager = loaded(size, {{{streamFrame(size, 0, 0), 1}, endOfUtterance}}, 1280);
    std::vector<std::string> ends;
    manager->setEouCallback([&](const std::string& text) { ends.push_back(text); });
    // The second pass repeats the first with the same manager. It can succeed only if reset()
    // clears the confirmation, the encoder and decoder state and the debounce, since the script
    // gives its end at stream frame 0.
    for (int stream = 0; stream < 2; ++stream) {
        manager->appendAudio(*audio(20480));
        manager->processBufferedAudio();
        // The end has been found, but no quiet time has passed since, so neither the flag nor the
        // callback may report it yet.
        EXPECT_FALSE(manager->eouDetected());
        // One quiet window later 1280 ms have passed.
        manager->injectSilence(1.28);
        manager->processBufferedAudio();
        EXPECT_TRUE(manager->eouDetected());
        // Two windows of 1280 ms have been used when the debounce is over, so the time is 2560
        // rather than that of the end itself.
        EXPECT_EQ(manager->getEouTimestampsMs(), std::vector<std::int64_t>{2560});
        // finish() keeps the confirmation; only reset() clears it.
        manager->finish();
        EXPECT_TRUE(manager->eouDetected());
        manager->reset();
        EXPECT_FALSE(manager->eouDetected());
        EXPECT_EQ(manager->processedChunks(), 0);
        EXPECT_EQ(windowsSeen(*manager), 0);
    }
    // One call per stream, each with empty text because no ordinary token was decoded.
    EXPECT_EQ(ends, (std::vector<std::string>{"", ""}));

    // A token in the window after the end cancels it.
    auto speaking =
        loaded(size, {{{streamFrame(size, 0, 0), 1}, endOfUtterance}, {{streamFrame(size, 1, 3), 1}, 8}}, 1280);
    // Four windows leave ample quiet after the token in window 1. Still no end is confirmed, so
    // the cancelled end does not come back once the debounce time has passed.
    speaking->injectSilence(4 * 1.28);
    speaking->processBufferedAudio();
    EXPECT_EQ(speaking->processedChunks(), 4);
    EXPECT_FALSE(speaking->eouDetected());
    EXPECT_EQ(speaking->getPartialTranscript(), "again");
    // The script puts this token at stream frame 17 + 3 = 20, but the timestamp counts the 16
    // valid frames of window 0, giving 19 * 80 = 1520 ms.
    EXPECT_EQ(speaking->getTokenTimestampsMs(), std::vector<std::int64_t>{(16 + 3) * 80});
}

TEST_F(StreamingEouAsrManagerTest, AFailedWindowLeavesTheStreamAsItWas) {
    const auto size = StreamingChunkSize::ms160;
    // The joint knows two windows and the first frame of the third: that
    // window gives a token, then fails on its second frame.
    auto manager = loaded(
        size, {{{streamFrame(size, 0, 0), 1}, 5}, {{streamFrame(size, 1, 1), 2}, 6}, {{streamFrame(size, 2, 0), 3}, 8}},
        1280, false, 2 * framesPerWindow(size) + 1);
    // Enough for three windows: 5120 samples shrink to 3840 and then 2560, and the third attempt
    // fails with its whole window still buffered.
    manager->appendAudio(*audio(2560 + 2 * 1280));
    EXPECT_ANY_THROW(manager->processBufferedAudio());
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->totalSamplesProcessed(), 2560);
    EXPECT_EQ(manager->bufferedSampleCount(), 2560u);
    const auto encoder = manager->encoderState();
    const auto decoder = manager->decoderState();
    EXPECT_EQ(windowsSeen(*manager), 2);
    // The failing window had already decoded token 8. The decoder still shows 6, so new state is
    // taken over only when the whole window has succeeded.
    EXPECT_EQ(decoder->lastToken, 6);

    EXPECT_ANY_THROW(manager->processBufferedAudio());
    // finish() meets the same full window and fails in the same way; it must neither clear the
    // history nor discard the audio on its way out.
    EXPECT_ANY_THROW(manager->finish());
    const auto after = manager->encoderState();
    // These comparisons ask for the same tensors as before, so putting in fresh ones would be
    // noticed even if their shapes agreed.
    EXPECT_EQ(after.preCache, encoder.preCache);
    EXPECT_EQ(after.cacheLastChannel, encoder.cacheLastChannel);
    EXPECT_EQ(after.cacheLastTime, encoder.cacheLastTime);
    EXPECT_EQ(after.cacheLastChannelLen, encoder.cacheLastChannelLen);
    EXPECT_EQ(manager->decoderState()->hState, decoder->hState);
    EXPECT_EQ(manager->decoderState()->cState, decoder->cState);
    EXPECT_EQ(manager->processedChunks(), 2);
    // Only the two completed windows count: frame 0 at 0 ms and (2 + 1) * 40 = 120 ms. A trace of
    // token 8 would add a third time and the word "again".
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 120}));
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
}

TEST_F(StreamingEouAsrManagerTest, ErrorsBeforeLoadingAndOfBrokenModelsKeepTheAudio) {
    StreamingEouAsrManager unloaded;
    // Resetting must work without models, since a caller may do it before loading.
    unloaded.reset();
    // More than one window, because a shorter buffer would let the loop return without needing the
    // models.
    unloaded.appendAudio(*audio(3000));
    try {
        unloaded.processBufferedAudio();
        ADD_FAILURE() << "decoded";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
    EXPECT_THROW(unloaded.finish(), ASRError);
    // Still 3000: the error comes before any shift is removed.
    EXPECT_EQ(unloaded.bufferedSampleCount(), 3000u);

    EouModelFolder spec;
    spec.encoder.omitEncodedOutput = true;
    StreamingEouAsrManager broken;
    broken.loadModels(spec.write(tmp.path() / "broken"));
    broken.appendAudio(*audio(100));
    try {
        broken.finish();
        ADD_FAILURE() << "decoded";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Missing encoder output");
    }
    // The 100 samples were padded before the encoder failed, and the padding stays with them.
    EXPECT_EQ(broken.bufferedSampleCount(), 2560u);

    std::stop_source stop;
    // Stopped before the call, with a full window waiting. Cancellation must win over the missing
    // encoder output that this model would otherwise report, and the audio stays buffered.
    stop.request_stop();
    EXPECT_THROW(broken.processBufferedAudio(stop.get_token()), korvane::CancellationError);
    EXPECT_THROW(broken.finish(stop.get_token()), korvane::CancellationError);
    EXPECT_EQ(broken.bufferedSampleCount(), 2560u);

    // Each of these has no valid sample count: below zero, not a number, infinite, or far beyond
    // what an integer can hold. They must be refused before the conversion, which C++ leaves
    // undefined for values out of range.
    for (double seconds : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_THROW(broken.injectSilence(seconds), ASRError) << seconds;
    EXPECT_EQ(broken.bufferedSampleCount(), 2560u);
    // 0.0000999 s is 1.5984 samples and adds 1, which shows that the count is cut off and not
    // rounded.
    broken.injectSilence(0.0000999);
    broken.injectSilence(0.01);
    EXPECT_EQ(broken.bufferedSampleCount(), 2560u + 1u + 160u);
}

TEST_F(StreamingEouAsrManagerTest, AMissingCacheOutputKeepsTheOldTensor) {
    EouModelFolder spec;
    spec.encoder.omitTimeCache = true;
    StreamingEouAsrManager manager;
    manager.loadModels(spec.write(tmp.path() / "no-time-cache"));
    const auto before = manager.encoderState();
    manager.appendAudio(*audio(2560));
    manager.processBufferedAudio();
    const auto after = manager.encoderState();
    // A cache absent from the prediction is extracted as null. Storing that null would break the
    // next window, so the old tensor stays while the others are replaced.
    EXPECT_EQ(after.cacheLastTime, before.cacheLastTime);
    EXPECT_NE(after.cacheLastChannel, before.cacheLastChannel);
    EXPECT_EQ(after.preCache->shape(), (std::vector<std::int64_t>{1, 128, 16}));
    EXPECT_EQ(windowsSeen(manager), 1);
}

TEST_F(StreamingEouAsrManagerTest, TheFusedStepIsUsedOnlyWhenAskedForAndPresent) {
    const auto size = StreamingChunkSize::ms160;
    // Both tokens belong to the same frame, so decoding must ask again after a token and move on
    // only when the frame gives no more.
    const TokenScript script{{{streamFrame(size, 0, 0), 1}, 5}, {{streamFrame(size, 0, 0), 2}, 6}};
    const fs::path without = writeFolder(size, script);
    const fs::path with = writeFolder(size, script, 400, true);
    platform::testing::ScopedEnvironment environment;
    environment.set("KORV_EOU_FUSED", "1");
    // The switch is kept in the process after its first reading, so setting the variable has no
    // effect until it is read again.
    StreamingEouAsrManager::rereadFusedDecoderSwitch();
    const auto run = korvane::testing::runLogged(tmp.path(), [&] {
        platform::coreml::setIntraOpThreadCount(1);
        std::string outcome;
        // The first folder lacks the fused model and must fall back to the separate decoder and
        // joint; the second has it. Equal text from both shows that the choice does not alter the
        // result.
        for (const fs::path& folder : {without, with}) {
            StreamingEouAsrManager manager;
            manager.loadModels(folder);
            manager.appendAudio(*audio(100));
            outcome += manager.finish() + ";";
        }
        return outcome;
    });
    environment.unset("KORV_EOU_FUSED");
    // Read once per process: unset now, still on until read again.
    EXPECT_TRUE(StreamingEouAsrManager::fusedDecoderRequested());
    // The stored switch is shared by all managers in the process. Left on, it would carry over
    // into later tests.
    StreamingEouAsrManager::rereadFusedDecoderSwitch();
    EXPECT_FALSE(StreamingEouAsrManager::fusedDecoderRequested());

    EXPECT_EQ(run.outcome, "hello;hello;");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(
        run.logged("StreamingEOU", "KORV_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                                       without.string() + "; using reference decoder+joint path"));
    EXPECT_TRUE(
        run.logged("StreamingEOU", "KORV_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)"));
}

// The model hub on 127.0.0.1 through the real hub client, with the models
// folder in a temporary application-support folder.
class StreamingEouAsrManagerLoadingTest : public ::testing::Test {
protected:
    // Runs after all members are constructed, so tmp can be used although it is declared last. It
    // must come before loadModels(), which looks up the default folder below this directory.
    void SetUp() override { settings.environment.set("XDG_DATA_HOME", (tmp / "data").string()); }

    platform::testing::LoopbackHub hub;
    // Takes the hub, so the hub has to be declared before it: members are built in the order of
    // declaration.
    korvane::testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(StreamingEouAsrManagerLoadingTest, TheDefaultFolderNamesTheStreamingFolderTwice) {
    const korvane::Repo repo = korvane::repo(StreamingChunkSize::ms160);
    EouModelFolder spec;
    spec.script = {{{0, 1}, 7}};
    const auto files = korvane::testing::filesBelow(spec.write(tmp / "staging"));
    // The files are hosted below the repository's subfolder, as one repository serves several
    // window sizes and only the matching part is wanted.
    korvane::testing::hostFiles(hub, korvane::remotePath(repo), "main", files, std::string(*korvane::subPath(repo)));

    StreamingEouAsrManager manager;
    std::vector<korvane::DownloadProgress> progress;
    // Without a folder the manager chooses the default location and downloads there, reporting
    // progress on the way.
    manager.loadModels(std::nullopt, std::nullopt,
                       [&](const korvane::DownloadProgress& report) { progress.push_back(report); });
    // One "parakeet-eou-streaming" comes from the manager's default folder and the other from the
    // repository's folder name, which already includes it. Changing either would make installed
    // models be downloaded again.
    const fs::path folder =
        tmp / "data" / "Korvane" / "Models" / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "160ms";
    EXPECT_TRUE(fs::exists(folder / "streaming_encoder.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_FALSE(progress.empty());
    manager.appendAudio(*audio(2560));
    EXPECT_EQ(manager.finish(), "world");

    // A second load finds everything in place and asks the hub nothing.
    hub.clearRequests();
    StreamingEouAsrManager again;
    again.loadModels();
    EXPECT_TRUE(hub.requests().empty());
    // Afterwards the manager behaves like one that never loaded: it still accepts audio but
    // refuses to decode it.
    again.cleanup();
    again.appendAudio(*audio(2560));
    EXPECT_THROW(again.processBufferedAudio(), ASRError);
}

TEST(StreamingAsrManagerInterfaceTest, TheRecognizerServesThroughTheInterfaces) {
    // Held through the base interface, so these calls also show that name, partial text and
    // cleanup work without models.
    std::unique_ptr<korvane::StreamingAsrManager> manager = std::make_unique<StreamingEouAsrManager>();
    EXPECT_EQ(manager->displayName(), "Parakeet EOU 120M (160ms)");
    EXPECT_EQ(manager->getPartialTranscript(), "");
    // End-of-utterance queries belong to a separate interface, which a caller has to look for at
    // run time. The assertion after it stops the test before a null pointer is used.
    const auto* eou = dynamic_cast<korvane::StreamingAsrEouProvider*>(manager.get());
    ASSERT_NE(eou, nullptr);
    EXPECT_TRUE(eou->getEouTimestampsMs().empty());
    manager->cleanup();
}

} // namespace
