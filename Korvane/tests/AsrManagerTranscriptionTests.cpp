#include "AudioFixtures.h"
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/WordTiming.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Audio/DiskBackedAudioSampleSource.h"
#include "Korvane/tests/FailureDescription.h"
#include "ScriptedRecognizer.h"
#include "TinyModelBundles.h"
#include "platform/audio/AudioFileError.h"
#include "platform/coreml/CpuTier.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using korvane::ArrayAudioSampleSource;
using korvane::ASRConfig;
using korvane::ASRError;
using korvane::AsrManager;
using korvane::AsrModelVersion;
using korvane::ASRResult;
using korvane::DiskBackedAudioSampleSource;
using korvane::ProgressStream;
using korvane::TdtDecoderState;
using korvane::TokenTiming;
using korvane::WordTiming;
using korvane::testing::blankAnswer;
using korvane::testing::failureAs;
using korvane::testing::FrontEndFrame;
using korvane::testing::helloWorldScript;
using korvane::testing::ScriptedSetSpec;
using korvane::testing::tokenAnswer;
using korvane::testing::tone;
using korvane::testing::writeAudioFile;
using korvane::testing::writeScriptedSet;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PcmBuffer;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using Ids = std::vector<std::int64_t>;
namespace fs = std::filesystem;

namespace {

// A recognizer over scripted bundles, with its temporary files kept in a
// folder of the test's own.
struct Recognizer {
    TemporaryDirectory models;
    TemporaryDirectory temporaryFiles;
    ScopedEnvironment environment;
    std::unique_ptr<AsrManager> manager;

    explicit Recognizer(ScriptedSetSpec spec = {.script = helloWorldScript()}, ASRConfig config = {}) {
        environment.set("TMPDIR", temporaryFiles.path().string());
        manager = std::make_unique<AsrManager>(config, writeScriptedSet(models.path(), spec));
    }

    std::vector<fs::path> streamingFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporaryFiles.path()))
            if (entry.path().filename().string().rfind("korvane-streaming-", 0) == 0) found.push_back(entry.path());
        return found;
    }
};

// What reached the long-audio road.
struct LongAudioVisit {
    std::int64_t totalSamples = 0;
    std::int64_t sourceSamples = 0;
    bool inMemory = false;
    bool diskBacked = false;
    std::optional<fs::path> temporaryFile;
    bool temporaryFileExisted = false;
    std::vector<float> head;
};

void recordLongAudio(AsrManager& manager, std::optional<LongAudioVisit>& visit, ASRResult result = {}) {
    manager.setLongAudioRoad([&visit, result](AsrManager&, const AsrManager::LongAudioJob& job) {
        LongAudioVisit seen;
        seen.totalSamples = job.totalSamples;
        seen.sourceSamples = job.sampleSource.sampleCount();
        seen.inMemory = dynamic_cast<const ArrayAudioSampleSource*>(&job.sampleSource) != nullptr;
        if (const auto* disk = dynamic_cast<const DiskBackedAudioSampleSource*>(&job.sampleSource)) {
            seen.diskBacked = true;
            seen.temporaryFile = disk->temporaryFileURL();
            seen.temporaryFileExisted = seen.temporaryFile && fs::exists(*seen.temporaryFile);
        }
        seen.head.resize(4);
        job.sampleSource.copySamples(seen.head.data(), 0, 4);
        visit = seen;
        return result;
    });
}

std::vector<float> floatValuesToEnd(const ProgressStream& stream) {
    std::vector<float> values;
    while (auto value = stream.next()) values.push_back(static_cast<float>(*value));
    return values;
}

} // namespace

TEST(AsrManagerTranscriptionTest, AThreeSecondRecordingBecomesHelloWorldWithWordTimings) {
    Recognizer recognizer;
    const fs::path recording = recognizer.temporaryFiles / "hello.wav";
    writeAudioFile(recording, 16000, {tone(3)});

    TdtDecoderState state(2);
    const ASRResult result = recognizer.manager->transcribe(recording, state);
    EXPECT_EQ(result.text, "hello world");
    EXPECT_FLOAT_EQ(result.confidence, (0.9f + 0.8f + 0.7f) / 3);
    EXPECT_DOUBLE_EQ(result.duration, 3.0);
    EXPECT_GT(result.processingTime, 0.0);
    ASSERT_TRUE(result.tokenTimings);
    // Frames 5, 8 and 20, one frame of emission delay, one frame each.
    const std::vector<TokenTiming> expected{
        {" hel", 1, 0.32, 0.40, 0.9f}, {"lo", 2, 0.56, 0.64, 0.8f}, {" world", 3, 1.52, 1.60, 0.7f}};
    ASSERT_EQ(result.tokenTimings->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*result.tokenTimings)[i].token, expected[i].token);
        EXPECT_EQ((*result.tokenTimings)[i].tokenId, expected[i].tokenId);
        EXPECT_NEAR((*result.tokenTimings)[i].startTime, expected[i].startTime, 1e-9);
        EXPECT_NEAR((*result.tokenTimings)[i].endTime, expected[i].endTime, 1e-9);
        EXPECT_FLOAT_EQ((*result.tokenTimings)[i].confidence, expected[i].confidence);
    }
    const std::vector<WordTiming> words = korvane::buildWordTimings(*result.tokenTimings);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "hello");
    EXPECT_NEAR(words[0].startTime, 0.32, 1e-9);
    EXPECT_NEAR(words[0].endTime, 0.64, 1e-9);
    EXPECT_EQ(words[1].word, "world");
    EXPECT_NEAR(words[1].startTime, 1.52, 1e-9);
    EXPECT_NEAR(words[1].endTime, 1.60, 1e-9);
    EXPECT_EQ(state.lastToken, 3);
    EXPECT_EQ(result.performanceMetrics, std::nullopt);
    EXPECT_EQ(result.ctcDetectedTerms, std::nullopt);
}

// An encoder whose product weight stays int8 and is multiplied in int8
// gives the frames, and so the text, of its exact expansion.
TEST(AsrManagerTranscriptionTest, AnEncoderMultiplyingItsInt8WeightInInt8HearsTheSameText) {
    using platform::coreml::CompressedWeightHandling;
    for (const auto handling : {CompressedWeightHandling::int8Products, CompressedWeightHandling::expandAtLoad}) {
        SCOPED_TRACE(std::string(platform::coreml::compressedWeightHandlingName(handling)));
        TemporaryDirectory folder;
        korvane::AsrModels models =
            writeScriptedSet(folder.path(), {.script = helloWorldScript(), .encoderInt8Product = handling});
        // The runtime multiplies in int8 from avx2 on (neondot on ARM).
#if defined(__x86_64__)
        const bool int8Tier = platform::coreml::cpuTier() >= platform::coreml::CpuTier::avx2;
#elif defined(__aarch64__)
        const bool int8Tier = platform::coreml::cpuTier() >= platform::coreml::CpuTier::neondot;
#else
        const bool int8Tier = false;
#endif
        const bool int8 = handling == CompressedWeightHandling::int8Products && int8Tier;
        const std::string report = models.encoder()->compressedWeightsReport();
        EXPECT_EQ(report.find("kept int8") != std::string::npos, int8) << report;
        AsrManager manager(ASRConfig{}, std::move(models));
        TdtDecoderState state(2);
        EXPECT_EQ(manager.transcribe(tone(3.0), state).text, "hello world");
    }
}

// A decoder and joint whose one-row products hold their weights in int8
// (with 8- or 16-bit activations), bf16 or fp16 hear what the
// single-precision loop hears, in one window and on the long-audio road.
TEST(AsrManagerTranscriptionTest, TheLoopInReducedPrecisionHearsTheSameText) {
    using platform::coreml::VectorProductWeights;
    // int8 and int8x16 have kernels of their own from avx2, and are bf16
    // below and on other processors.
#if defined(__x86_64__)
    const bool int8Kernel = platform::coreml::cpuTier() >= platform::coreml::CpuTier::avx2;
#else
    const bool int8Kernel = false;
#endif
    const struct {
        VectorProductWeights weights;
        std::string reported;
    } cases[] = {{VectorProductWeights::singlePrecision, "kept in single precision as configured"},
                 {VectorProductWeights::int8, int8Kernel ? "held in int8" : "held in bf16"},
                 {VectorProductWeights::int8x16, int8Kernel ? "held in int8 with 16-bit activations" : "held in bf16"},
                 {VectorProductWeights::bf16, "held in bf16"},
                 {VectorProductWeights::fp16, "held in fp16"}};
    std::string singlePrecisionLongText;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::coreml::vectorProductWeightsName(c.weights)));
        TemporaryDirectory folder;
        korvane::AsrModels models =
            writeScriptedSet(folder.path(), {.script = helloWorldScript(), .loopWeights = c.weights});
        for (const auto& model : {models.decoder(), models.joint()})
            EXPECT_NE(model->compressedWeightsReport().find(c.reported), std::string::npos)
                << model->compressedWeightsReport();
        AsrManager manager(ASRConfig{}, std::move(models));
        TdtDecoderState state(2);
        EXPECT_EQ(manager.transcribe(tone(3.0), state).text, "hello world");
        // Several windows merged at their seams.
        TdtDecoderState longState(2);
        const std::string longText = manager.transcribe(tone(40.0), longState).text;
        EXPECT_NE(longText.find("hello world"), std::string::npos) << longText;
        if (c.weights == VectorProductWeights::singlePrecision) singlePrecisionLongText = longText;
        EXPECT_EQ(longText, singlePrecisionLongText);
    }
}

TEST(AsrManagerTranscriptionTest, SilenceGivesAnEmptyResultWithItsDurationAndTime) {
    Recognizer recognizer;
    TdtDecoderState state(2);
    const ASRResult result = recognizer.manager->transcribe(std::vector<float>(48000, 0.0f), state);
    EXPECT_EQ(result.text, "");
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_TRUE(result.tokenTimings->empty());
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    EXPECT_DOUBLE_EQ(result.duration, 3.0);
    EXPECT_GT(result.processingTime, 0.0);
}

TEST(AsrManagerTranscriptionTest, UnknownTokensLeaveNoTraceInTextTimingsOrConfidence) {
    Recognizer recognizer({.script = [](const FrontEndFrame& frame) {
        if (frame.t == 5) return tokenAnswer(1, 0.9f);
        if (frame.t == 6) return tokenAnswer(4, 0.1f);
        if (frame.t == 8) return tokenAnswer(2, 0.7f);
        return blankAnswer(AsrModelVersion::v3);
    }});
    TdtDecoderState state(2);
    const ASRResult result = recognizer.manager->transcribe(tone(3), state);
    EXPECT_EQ(result.text, "hello");
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 2u);
    EXPECT_EQ((*result.tokenTimings)[1].tokenId, 2);
    EXPECT_FLOAT_EQ(result.confidence, (0.9f + 0.7f) / 2);
}

// The front end's probe length (`trimmedAudioLength`) shows which length
// the window declared: only a window declaring it finds the token.
ScriptedSetSpec declaringProbe(std::int64_t declaredLength) {
    return {.script =
                [](const FrontEndFrame& frame) {
                    if (frame.trimmedLength && frame.t == 0) return tokenAnswer(1);
                    return blankAnswer(AsrModelVersion::v3);
                },
            .trimmedAudioLength = declaredLength};
}

TEST(AsrManagerTranscriptionTest, AWindowDeclaresItsLengthInWholeFramesWhereTheWindowAllows) {
    struct Case {
        std::size_t samples;
        std::int64_t declared;
    };
    for (const Case& test : {Case{4800, 5120}, Case{239360 - 1, 239360}, Case{239360, 239360},
                             Case{239360 + 1, 239360 + 1}, Case{240000, 240000}}) {
        Recognizer recognizer(declaringProbe(test.declared));
        TdtDecoderState state(2);
        const ASRResult result = recognizer.manager->transcribe(tone(static_cast<double>(test.samples) / 16000), state);
        ASSERT_TRUE(result.tokenTimings) << test.samples;
        ASSERT_FALSE(result.tokenTimings->empty()) << test.samples;
        EXPECT_EQ(result.tokenTimings->front().tokenId, 1) << test.samples;
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(test.samples) / 16000) << test.samples;
    }
}

TEST(AsrManagerTranscriptionTest, TheShortestAudioIsThreeTenthsOfASecondAtTheConfiguredRate) {
    ASRConfig slow;
    slow.sampleRate = 8000;
    struct Case {
        ASRConfig config;
        std::size_t samples;
        bool accepted;
    };
    for (const Case& test :
         {Case{{}, 4799, false}, Case{{}, 4800, true}, Case{slow, 2399, false}, Case{slow, 2400, true}}) {
        // Whatever the rate, the window is aligned to 1280-sample frames.
        Recognizer recognizer(declaringProbe((static_cast<std::int64_t>(test.samples) + 1279) / 1280 * 1280),
                              test.config);
        TdtDecoderState state(2);
        const std::vector<float> samples = tone(static_cast<double>(test.samples) / 16000);
        if (!test.accepted) {
            EXPECT_EQ(failureAs<ASRError>([&] { recognizer.manager->transcribe(samples, state); }),
                      "Invalid audio data provided. Must be at least 300ms of 16kHz audio.")
                << test.samples;
            continue;
        }
        const ASRResult result = recognizer.manager->transcribe(samples, state);
        ASSERT_TRUE(result.tokenTimings) << test.samples;
        ASSERT_FALSE(result.tokenTimings->empty()) << test.samples;
        EXPECT_EQ(result.tokenTimings->front().tokenId, 1) << test.samples;
        EXPECT_DOUBLE_EQ(result.duration, 0.3) << test.samples;
    }
}

TEST(AsrManagerTranscriptionTest, OneWindowIsDecodedHereAndLongerAudioTakesTheLongAudioRoad) {
    Recognizer recognizer;
    ASRResult longResult;
    longResult.text = "from the long-audio road";
    longResult.duration = 15.0000625;
    std::optional<LongAudioVisit> visit;
    recordLongAudio(*recognizer.manager, visit, longResult);

    for (const std::size_t count : {239360u + 1, 240000u}) {
        TdtDecoderState state(2);
        visit.reset();
        const ASRResult result = recognizer.manager->transcribe(tone(static_cast<double>(count) / 16000), state);
        EXPECT_EQ(result.text, "hello world") << count;
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(count) / 16000) << count;
        EXPECT_FALSE(visit) << count;
        EXPECT_EQ(state.lastToken, 3) << count;
    }

    TdtDecoderState state(2);
    const auto hidden = state.hiddenState;
    const std::vector<float> samples = tone(240001.0 / 16000);
    const ASRResult result = recognizer.manager->transcribe(samples, state);
    EXPECT_EQ(result, longResult);
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->totalSamples, 240001);
    EXPECT_EQ(visit->sourceSamples, 240001);
    EXPECT_TRUE(visit->inMemory);
    EXPECT_EQ(visit->head, std::vector<float>(samples.begin(), samples.begin() + 4));
    // Long audio is decoded with states of its own.
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.lastToken, std::nullopt);
    EXPECT_EQ(state.hiddenState->value(0), 0.0);
}

TEST(AsrManagerTranscriptionTest, PcmBuffersAreUsedAsTheyAreOrConvertedFirst) {
    Recognizer recognizer;
    struct Case {
        std::string name;
        AudioFormat format;
    };
    const std::vector<Case> cases{
        {"16 kHz mono float", AudioFormat{CommonFormat::pcmFloat32, 16000, 1, false}},
        {"48 kHz stereo 16-bit", AudioFormat{CommonFormat::pcmInt16, 48000, 2, true}},
        {"44.1 kHz mono float", AudioFormat{CommonFormat::pcmFloat32, 44100, 1, false}},
    };
    for (const Case& test : cases) {
        const std::vector<float> samples = tone(3, test.format.sampleRate);
        auto buffer = PcmBuffer::make(test.format, static_cast<std::uint32_t>(samples.size()));
        ASSERT_NE(buffer, nullptr) << test.name;
        buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
        for (std::uint32_t frame = 0; frame < samples.size(); ++frame)
            for (std::uint32_t channel = 0; channel < test.format.channelCount; ++channel)
                buffer->setSample(frame, channel, samples[frame]);
        TdtDecoderState state(2);
        const ASRResult result = recognizer.manager->transcribe(*buffer, state);
        EXPECT_EQ(result.text, "hello world") << test.name;
        EXPECT_NEAR(result.duration, 3.0, 1.0 / 16000) << test.name;
    }
}

TEST(AsrManagerTranscriptionTest, FilesGoToMemoryOrDiskByTheirEstimatedLength) {
    ASRConfig streamingOff;
    streamingOff.streamingEnabled = false;
    struct Case {
        std::string name;
        double seconds;
        double sampleRate;
        CommonFormat stored;
        ASRConfig config;
        bool diskBacked;
        bool temporaryFile;
        std::int64_t samples;
    };
    const std::vector<Case> cases{
        {"29 s", 29, 16000, CommonFormat::pcmInt16, {}, false, false, 464000},
        {"30 s at 44.1 kHz", 30, 44100, CommonFormat::pcmInt16, {}, false, false, 480000},
        {"31 s of floats", 31, 16000, CommonFormat::pcmFloat32, {}, true, true, 496000},
        {"31 s of 16-bit samples", 31, 16000, CommonFormat::pcmInt16, {}, true, false, 496000},
        {"31 s, streaming off", 31, 16000, CommonFormat::pcmFloat32, streamingOff, false, false, 496000},
    };
    for (const Case& test : cases) {
        Recognizer recognizer({.script = helloWorldScript()}, test.config);
        const fs::path recording = recognizer.models / "long.wav";
        writeAudioFile(recording, test.sampleRate, {tone(test.seconds, test.sampleRate)}, test.stored);
        std::optional<LongAudioVisit> visit;
        recordLongAudio(*recognizer.manager, visit);

        TdtDecoderState state(2);
        const ProgressStream stream = recognizer.manager->transcriptionProgressStream();
        recognizer.manager->transcribe(recording, state);
        ASSERT_TRUE(visit) << test.name;
        EXPECT_EQ(visit->diskBacked, test.diskBacked) << test.name;
        EXPECT_EQ(visit->inMemory, !test.diskBacked) << test.name;
        EXPECT_EQ(visit->totalSamples, test.samples) << test.name;
        EXPECT_EQ(visit->temporaryFile.has_value(), test.temporaryFile) << test.name;
        if (test.temporaryFile) {
            EXPECT_TRUE(visit->temporaryFileExisted) << test.name;
            EXPECT_EQ(visit->temporaryFile->parent_path(), recognizer.temporaryFiles.path()) << test.name;
            EXPECT_EQ(visit->temporaryFile->filename().string().rfind("korvane-streaming-", 0), 0u) << test.name;
        }
        EXPECT_TRUE(recognizer.streamingFiles().empty()) << test.name;
        EXPECT_EQ(floatValuesToEnd(stream), (std::vector<float>{0.0f, 1.0f})) << test.name;
        EXPECT_EQ(state.lastToken, std::nullopt) << test.name;
    }
}

TEST(AsrManagerTranscriptionTest, TheDiskBackedRoadLeavesNoTemporaryFileWhateverHappens) {
    Recognizer recognizer;
    const fs::path tooShort = recognizer.models / "short.wav";
    writeAudioFile(tooShort, 16000, {tone(0.2)}, CommonFormat::pcmFloat32);
    TdtDecoderState state(2);
    try {
        recognizer.manager->transcribeDiskBacked(tooShort, state);
        ADD_FAILURE() << "no failure";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
    }
    EXPECT_TRUE(recognizer.streamingFiles().empty());

    // A failure after the source was made ends the progress stream with it.
    const fs::path longer = recognizer.models / "long.wav";
    writeAudioFile(longer, 16000, {tone(20)}, CommonFormat::pcmFloat32);
    bool temporaryFileSeen = false;
    recognizer.manager->setLongAudioRoad([&](AsrManager&, const AsrManager::LongAudioJob&) -> ASRResult {
        temporaryFileSeen = !recognizer.streamingFiles().empty();
        throw ASRError::processingFailed("window failed");
    });
    const ProgressStream stream = recognizer.manager->transcriptionProgressStream();
    EXPECT_EQ(failureAs<ASRError>([&] { recognizer.manager->transcribeDiskBacked(longer, state); }),
              "ASR processing failed: window failed");
    EXPECT_TRUE(temporaryFileSeen);
    EXPECT_TRUE(recognizer.streamingFiles().empty());
    EXPECT_EQ(stream.next(), 0.0);
    EXPECT_THROW(stream.next(), ASRError);

    // Audio within one window still takes the long-audio road here, and
    // reports no progress.
    const fs::path brief = recognizer.models / "brief.wav";
    writeAudioFile(brief, 16000, {tone(3)}, CommonFormat::pcmFloat32);
    std::optional<LongAudioVisit> visit;
    recordLongAudio(*recognizer.manager, visit);
    const ProgressStream open = recognizer.manager->transcriptionProgressStream();
    recognizer.manager->transcribeDiskBacked(brief, state);
    ASSERT_TRUE(visit);
    EXPECT_TRUE(visit->diskBacked);
    EXPECT_EQ(visit->totalSamples, 48000);
    EXPECT_TRUE(recognizer.manager->transcriptionProgressStream() == open);
    EXPECT_TRUE(recognizer.streamingFiles().empty());
}

TEST(AsrManagerTranscriptionTest, AFileThatIsNoAudioFailsWithTheAudioLibrarysError) {
    Recognizer recognizer;
    const fs::path notAudio = recognizer.models / "notes.wav";
    korvane::testing::writeText(notAudio, "not a recording");
    TdtDecoderState state(2);
    EXPECT_THROW(recognizer.manager->transcribe(notAudio, state), platform::audio::AudioFileError);
    EXPECT_THROW(recognizer.manager->transcribe(recognizer.models / "missing.wav", state),
                 platform::audio::AudioFileError);
}
