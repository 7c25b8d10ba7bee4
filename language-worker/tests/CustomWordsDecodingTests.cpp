/*
 * Tests the two halves of custom-words decoding: loadMono16k, which turns a recording into 16 kHz
 * mono samples, and transcribe, which turns samples into text. The loading tests write their
 * recordings into a session folder. The transcription tests share a fixture that writes a script,
 * loads it into a scripted engine and then checks the text, the error or the parameters that
 * engine saw.
 */
#include "language-worker/CustomWordsBoostWorker.h"
#include "language-worker/testing/ScriptedWhisperEngine.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/foundation/HostInfo.h"

#include <gtest/gtest.h>

namespace velmora::langworker {
namespace {

using namespace velmora::langworker::testing;
using ipc::CustomWordsBoostFailureKind;
using WorkerError = CustomWordsBoostWorker::WorkerError;

// Hands the error out as a value so that a test can check kind and message together. Nothing means
// the recording loaded; an exception of another type passes through and fails the test.
std::optional<WorkerError> loadFailure(const std::filesystem::path& audio) {
    try {
        CustomWordsBoostWorker::loadMono16k(audio);
    } catch (const WorkerError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(CustomWordsDecoding, RecordingsBecome16kMono) {
    SessionFolder session;
    const auto native = session.base / "native.wav";
    auto tone = voicedSamples(1.5, 16000);
    writeRecording(native, tone, 16000);
    // Exact equality: a recording already in the target format must keep its values as well as its
    // length.
    EXPECT_EQ(CustomWordsBoostWorker::loadMono16k(native), tone);

    const auto stereo = session.base / "stereo.wav";
    writeRecording(stereo, voicedSamples(2.0, 48000), 48000, 2);
    // 2 s at 16000 samples are 32000. Unmixed channels would give 64000, and a missing rate
    // conversion 96000.
    EXPECT_EQ(CustomWordsBoostWorker::loadMono16k(stereo).size(), 32000u);
}

TEST(CustomWordsDecoding, RecordingsUpTo300SecondsAreAccepted) {
    SessionFolder session;
    const auto limit = session.base / "limit.wav";
    writeRecording(limit, silentSamples(300.0, 8000), 8000);
    // The limit itself is allowed. At 8 kHz the recording has 2,400,000 samples, which double to
    // 4,800,000 on loading.
    EXPECT_EQ(CustomWordsBoostWorker::loadMono16k(limit).size(), 300u * 16000u);

    const auto longer = session.base / "longer.wav";
    writeRecording(longer, silentSamples(300.01, 8000), 8000);
    const auto failure = loadFailure(longer);
    // Stops the test here if nothing was thrown, as the lines below read the optional.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), CustomWordsBoostFailureKind::audioTooLong);
    EXPECT_EQ(failure->message(), "Aufnahme ist zu lang.");
}

TEST(CustomWordsDecoding, UnusableRecordingsAreUnavailable) {
    SessionFolder session;
    const auto empty = session.base / "empty.wav";
    writeRecording(empty, {}, 16000);
    const auto junk = session.base / "junk.wav";
    writeScript(junk, "no audio at all");
    // An empty message means that only the kind is checked for that recording.
    for (const auto& [audio, message] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {empty, "Nicht unterstütztes Audioformat."}, {junk, ""}, {session.base / "absent.wav", ""}}) {
        SCOPED_TRACE(audio.string());
        const auto failure = loadFailure(audio);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), CustomWordsBoostFailureKind::audioUnavailable);
        if (!message.empty()) {
            EXPECT_EQ(failure->message(), message);
        }
    }
}

class CustomWordsTranscription : public ::testing::Test {
protected:
    std::string transcribe(const std::string& script) {
        writeScript(model, script);
        // The owner frees the context even when transcribe throws, as it does for a failed decode.
        WhisperContextOwner context(engine, engine.initFromFile(model.string(), {}));
        return CustomWordsBoostWorker::transcribe(voicedSamples(1.0, 16000), engine, context.get(), "de",
                                                  "Glossar: A, B.");
    }

    SessionFolder session;
    // Built from session.base, so session must stay declared before it.
    std::filesystem::path model = session.base / "scripted.bin";
    ScriptedWhisperEngine engine{{"1.9.1"}};
};

TEST_F(CustomWordsTranscription, DecodesWithTheGlossaryInBeamSearch) {
    // The space between the two parts is the one that opens the second segment; only the outer
    // whitespace goes.
    EXPECT_EQ(transcribe(R"({"segments": [" Guten Tag,", " Frau A.\n"]})"), "Guten Tag, Frau A.");
    ASSERT_EQ(engine.fullCalls().size(), 1u);
    WhisperFullParameters expected = engine.fullDefaultParametersBeamSearch();
    // Computed from the host's processor count, so the expectation holds on machines of any size.
    expected.threadCount = std::clamp(platform::foundation::activeProcessorCount(), 1, 8);
    expected.noContext = true;
    expected.printSpecial = expected.printProgress = expected.printRealtime = expected.printTimestamps = false;
    expected.suppressNonSpeechTokens = true;
    expected.beamSize = 5;
    expected.language = "de";
    expected.initialPrompt = "Glossar: A, B.";
    EXPECT_EQ(engine.fullCalls()[0], expected);
}

TEST_F(CustomWordsTranscription, ABlankDecodeIsAnEmptyText) {
    EXPECT_EQ(transcribe(R"({"segments": [" ", "\n\t"]})"), "");
    // No segments at all is a valid empty result too, not an error.
    EXPECT_EQ(transcribe(R"({"segments": []})"), "");
}

TEST_F(CustomWordsTranscription, AFailedDecodeIsAnInferenceFailure) {
    try {
        transcribe(R"({"fullResult": -6})");
        // Reached only if nothing was thrown; it returns from the test and is not itself caught
        // below.
        FAIL() << "no failure";
    } catch (const WorkerError& error) {
        EXPECT_EQ(error.kind(), CustomWordsBoostFailureKind::inference);
        EXPECT_EQ(error.message(), "whisper_full: -6");
    }
}

TEST(CustomWordsDecoding, ThreadsAndIdleTimeout) {
    // Processor counts are held between 1 and 8: 0 becomes 1 and 12 becomes 8.
    for (const auto& [processors, threads] : std::vector<std::pair<int, int>>{{0, 1}, {2, 2}, {8, 8}, {12, 8}}) {
        EXPECT_EQ(CustomWordsBoostWorker::decoderThreadCount(processors), threads) << processors;
    }
    EXPECT_EQ(CustomWordsBoostWorker::idleTimeoutMilliseconds(60), 60000);
    // 0.4 ms is raised to 1, so a tiny positive timeout does not turn into 0.
    EXPECT_EQ(CustomWordsBoostWorker::idleTimeoutMilliseconds(0.0004), 1);
    // 1e15 ms would overflow a 32-bit integer, so the result stops at its largest value.
    EXPECT_EQ(CustomWordsBoostWorker::idleTimeoutMilliseconds(1e12), 2147483647);
}

} // namespace
} // namespace velmora::langworker
