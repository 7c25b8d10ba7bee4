// The custom-words pass over one transcript, with the real language worker
// (scripted engine) re-decoding the recording.
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/CustomWords/CustomWordsBoostRefiner.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/foundation/JsonReader.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace langworker::testing;
using Decision = CustomWordsBoostRefinement::Decision;
using Kind = Decision::Kind;

// The word "kwark" stands in for a misheard "Quark": both have the sound form "kvark", so the term
// selection finds the custom word although the spelling differs.
const std::string fastTranscript = "wir treffen uns bei kwark und co";
const std::vector<std::string> vocabulary = {"Quark", "Quarkus", "Kohl"};
// The terms a refinement reports once selection has run, best match first. It reports them even
// when a later step fails, so tests that end in a missing language or a refused worker expect them
// too.
const std::vector<std::string> chosen = {"Quark", "Quarkus", "Kohl"};

// Each test gets its own folder, recording and engines, so no script, record or worker carries
// over to the next test.
class CustomWordsRefiner : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::canonical(scratch.path());
        // The scripted worker answers with a fixed text whatever it hears, so one recording serves
        // all tests.
        writeRecording(audio, voicedSamples(2.0, 16000), 16000);
    }

    // An engine whose worker re-decodes every recording as `text`.
    std::shared_ptr<CustomWordsBoostEngine> engineAnswering(const std::string& text, bool prewarmed = true) {
        // The counter gives each engine its own script file, so a test that makes several engines
        // does not overwrite the script of an earlier one.
        const fs::path model = base / ("model-" + std::to_string(++models) + ".json");
        // The inner braces make "segments" an array with one element. Engines of one test share
        // the record file, which is where lastLanguage() looks.
        writeScript(model, nlohmann::json{{"segments", {text}}, {"record", record.string()}}.dump());
        const auto descriptor = describeModel(model, "fixture");
        CustomWordsBoostWorkerConfiguration configuration;
        configuration.executableURL = scriptedWorkerProgram();
        configuration.modelURL = model;
        configuration.model = descriptor;
        configuration.ipcRootURL = base / "Velmora" / "CustomWordsWorkerIPC";
        configuration.usesGPU = false;
        configuration.environmentOverrides = {
            {"VELMORA_TEST_CUSTOM_WORDS_MODEL", ipc::ParakeetIPCJSON::encode(descriptor)}};
        auto engine = std::make_shared<CustomWordsBoostEngine>(configuration);
        // Without this the worker is not ready when the refiner asks, and the decision is notReady
        // instead of one about the text. Tests that need a re-decoded text rely on the default.
        if (prewarmed) engine->prewarm();
        engines.push_back(engine);
        return engine;
    }

    CustomWordsBoostRefiner refiner(std::shared_ptr<CustomWordsBoostEngine> engine, bool installed = true) {
        // The lambda copies the flag because it is called during refine(), after this function has
        // returned.
        return {true, std::move(engine), [installed] { return installed; }};
    }

    std::string lastLanguage() const {
        // Reads the last full decode in the record, so call it only after a refinement that
        // reached the worker's decode; back() on an empty array is undefined.
        return nlohmann::json::parse(readFile(record))["full"].back()["language"].get<std::string>();
    }

    // Runs before the fixture's members are destroyed, so the workers are stopped while the
    // scratch folder with their scripts and IPC files still exists.
    void TearDown() override {
        for (const auto& engine : engines) engine->shutdown();
    }

    // Must stay ahead of the paths below: members are initialized in declaration order, and audio
    // and record are built from it.
    platform::testing::TemporaryDirectory scratch;
    fs::path base;
    fs::path audio = scratch / "recording.wav";
    fs::path record = scratch / "record.json";
    int models = 0;
    std::vector<std::shared_ptr<CustomWordsBoostEngine>> engines;
};

// A plain result with neither a fallback reason nor a language decision; tests that need those set
// them afterwards.
TranscriptionResult parakeetResult(std::string text = fastTranscript) {
    return {std::move(text), TranscriptionEngine::parakeetV3, std::nullopt, std::nullopt};
}

// The scripted text would be accepted and applied if it were asked for, so a check that let a case
// through would show up as a changed result.
TEST_F(CustomWordsRefiner, DecisionsBeforeTheWorkerLeaveTheResultAlone) {
    const auto engine = engineAnswering(" Wir treffen uns bei Quark und co");
    auto platformResult = parakeetResult();
    platformResult.engine = TranscriptionEngine::appleSpeech;
    // Apart from the rows with no usable refiner, each row spoils one condition. The last two
    // already carry terms because words are chosen before the language is worked out: "abcd" is
    // too long for a code, and "_-" holds nothing but separators.
    const struct {
        const char* name;
        CustomWordsBoostRefiner refiner;
        TranscriptionResult result;
        std::vector<std::string> vocabulary;
        std::string locale;
        Kind kind;
        std::vector<std::string> terms;
    } cases[] = {
        {"disabled", CustomWordsBoostRefiner::disabled(), parakeetResult(), vocabulary, "de_DE", Kind::switchedOff, {}},
        {"no engine",
         {true, nullptr, [] { return true; }},
         parakeetResult(),
         vocabulary,
         "de_DE",
         Kind::switchedOff,
         {}},
        {"switched off",
         {false, engine, [] { return true; }},
         parakeetResult(),
         vocabulary,
         "de_DE",
         Kind::switchedOff,
         {}},
        {"platform recognizer", refiner(engine), platformResult, vocabulary, "de_DE", Kind::otherEngine, {}},
        {"model missing", refiner(engine, false), parakeetResult(), vocabulary, "de_DE", Kind::modelMissing, {}},
        {"empty vocabulary", refiner(engine), parakeetResult(), {}, "de_DE", Kind::noMatchingWords, {}},
        {"nothing sounds alike", refiner(engine), parakeetResult(), {"Zebra"}, "de_DE", Kind::noMatchingWords, {}},
        {"four-letter language", refiner(engine), parakeetResult(), vocabulary, "abcd_EF", Kind::noLanguage, chosen},
        {"no language at all", refiner(engine), parakeetResult(), vocabulary, "_-", Kind::noLanguage, chosen},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto refinement = testCase.refiner.refine(testCase.result, audio, testCase.locale, testCase.vocabulary);
        EXPECT_EQ(refinement.decision, Decision::of(testCase.kind)) << toString(refinement.decision);
        EXPECT_EQ(refinement.result, testCase.result);
        EXPECT_EQ(refinement.terms, testCase.terms);
        // Exactly zero, since no time is counted when the worker is never asked.
        EXPECT_EQ(refinement.seconds, 0);
    }
}

// Sets every optional part of the result, so that the comparison below notices if a refinement
// drops one.
TEST_F(CustomWordsRefiner, AppliesACloseTextThatAddsACustomWord) {
    auto result = parakeetResult();
    result.engine = TranscriptionEngine::parakeetUltra;
    result.fallbackReason = "Grund";
    TranscriptionLanguageDecision languageDecision;
    languageDecision.resolvedLanguageCode = "de";
    languageDecision.reason = "confident";
    result.automaticLanguageDecision = languageDecision;

    const auto refinement =
        refiner(engineAnswering(" Wir treffen uns bei Quark und co")).refine(result, audio, "pt_BR", vocabulary);
    EXPECT_EQ(refinement.decision, Decision::of(Kind::applied)) << toString(refinement.decision);
    // Only the transcript may differ from the input. The expected text also has no leading space,
    // although the script's answer starts with one.
    auto expected = result;
    expected.rawTranscript = "Wir treffen uns bei Quark und co";
    EXPECT_EQ(refinement.result, expected);
    EXPECT_EQ(refinement.terms, chosen);
    EXPECT_GT(refinement.seconds, 0);
    // The automatic decision's language wins over the locale.
    EXPECT_EQ(lastLanguage(), "de");
}

// The locale is cut at its first separator, underscore or hyphen: "pt_BR" gives "pt" and
// "yue-Hant-HK" gives "yue".
TEST_F(CustomWordsRefiner, LanguageComesFromTheLocaleWithoutADecision) {
    const auto engine = engineAnswering(" Wir treffen uns bei Quark und co");
    auto refinement = refiner(engine).refine(parakeetResult(), audio, "pt_BR", vocabulary);
    EXPECT_EQ(refinement.decision, Decision::of(Kind::applied));
    EXPECT_EQ(lastLanguage(), "pt");
    // "yue" is a valid code; this worker's library does not know it.
    refinement = refiner(engine).refine(parakeetResult(), audio, "yue-Hant-HK", vocabulary);
    // A language the worker refuses makes the refinement unavailable rather than noLanguage,
    // because the code itself passed the refiner's check.
    EXPECT_EQ(refinement.decision, Decision::unavailable(CustomWordsBoostUnavailableReason::rejected));
    EXPECT_EQ(refinement.terms, chosen);
}

TEST_F(CustomWordsRefiner, KeepsTheFastTranscriptUnlessTheNewTextIsCloseAndAddsAWord) {
    // Closeness is judged before new words. " Quark" does add a custom word, but getting there
    // from the seven fast words takes seven edits, 7/7, far above the 0.65 limit. The second text
    // has nine words and shares none, 9/9. The third equals the fast transcript, so it is close
    // but adds nothing.
    const struct {
        const char* redecoded;
        Kind kind;
    } cases[] = {
        {" Quark", Kind::keptFastTranscript},
        {" Heute gibt es leider gar nichts mehr zu essen", Kind::keptFastTranscript},
        {" wir treffen uns bei kwark und co", Kind::noNewCustomWord},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.redecoded);
        const auto refinement =
            refiner(engineAnswering(testCase.redecoded)).refine(parakeetResult(), audio, "de_DE", vocabulary);
        EXPECT_EQ(refinement.decision, Decision::of(testCase.kind)) << toString(refinement.decision);
        EXPECT_EQ(refinement.result, parakeetResult());
        EXPECT_EQ(refinement.terms, chosen);
        EXPECT_GT(refinement.seconds, 0);
    }
}

// The engine is deliberately not prewarmed. The refiner then gives up at once and keeps the fast
// transcript, so a dictation is not held up by a worker's start.
TEST_F(CustomWordsRefiner, WorkerStillStartingIsNotWaitedFor) {
    const auto refinement = refiner(engineAnswering(" Quark", false)).refine(parakeetResult(), audio, "de", vocabulary);
    EXPECT_EQ(refinement.decision, Decision::unavailable(CustomWordsBoostUnavailableReason::notReady));
    EXPECT_EQ(refinement.terms, chosen);
    EXPECT_EQ(refinement.result, parakeetResult());
}

} // namespace
} // namespace velmora
