/*
 * Tests LanguageDetector from the recording to the ranked languages, with a scripted engine
 * standing in for whisper.cpp. One group runs analyze() on small WAV files and then asks the
 * engine what it was made to do: which context was loaded, how often a mel spectrogram was
 * computed and whether contexts are still alive. The other group calls single steps directly with
 * hand-worked numbers, among them conversion, voiced time, detection and aggregation. The engine
 * takes its answers from the model file, so a script has to be written there before the model is
 * loaded.
 */
#include "language-worker/LanguageDetector.h"
#include "language-worker/LanguageWorkerError.h"
#include "language-worker/testing/ScriptedWhisperEngine.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/audio/AudioFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::langworker {
namespace {

using namespace velmora::langworker::testing;
using ipc::AutomaticLanguageIDProbability;
using Probabilities = std::vector<AutomaticLanguageIDProbability>;

// Returns a new value each time, so a test can change the languages or the highest id without
// affecting another engine.
ScriptedWhisperEngine::Settings scriptedSettings() {
    return {"1.9.1"};
}

class LanguageDetectorTest : public ::testing::Test {
protected:
    // A request for `audio` on a scripted model with `script`.
    ipc::AutomaticLanguageIDRequest request(const std::filesystem::path& audio, const std::string& script,
                                            std::int64_t topCandidateCount = 3) {
        // Overwrites the one model file of the fixture, so a request must be analysed before the
        // next one is made with a different script.
        writeScript(model, script);
        auto result = identificationRequest(session, audio, model);
        result.topCandidateCount = topCandidateCount;
        return result;
    }

    // Declared first because the paths below are built from session.base during construction.
    SessionFolder session;
    std::filesystem::path model = session.base / "scripted.bin";
    std::filesystem::path audio = session.base / "audio.wav";
    ScriptedWhisperEngine engine{scriptedSettings()};
};

TEST_F(LanguageDetectorTest, SilenceIsListedButNeverDetected) {
    writeRecording(audio, silentSamples(1.0, 16000), 16000);
    // The script offers a clear winner, so a detection run by mistake would show up in the lists.
    const auto result = LanguageDetector(request(audio, R"({"detections": [[0.9, 0.1]]})"), engine).analyze();
    ASSERT_EQ(result.windows.size(), 1u);
    EXPECT_EQ(result.windows[0].voicedDurationSeconds, 0.0);
    EXPECT_TRUE(result.windows[0].topProbabilities.empty());
    EXPECT_TRUE(result.aggregateTopProbabilities.empty());
    EXPECT_EQ(result.voicedDurationSeconds, 0.0);
    // Silent time still counts as analysed; only the voiced duration stays at zero.
    EXPECT_EQ(result.analyzedDurationSeconds, 1.0);
    // No mel spectrogram was computed, so the silent window never reached the library.
    EXPECT_TRUE(engine.melThreadCounts().empty());
    EXPECT_EQ(engine.liveContextCount(), 0);
}

TEST_F(LanguageDetectorTest, AWindowShorterThanTheVoicedMinimumHasEmptyLists) {
    writeRecording(audio, voicedSamples(0.2, 16000), 16000);
    const auto result = LanguageDetector(request(audio, R"({"detections": [[0.9, 0.1]]})"), engine).analyze();
    ASSERT_EQ(result.windows.size(), 1u);
    EXPECT_EQ(result.windows[0].endMilliseconds, 200);
    // The window does hold some voiced time, so its lists are empty because 0.2 s is too little,
    // not because it is silent.
    EXPECT_GT(result.windows[0].voicedDurationSeconds, 0.0);
    EXPECT_TRUE(result.windows[0].topProbabilities.empty());
    EXPECT_TRUE(result.aggregateTopProbabilities.empty());
    EXPECT_TRUE(engine.melThreadCounts().empty());
}

TEST_F(LanguageDetectorTest, ARecordingWithoutFramesGivesAnEmptyResultWithoutLoadingTheModel) {
    writeRecording(audio, {}, 16000);
    // With this script a load would fail, so returning normally already shows that the model was
    // left alone. The missing context parameters confirm it.
    const auto result = LanguageDetector(request(audio, R"({"loads": false})"), engine).analyze();
    EXPECT_EQ(result, ipc::AutomaticLanguageIDWorkerResult{});
    EXPECT_FALSE(engine.lastContextParameters().has_value());
}

// Three windows of a 40 s recording (beginning, middle, end), of which only
// the middle one is voiced: the aggregate is that window's ranking, cut.
TEST_F(LanguageDetectorTest, OnlyVoicedWindowsCountInTheAggregate) {
    std::vector<float> samples = silentSamples(40.0, 16000);
    const auto tone = voicedSamples(10.0, 16000);
    // Places the tone at seconds 15 to 25, samples 240,000 to 400,000, which is exactly the middle
    // 10 s window of a 40 s recording.
    std::copy(tone.begin(), tone.end(), samples.begin() + 15 * 16000);
    writeRecording(audio, samples, 16000);
    const auto result =
        LanguageDetector(request(audio, R"({"detections": [[0.1, 0.2, 0.3, 0.4]]})", 2), engine).analyze();
    ASSERT_EQ(result.windows.size(), 3u);
    EXPECT_TRUE(result.windows[0].topProbabilities.empty());
    EXPECT_TRUE(result.windows[2].topProbabilities.empty());
    // The limit of 2 keeps the two best of four. The values are float literals because the engine
    // delivers floats: 0.4f widened to double is about 6e-9 away from 0.4, far more than the
    // tolerance of 1e-12.
    const Probabilities expected{{"es", 0.4f}, {"de", 0.3f}};
    ASSERT_EQ(result.windows[1].topProbabilities.size(), 2u);
    // With a single voiced window the weighted mean is weight times p divided by weight, so both
    // rankings must agree up to rounding.
    for (const auto* ranking : {&result.windows[1].topProbabilities, &result.aggregateTopProbabilities}) {
        ASSERT_EQ(ranking->size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ((*ranking)[i].languageCode, expected[i].languageCode);
            EXPECT_NEAR((*ranking)[i].probability, expected[i].probability, 1e-12);
        }
    }
    // Three windows of 10 s, the two silent ones included.
    EXPECT_EQ(result.analyzedDurationSeconds, 30.0);
    EXPECT_EQ(result.voicedDurationSeconds, result.windows[1].voicedDurationSeconds);
    EXPECT_EQ(engine.melThreadCounts().size(), 1u);
    EXPECT_TRUE(result.isValid());
}

TEST_F(LanguageDetectorTest, TheContextIsLoadedForTheProcessorAndFreed) {
    writeRecording(audio, voicedSamples(2.0, 16000), 16000);
    LanguageDetector(request(audio, R"({"detections": [[1.0]]})"), engine).analyze();
    // All three context flags must be off.
    EXPECT_EQ(engine.lastContextParameters(), (WhisperContextParameters{false, false, false}));
    EXPECT_EQ(engine.liveContextCount(), 0);
}

TEST_F(LanguageDetectorTest, FailuresOfTheRecordingTheModelAndTheLibrary) {
    const auto voiced = session.base / "voiced.wav";
    writeRecording(voiced, voicedSamples(2.0, 16000), 16000);
    const auto fast = session.base / "fast.wav";
    // 40,000 samples at a rate above the supported maximum of 384 kHz. The file itself can be
    // written, so the format check is what has to refuse it.
    writeRecording(fast, voicedSamples(0.1, 400000), 400000);
    writeScript(session.base / "junk.wav", "no audio");
    struct Case {
        const char* name;
        std::filesystem::path audio;
        std::string script;
        // Left empty, the engine keeps its own catalogue; 1024 and -1 make the catalogue size
        // invalid on either side.
        std::optional<int> maximumLanguageID;
        LanguageWorkerError::Kind kind;
        std::string description;
    };
    using K = LanguageWorkerError::Kind;
    const std::vector<Case> cases{
        {"400 kHz",
         fast,
         "{}",
         {},
         K::audioUnavailable,
         "Audio konnte nicht gelesen werden: Nicht unterstütztes Audioformat."},
        {"no audio file", session.base / "junk.wav", "{}", {}, K::audioUnavailable, ""},
        {"model does not load",
         voiced,
         R"({"loads": false})",
         {},
         K::modelLoad,
         "whisper.cpp konnte das Language-ID-Modell nicht laden."},
        {"mel fails",
         voiced,
         R"({"melResult": -3})",
         {},
         K::inference,
         "whisper.cpp Language-ID ist fehlgeschlagen: Mel-Konvertierung: -3"},
        {"detection fails",
         voiced,
         R"({"autoDetectResult": -7})",
         {},
         K::inference,
         "whisper.cpp Language-ID ist fehlgeschlagen: Auto-Detect: -7"},
        {"catalogue too large", voiced, "{}", 1024, K::inference,
         "whisper.cpp Language-ID ist fehlgeschlagen: Sprachkatalog ist ungültig."},
        {"catalogue negative", voiced, "{}", -1, K::inference,
         "whisper.cpp Language-ID ist fehlgeschlagen: Sprachkatalog ist ungültig."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWhisperEngine::Settings settings = scriptedSettings();
        settings.maximumLanguageID = c.maximumLanguageID;
        // A separate engine per case keeps the count of live contexts limited to that case.
        ScriptedWhisperEngine scripted(settings);
        writeScript(model, c.script);
        auto failing = identificationRequest(session, c.audio, model);
        std::optional<LanguageWorkerError> failure;
        // Only LanguageWorkerError is caught. An exception of another type would leave the test
        // body and be reported by the framework as a failure.
        try {
            LanguageDetector(failing, scripted).analyze();
        } catch (const LanguageWorkerError& error) {
            failure = error;
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), c.kind);
        // An empty description means that only the kind is compared.
        if (!c.description.empty()) {
            EXPECT_EQ(failure->localizedDescription(), c.description);
        }
        // The mel and detection cases fail after the model was loaded, so the context has to be
        // freed on the error path too.
        EXPECT_EQ(scripted.liveContextCount(), 0);
    }
}

TEST(LanguageDetector, MoreDecodedSamplesThanTheCapFail) {
    // The planner keeps three windows within 30 s, so only a converter that
    // gave more than it was asked for gets here.
    std::int64_t total = 0;
    // total is a running sum that the function updates in place. At 16 kHz the two calls add 10 s
    // and 20 s and reach 480,000 samples, or 30 s, which is still allowed; one more sample fails.
    LanguageDetector::countDecodedSamples(total, 160000);
    LanguageDetector::countDecodedSamples(total, 320000);
    EXPECT_EQ(total, 480000);
    try {
        LanguageDetector::countDecodedSamples(total, 1);
        FAIL() << "no failure";
    } catch (const LanguageWorkerError& error) {
        EXPECT_EQ(error.localizedDescription(),
                  "Audio konnte nicht nach 16-kHz-Mono konvertiert werden: Analyse-Samplegrenze überschritten.");
    }
}

TEST(LanguageDetector, SupportedFormatsAndThreadCounts) {
    using platform::audio::AudioFormat;
    // Both ends of each range are accepted: 8,000 to 384,000 Hz and 1 to 32 channels. The refused
    // formats each break one bound only.
    EXPECT_TRUE(LanguageDetector::isSupportedFormat(AudioFormat::standard(8000, 1)));
    EXPECT_TRUE(LanguageDetector::isSupportedFormat(AudioFormat::standard(384000, 32)));
    EXPECT_FALSE(LanguageDetector::isSupportedFormat(AudioFormat::standard(400000, 1)));
    EXPECT_FALSE(LanguageDetector::isSupportedFormat(AudioFormat::standard(7999, 1)));
    EXPECT_FALSE(LanguageDetector::isSupportedFormat(AudioFormat::standard(48000, 0)));
    EXPECT_FALSE(LanguageDetector::isSupportedFormat(AudioFormat::standard(48000, 33)));
    // Comparisons with NaN are false, so a check that only looked for rates too low or too high
    // would let this one through.
    EXPECT_FALSE(LanguageDetector::isSupportedFormat(AudioFormat::standard(std::nan(""), 1)));

    // Half the processors, at least 1 and at most 4: 1 processor still gives 1 thread, 8 give 4,
    // and 12 give 4 instead of 6.
    const std::vector<std::pair<int, int>> threads{{1, 1}, {2, 1}, {4, 2}, {8, 4}, {12, 4}};
    for (const auto& [processors, expected] : threads) {
        EXPECT_EQ(LanguageDetector::threadCount(processors), expected) << processors;
    }
}

TEST(LanguageDetector, AStereo48kWindowBecomes16kMono) {
    SessionFolder session;
    const auto audio = session.base / "stereo.wav";
    writeRecording(audio, voicedSamples(12.0, 48000), 48000, 2);
    platform::audio::AudioFileReader reader(audio);
    // 480,000 frames at 48 kHz become 160,000 at 16 kHz; the expected capacity is 4,096 samples
    // larger than that.
    EXPECT_EQ(LanguageDetector::outputCapacity(480000, 48000), 164096u);
    // The range is in milliseconds. It starts and ends inside the 12 s recording, so the result
    // must have exactly 10 s, or 160,000 samples, despite the larger capacity.
    const auto samples = LanguageDetector::convertToMono16k(reader, {1000, 11000});
    EXPECT_EQ(samples.size(), 160000u);
    // Both channels carry the tone, so their mean keeps its level.
    EXPECT_NEAR(LanguageDetector::voicedDuration(samples), 10.0, 0.05);
}

TEST(LanguageDetector, VoicedTimeCountsLoudFramesOnly) {
    const auto tone = voicedSamples(1.0, 16000);
    EXPECT_EQ(LanguageDetector::voicedDuration({}), 0.0);
    EXPECT_EQ(LanguageDetector::voicedDuration(std::vector<float>(16000, 0.0f)), 0.0);
    // A constant offset has a peak but no deviation.
    EXPECT_EQ(LanguageDetector::voicedDuration(std::vector<float>(16000, 0.5f)), 0.0);
    EXPECT_EQ(LanguageDetector::voicedDuration(tone), 1.0);
    // A last frame of 159 samples is not counted, one of 160 is.
    std::vector<float> shortTail(tone.begin(), tone.begin() + 320 + 159);
    // Equals 0.02 s: the 159 samples at the end add nothing.
    EXPECT_EQ(LanguageDetector::voicedDuration(shortTail), 320 / 16000.0);
    std::vector<float> tail(tone.begin(), tone.begin() + 320 + 160);
    // Equals 0.03 s: the tail adds its own 160 samples and is not rounded up to a longer frame.
    EXPECT_EQ(LanguageDetector::voicedDuration(tail), 480 / 16000.0);
    // A NaN never raises the peak; a quiet tone stays below the thresholds.
    std::vector<float> quiet(320, 0.0f);
    // Alternating 0.011 and 0 gives a peak of 0.011 and, before the NaN is set, a mean and a
    // standard deviation of about 0.0055.
    for (std::size_t i = 0; i < quiet.size(); i += 2) quiet[i] = 0.011f;
    // Index 5 is odd, so the NaN replaces a zero and the loud samples stay as they are.
    quiet[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(LanguageDetector::voicedDuration(quiet), 0.0);
}

TEST(LanguageDetector, DetectionKeepsUsableProbabilitiesRanked) {
    ScriptedWhisperEngine::Settings settings = scriptedSettings();
    settings.languages = {"EN", "de", "fr", "it", "es", "nl"};
    // Id 6 has no text in the catalogue.
    settings.maximumLanguageID = 6;
    ScriptedWhisperEngine engine(settings);
    SessionFolder session;
    // Entries stand in order of language id. The null for "de", the negative value for "fr" and id
    // 6 without a text are dropped, while 1.5 for "it" is cut to 1.0 and -0.0 for "es" stays as
    // zero.
    writeScript(session.base / "m.bin", R"({"detections": [[0.25, null, -0.5, 1.5, -0.0, 0.25, 0.9]]})");
    // The owner keeps the context while detect() only borrows it through get(). It is declared
    // after the engine and is therefore destroyed before it.
    WhisperContextOwner context(engine, engine.initFromFile((session.base / "m.bin").string(), {}));
    ipc::AutomaticLanguageIDRequest request;
    // A default request is enough, because samples, context and thread count are passed in
    // directly.
    const auto ranking = LanguageDetector(request, engine).detect(voicedSamples(1.0, 16000), context.get(), 3);
    // "EN" comes out in lower case, and the tie at 0.25 puts "en" before "nl".
    const Probabilities expected{{"it", 1.0}, {"en", 0.25}, {"nl", 0.25}, {"es", 0.0}};
    EXPECT_EQ(ranking, expected);
    // The thread count given to detect() must reach the mel computation unchanged.
    EXPECT_EQ(engine.melThreadCounts(), std::vector<int>{3});
}

TEST(LanguageDetector, AggregationWeightsByVoicedTimeAndBreaksTiesByCode) {
    // Builds a detection with just the two inputs that aggregation needs: the voiced seconds as
    // weight and the full, uncut ranking.
    auto window = [](double voiced, Probabilities all) {
        WindowDetection detection;
        detection.response.voicedDurationSeconds = voiced;
        detection.allProbabilities = std::move(all);
        return detection;
    };
    const std::vector<WindowDetection> detections{
        window(1.0, {{"de", 0.8}, {"en", 0.2}}),
        window(3.0, {{"en", 0.7}, {"de", 0.3}}),
        // Not analysed, or not voiced: no weight.
        window(2.0, {}),
        window(0.0, {{"fr", 1.0}}),
    };
    // Only the first two windows count, with a total weight of 1 + 3 = 4. That gives "en" 2.3 / 4
    // = 0.575 and "de" 1.7 / 4 = 0.425. If the 2 s window without probabilities had weight, the
    // divisor would be 6 and both values too low.
    const auto aggregate = LanguageDetector::aggregateProbabilities(detections, 8);
    ASSERT_EQ(aggregate.size(), 2u);
    EXPECT_EQ(aggregate[0].languageCode, "en");
    EXPECT_NEAR(aggregate[0].probability, (0.2 * 1 + 0.7 * 3) / 4, 1e-12);
    EXPECT_NEAR(aggregate[1].probability, (0.8 * 1 + 0.3 * 3) / 4, 1e-12);
    EXPECT_TRUE(LanguageDetector::aggregateProbabilities(detections, 0).empty());
    // With a total weight of zero there is no mean to form, so the result is empty instead of a
    // division by zero.
    EXPECT_TRUE(LanguageDetector::aggregateProbabilities({window(0.0, {{"de", 1.0}})}, 3).empty());

    // "fr" comes first in the input but "de" is expected, so the tie is sorted by code before the
    // list is cut to one entry.
    const auto tie = LanguageDetector::aggregateProbabilities({window(1.0, {{"fr", 0.5}, {"de", 0.5}})}, 1);
    EXPECT_EQ(tie, (Probabilities{{"de", 0.5}}));
}

} // namespace
} // namespace velmora::langworker
