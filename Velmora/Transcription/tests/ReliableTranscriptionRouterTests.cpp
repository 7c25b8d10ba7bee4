/*
 * Checks which engine the router asks for a locale, when it turns to another one, and what the
 * result or error says about it. Parakeet, the platform recognizer and the language identifier are
 * fakes that share one Engines by reference, which must outlive the router. Each fake notes its
 * call and then returns or throws what the test scripted. The tests compare the calls in order,
 * along with the engine, the fallback reason and the automatic language decision. Since calls add
 * up, tests that go on with the same Engines clear them before counting again.
 */
#include "Velmora/Transcription/ReliableTranscriptionRouter.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/CombinedTranscriptionError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Domain/TranscriptionFailureCause.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationError.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

struct EngineCall {
    std::string engine;
    // As the router passed it on, so the tests see whether the spelling was changed.
    std::string locale;
};

// Engines that answer what the test scripts and record each call.
struct Engines {
    // One list for the three engines, which keeps the order between them.
    std::vector<EngineCall> calls;
    // Names no engine; a result made from this transcript carries parakeetV3.
    std::function<EngineTranscript()> parakeet = [] { return EngineTranscript{"parakeet text"}; };
    std::function<std::string()> platform = [] { return std::string("platform text"); };
    // Used as it stands only where a test looks no further than the first call.
    std::function<AutomaticLanguageIdentification()> identify = [] { return AutomaticLanguageIdentification{}; };
};

class FakeParakeet : public ParakeetTranscribing {
public:
    explicit FakeParakeet(Engines& engines) : engines_(engines) {}
    EngineTranscript transcribeWithEngine(const std::filesystem::path&, const std::string& locale,
                                          const std::vector<std::string>&, std::stop_token) override {
        // Noted before the script runs, so a call that throws is counted too. The path is ignored,
        // which is why the tests need no audio file.
        engines_.calls.push_back({"parakeet", locale});
        return engines_.parakeet();
    }

private:
    Engines& engines_;
};

class FakePlatformEngine : public TranscriptionServing {
public:
    explicit FakePlatformEngine(Engines& engines) : engines_(engines) {}
    std::string transcribe(const std::filesystem::path&, const std::string& locale, const std::vector<std::string>&,
                           std::stop_token) override {
        engines_.calls.push_back({"platform", locale});
        return engines_.platform();
    }

private:
    Engines& engines_;
};

class FakeIdentifier : public AutomaticLanguageIdentifying {
public:
    explicit FakeIdentifier(Engines& engines) : engines_(engines) {}
    AutomaticLanguageIdentification identifyLanguage(const std::filesystem::path&, const std::string& locale,
                                                     std::stop_token) override {
        // For an automatic request this is the router's fallback locale, not the automatic
        // identifier.
        engines_.calls.push_back({"identify", locale});
        return engines_.identify();
    }

private:
    Engines& engines_;
};

// preferred lists the locales for which the platform goes first. fallbackLocale is what an
// automatic request uses when no language can be detected or the detected one cannot be
// recognised.
ReliableTranscriptionRouter makeRouter(Engines& engines, std::set<std::string> preferred = {},
                                       std::string fallbackLocale = "de-DE") {
    return ReliableTranscriptionRouter(std::make_shared<FakeParakeet>(engines),
                                       std::make_shared<FakePlatformEngine>(engines),
                                       std::make_shared<FakeIdentifier>(engines), fallbackLocale, preferred);
}

// The kind decides whether the platform is asked afterwards; the message should turn up in the
// fallback reason.
ParakeetTranscriptionError workerFailure(ipc::ParakeetWorkerFailureKind kind) {
    return ParakeetTranscriptionError::workerFailure({kind, "Modell kaputt"});
}

// Flattens the calls to entries such as "platform:de_AT", so one comparison covers engine, locale
// and order.
std::vector<std::string> enginesCalled(const Engines& engines) {
    std::vector<std::string> names;
    for (const auto& call : engines.calls) names.push_back(call.engine + ":" + call.locale);
    return names;
}

TEST(ReliableTranscriptionRouter, ChoosesTheEngineFromTheLocaleAlone) {
    struct Case {
        std::string locale;
        std::set<std::string> preferred;
        std::vector<std::string> calls;
        TranscriptionEngine engine;
    };
    // Preferred locales match without regard to case or to underscore and hyphen, but the region
    // counts: "de-at" does not cover de-DE. Otherwise the language decides, with German, English
    // and Portuguese going to Parakeet and Japanese and Chinese to the platform. "-DE" has no
    // language part and still goes to Parakeet. The engine gets the caller's spelling in each
    // case.
    const Case cases[] = {
        {"de_AT", {"de-at"}, {"platform:de_AT"}, TranscriptionEngine::appleSpeech},
        {"de-AT", {"de_AT"}, {"platform:de-AT"}, TranscriptionEngine::appleSpeech},
        {"de_AT", {}, {"parakeet:de_AT"}, TranscriptionEngine::parakeetV3},
        {"de-DE", {"de-at"}, {"parakeet:de-DE"}, TranscriptionEngine::parakeetV3},
        {"en_US", {}, {"parakeet:en_US"}, TranscriptionEngine::parakeetV3},
        {"pt-BR", {}, {"parakeet:pt-BR"}, TranscriptionEngine::parakeetV3},
        {"-DE", {}, {"parakeet:-DE"}, TranscriptionEngine::parakeetV3},
        {"ja-JP", {}, {"platform:ja-JP"}, TranscriptionEngine::appleSpeech},
        {"zh-Hans", {}, {"platform:zh-Hans"}, TranscriptionEngine::appleSpeech},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so the list holds the calls of this case alone.
        Engines engines;
        const auto result = makeRouter(engines, c.preferred).transcribeWithProvenance("/a.caf", c.locale, {});
        EXPECT_EQ(enginesCalled(engines), c.calls) << c.locale;
        EXPECT_EQ(result.engine, c.engine) << c.locale;
        // An engine that answers at the first try leaves no reason behind.
        EXPECT_FALSE(result.fallbackReason) << c.locale;
    }
    // The automatic identifier is recognised in any case, and the language identifier is asked
    // before a speech engine.
    for (const char* automatic : {"VELMORA-AUTO", "velmora-auto", "Velmora-Auto"}) {
        Engines engines;
        makeRouter(engines).transcribeWithProvenance("/a.caf", automatic, {});
        ASSERT_FALSE(engines.calls.empty());
        EXPECT_EQ(engines.calls.front().engine, "identify") << automatic;
    }
}

TEST(ReliableTranscriptionRouter, PlatformAloneKeepsItsTextUntrimmedAndRefusesBlankText) {
    Engines engines;
    // The spaces must survive: the router tests for blank text but hands on what the engine gave.
    engines.platform = [] { return std::string(" hi "); };
    EXPECT_EQ(makeRouter(engines).transcribe("/a.caf", "ja-JP", {}), " hi ");
    engines.platform = [] { return std::string(" \n "); };
    try {
        makeRouter(engines).transcribeWithProvenance("/a.caf", "ja-JP", {});
        FAIL();
    } catch (const TranscriptionError& error) {
        // Japanese has no second engine to turn to, so the error is a plain emptyResult and not a
        // combined one.
        EXPECT_EQ(error.errorCase(), TranscriptionError::Case::emptyResult);
    }
}

TEST(ReliableTranscriptionRouter, ParakeetFirstEndsOnEmptyOrChangedAudioWithoutThePlatform) {
    Engines engines;
    // Blank text from Parakeet counts as an answer without speech, not as a failure, so the
    // platform is not asked.
    engines.parakeet = [] { return EngineTranscript{" \n"}; };
    EXPECT_THROW(makeRouter(engines).transcribeWithProvenance("/a.caf", "de-DE", {}), TranscriptionError);
    EXPECT_EQ(enginesCalled(engines), std::vector<std::string>{"parakeet:de-DE"});

    engines.calls.clear();
    // This kind of failure ends the call with Parakeet's own error. Compare modelLoad in the next
    // test, which leads on to the platform.
    engines.parakeet = []() -> EngineTranscript { throw workerFailure(ipc::ParakeetWorkerFailureKind::audioChanged); };
    try {
        makeRouter(engines).transcribeWithProvenance("/a.caf", "de-DE", {});
        FAIL();
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.failure()->kind, ipc::ParakeetWorkerFailureKind::audioChanged);
    }
    EXPECT_EQ(enginesCalled(engines), std::vector<std::string>{"parakeet:de-DE"});

    // Parakeet's own cancelled error is turned into CancellationError, the type callers get for a
    // stopped run.
    engines.parakeet = []() -> EngineTranscript { throw ParakeetTranscriptionError::cancelled(); };
    EXPECT_THROW(makeRouter(engines).transcribeWithProvenance("/a.caf", "de-DE", {}), CancellationError);

    std::stop_source stop;
    engines.calls.clear();
    // The failure alone would lead to the platform. Because the caller's stop is already requested
    // when it arrives, cancellation wins and the platform is never called.
    engines.parakeet = [&]() -> EngineTranscript {
        stop.request_stop();
        throw workerFailure(ipc::ParakeetWorkerFailureKind::modelLoad);
    };
    EXPECT_THROW(makeRouter(engines).transcribeWithProvenance("/a.caf", "de-DE", {}, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(enginesCalled(engines), std::vector<std::string>{"parakeet:de-DE"});
}

TEST(ReliableTranscriptionRouter, ParakeetFailureFallsBackToThePlatformWithItsReason) {
    Engines engines;
    engines.parakeet = []() -> EngineTranscript { throw workerFailure(ipc::ParakeetWorkerFailureKind::modelLoad); };
    engines.platform = [] { return std::string("Hallo"); };
    const auto result = makeRouter(engines).transcribeWithProvenance("/a.caf", "de-DE", {});
    EXPECT_EQ(result.rawTranscript, "Hallo");
    EXPECT_EQ(result.engine, TranscriptionEngine::appleSpeech);
    ASSERT_TRUE(result.fallbackReason);
    // The reason starts with the name of the failed engine and carries the worker's message behind
    // it.
    EXPECT_EQ(result.fallbackReason->rfind("Parakeet v3: ", 0), 0u) << *result.fallbackReason;
    EXPECT_NE(result.fallbackReason->find("Modell kaputt"), std::string::npos);

    // Runs the double failure twice, once with the platform throwing and once with it returning
    // blank text.
    for (bool blankPlatform : {false, true}) {
        engines.parakeet = []() -> EngineTranscript { throw ParakeetTranscriptionError::timedOut(30, false); };
        engines.platform = [blankPlatform]() -> std::string {
            if (blankPlatform) return "  ";
            throw TranscriptionError::unavailable();
        };
        try {
            makeRouter(engines).transcribeWithProvenance("/a.caf", "de-DE", {});
            FAIL();
        } catch (const CombinedTranscriptionError& error) {
            // Primary is the engine asked first, fallback the one asked second.
            EXPECT_EQ(error.primary().engine, TranscriptionEngine::parakeetV3);
            EXPECT_EQ(error.fallback().engine, TranscriptionEngine::appleSpeech);
            // Blank platform text is reported with the message of emptyResult, as if the platform
            // had thrown it.
            EXPECT_EQ(error.fallback().message, blankPlatform ? TranscriptionError::emptyResult().what()
                                                              : TranscriptionError::unavailable().what());
            const std::string text = error.what();
            EXPECT_EQ(text.rfind("Parakeet v3 fehlgeschlagen: ", 0), 0u) << text;
            EXPECT_NE(text.find("Offline-Spracherkennung ebenfalls fehlgeschlagen: "), std::string::npos) << text;
        }
    }
}

// A failure of the larger model is reported under its own name, on either
// road to the platform recognizer, and one of the configured model (or one
// that says nothing of its model) under the configured one's.
TEST(ReliableTranscriptionRouter, AParakeetFailureNamesTheModelThatFailed) {
    using Variant = ipc::ParakeetModelVariant;
    // Says nothing of a model. failedWith leaves this object as it is, so it can serve as the
    // third case below.
    const auto failure = ParakeetTranscriptionError::timedOut(30, false);
    struct Case {
        const char* what;
        ParakeetTranscriptionError error;
        // The engine the combined error has to name when the platform fails as well.
        TranscriptionEngine named;
        const char* prefix;
    };
    const std::vector<Case> cases = {
        {"the larger model", failure.failedWith(Variant::ultraInt8), TranscriptionEngine::parakeetUltra,
         "Parakeet Ultra: "},
        {"the configured model", failure.failedWith(Variant::v3Int8), TranscriptionEngine::parakeetV3,
         "Parakeet v3: "},
        {"no model said", failure, TranscriptionEngine::parakeetV3, "Parakeet v3: "},
    };
    for (const Case& c : cases) {
        Engines engines;
        engines.parakeet = [&]() -> EngineTranscript { throw c.error; };
        engines.platform = [] { return std::string("Hallo"); };
        const auto result = makeRouter(engines).transcribeWithProvenance("/a.caf", "de-DE", {});
        ASSERT_TRUE(result.fallbackReason) << c.what;
        // The failed model shows up as the start of the reason when the platform answers.
        EXPECT_EQ(result.fallbackReason->rfind(c.prefix, 0), 0u) << c.what << ": " << *result.fallbackReason;

        engines.platform = []() -> std::string { throw TranscriptionError::unavailable(); };
        // The empty set goes with de-DE, where Parakeet is asked first and its failure is the
        // primary one. The set with "de-at" goes with de_AT, where the platform is first and
        // Parakeet's failure is the fallback one.
        for (const std::set<std::string>& preferred : {std::set<std::string>{}, {"de-at"}}) {
            try {
                makeRouter(engines, preferred).transcribeWithProvenance("/a.caf", preferred.empty() ? "de-DE" : "de_AT",
                                                                       {});
                ADD_FAILURE() << c.what;
            } catch (const CombinedTranscriptionError& error) {
                const auto& parakeet = preferred.empty() ? error.primary() : error.fallback();
                EXPECT_EQ(parakeet.engine, c.named) << c.what;
            }
        }
    }
}

TEST(ReliableTranscriptionRouter, PlatformFirstFallsBackToParakeet) {
    Engines engines;
    // With the platform first, blank text is a failure that leads on to Parakeet. When Parakeet is
    // blank as well, the call ends with a TranscriptionError.
    engines.platform = [] { return std::string(""); };
    engines.parakeet = [] { return EngineTranscript{" "}; };
    EXPECT_THROW(makeRouter(engines, {"de-at"}).transcribeWithProvenance("/a.caf", "de_AT", {}), TranscriptionError);
    EXPECT_EQ(enginesCalled(engines), (std::vector<std::string>{"platform:de_AT", "parakeet:de_AT"}));

    // Now the platform is still blank and Parakeet fails for good, so both causes are reported,
    // the platform's as the primary one.
    engines.parakeet = []() -> EngineTranscript { throw ParakeetTranscriptionError::timedOut(30, false); };
    try {
        makeRouter(engines, {"de-at"}).transcribeWithProvenance("/a.caf", "de_AT", {});
        FAIL();
    } catch (const CombinedTranscriptionError& error) {
        EXPECT_EQ(error.primary().engine, TranscriptionEngine::appleSpeech);
        EXPECT_EQ(error.fallback().engine, TranscriptionEngine::parakeetV3);
    }

    engines.platform = []() -> std::string { throw TranscriptionError::timedOut(); };
    // The transcript names the larger model, and the result has to keep that name while the reason
    // tells of the platform's timeout.
    engines.parakeet = [] { return EngineTranscript{"Servus", TranscriptionEngine::parakeetUltra}; };
    const auto result = makeRouter(engines, {"de-at"}).transcribeWithProvenance("/a.caf", "de_AT", {});
    EXPECT_EQ(result.engine, TranscriptionEngine::parakeetUltra);
    EXPECT_EQ(result.fallbackReason, std::string("Offline-Spracherkennung: ") + TranscriptionError::timedOut().what());
}

TEST(ReliableTranscriptionRouter, FallbackLocaleAndPreferredKeys) {
    // Takes the first usable entry: blank ones and the automatic identifier, in any case, are
    // passed over. With nothing left the answer is en-US.
    EXPECT_EQ(ReliableTranscriptionRouter::systemAutomaticFallbackLocaleIdentifier({"velmora-auto", "de-DE"}), "de-DE");
    EXPECT_EQ(ReliableTranscriptionRouter::systemAutomaticFallbackLocaleIdentifier({"", "VELMORA-AUTO"}), "en-US");
    EXPECT_EQ(ReliableTranscriptionRouter::systemAutomaticFallbackLocaleIdentifier({}), "en-US");
    Engines engines;
    // The keys are stored in lower case with a hyphen, so "de_AT" becomes "de-at"; the requested
    // "DE_at" below is brought to the same form before the lookup.
    EXPECT_EQ(makeRouter(engines, {"de_AT"}).applePreferredLocaleIdentifiers(), std::set<std::string>{"de-at"});
    EXPECT_EQ(makeRouter(engines, {"de_AT"}).transcribeWithProvenance("/a.caf", "DE_at", {}).engine,
              TranscriptionEngine::appleSpeech);

    struct Case {
        std::string identifier;
        std::optional<std::string> code;
    };
    // The code is the part before the first hyphen or underscore and must be two or three letters.
    // "x" is too short, "abcd" too long, and "d1" has a digit.
    const Case cases[] = {{"de_AT", "de"},     {"de-at", "de"},      {"yue-Hant-HK", "yue"}, {"en", "en"},
                          {"x", std::nullopt}, {"d1", std::nullopt}, {"abcd", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(ReliableTranscriptionRouter::languageCode(c.identifier), c.code) << c.identifier;
}

TEST(ReliableTranscriptionRouter, FailedIdentificationUsesTheFallbackLocale) {
    Engines engines;
    engines.identify = []() -> AutomaticLanguageIdentification {
        throw AutomaticLanguageIdentificationError::timedOut(30);
    };
    // The fallback locale fr-CA serves twice: it is passed to the identifier and, after the
    // failure, to Parakeet.
    const auto result = makeRouter(engines, {}, "fr-CA").transcribeWithProvenance("/a.caf", "velmora-auto", {});
    EXPECT_EQ(enginesCalled(engines), (std::vector<std::string>{"identify:fr-CA", "parakeet:fr-CA"}));
    ASSERT_TRUE(result.automaticLanguageDecision);
    const auto& decision = *result.automaticLanguageDecision;
    EXPECT_FALSE(decision.detectedLanguageCode);
    // Nothing was detected, so the code is cut from the fallback locale: "fr-CA" gives "fr".
    EXPECT_EQ(decision.resolvedLanguageCode, "fr");
    EXPECT_TRUE(decision.usedSystemFallback);
    EXPECT_EQ(decision.reason, "detector-failed");

    engines.calls.clear();
    // "x" has no valid language code, so the decision settles on "en".
    EXPECT_EQ(makeRouter(engines, {}, "x")
                  .transcribeWithProvenance("/a.caf", "velmora-auto", {})
                  .automaticLanguageDecision->resolvedLanguageCode,
              "en");

    engines.calls.clear();
    // A cancelled identification is not treated as a failed one: no fallback locale is tried and
    // no speech engine is called.
    engines.identify = []() -> AutomaticLanguageIdentification {
        throw AutomaticLanguageIdentificationError::cancelled();
    };
    EXPECT_THROW(makeRouter(engines).transcribeWithProvenance("/a.caf", "velmora-auto", {}), CancellationError);
    EXPECT_EQ(enginesCalled(engines), std::vector<std::string>{"identify:de-DE"});
}

TEST(ReliableTranscriptionRouter, DetectedLanguageThePlatformRefusesIsRetriedOnceWithTheFallbackLocale) {
    Engines engines;
    // A confident result for Japanese, a language the router sends to the platform and not to
    // Parakeet.
    engines.identify = [] {
        AutomaticLanguageIdentification identification;
        identification.decision.resolvedLanguageCode = "ja";
        identification.decision.detectedLanguageCode = "ja";
        identification.decision.usedSystemFallback = false;
        identification.decision.confidence = 0.9;
        identification.decision.reason = ipc::AutomaticLanguageDecisionReason::confident;
        return identification;
    };
    engines.platform = []() -> std::string { throw TranscriptionError::onDeviceRecognitionUnavailable("ja"); };
    const auto result = makeRouter(engines).transcribeWithProvenance("/a.caf", "velmora-auto", {});
    // The platform refuses "ja", so the router starts again with the fallback locale de-DE, which
    // belongs to Parakeet. The identifier is not asked a second time.
    EXPECT_EQ(enginesCalled(engines), (std::vector<std::string>{"identify:de-DE", "platform:ja", "parakeet:de-DE"}));
    EXPECT_EQ(result.engine, TranscriptionEngine::parakeetV3);
    ASSERT_TRUE(result.fallbackReason);
    // The detected language opens the reason, which tells this retry from a change of engine
    // within one locale.
    EXPECT_EQ(result.fallbackReason->rfind("Automatic ja: ", 0), 0u) << *result.fallbackReason;
    const auto& decision = *result.automaticLanguageDecision;
    // The decision is partly rewritten: the reason, the resolved language and the fallback flag
    // describe the retry, while the detected language and its confidence stay as identified.
    EXPECT_EQ(decision.reason, "detected-language-recognizer-failed");
    EXPECT_EQ(decision.detectedLanguageCode, "ja");
    EXPECT_EQ(decision.resolvedLanguageCode, "de");
    EXPECT_EQ(decision.confidence, 0.9);
    EXPECT_TRUE(decision.usedSystemFallback);

    // The retry's own failure replaces the first one.
    engines.calls.clear();
    engines.parakeet = []() -> EngineTranscript { throw workerFailure(ipc::ParakeetWorkerFailureKind::audioChanged); };
    // The caller sees Parakeet's error type, not the TranscriptionError with which the platform
    // refused the detected language.
    EXPECT_THROW(makeRouter(engines).transcribeWithProvenance("/a.caf", "velmora-auto", {}),
                 ParakeetTranscriptionError);
}

// v3 answering for a failed Ultra is a fallback of its own: the result says
// so on every road that ends with Parakeet's text.
TEST(ReliableTranscriptionRouter, AnUltraFailureV3AnsweredIsTheFallbackReason) {
    const auto ultraFailure = workerFailure(ipc::ParakeetWorkerFailureKind::transcription);
    // The text behind the prefix comes from TranscriptionFailureCause, so the test follows its
    // wording without spelling it out.
    const std::string ultraReason =
        "Parakeet Ultra: " + TranscriptionFailureCause(TranscriptionEngine::parakeetUltra, ultraFailure).message;
    const std::string platformReason =
        std::string(displayName(TranscriptionEngine::appleSpeech)) + ": " + TranscriptionError::timedOut().what();
    struct Case {
        const char* name;
        std::string locale;
        std::set<std::string> preferred;
        std::optional<std::string> reason;
    };
    // Where two engines failed before v3 answered, both reasons appear in the order of the
    // failures, separated by " | ". The automatic case expects the same reason as the direct one,
    // so a successful detection adds none of its own.
    const std::vector<Case> cases{
        {"Parakeet first", "de-DE", {}, ultraReason},
        {"the platform first, which failed", "de_AT", {"de-at"}, platformReason + " | " + ultraReason},
        {"the automatic language, Parakeet first", "velmora-auto", {}, ultraReason},
    };
    for (const Case& c : cases) {
        Engines engines;
        engines.parakeet = [&] {
            // Text and failure together: v3 supplied the words, and the third field carries the
            // exception that Ultra ended with.
            return EngineTranscript{"von v3", TranscriptionEngine::parakeetV3, std::make_exception_ptr(ultraFailure)};
        };
        // Reached only in the case with "de-at" preferred; in the other two Parakeet comes first
        // and answers.
        engines.platform = []() -> std::string { throw TranscriptionError::timedOut(); };
        engines.identify = [] {
            AutomaticLanguageIdentification identification;
            identification.decision.resolvedLanguageCode = "de";
            identification.decision.detectedLanguageCode = "de";
            identification.decision.usedSystemFallback = false;
            identification.decision.reason = ipc::AutomaticLanguageDecisionReason::confident;
            return identification;
        };
        const auto result = makeRouter(engines, c.preferred).transcribeWithProvenance("/a.caf", c.locale, {});
        EXPECT_EQ(result.rawTranscript, "von v3") << c.name;
        EXPECT_EQ(result.engine, TranscriptionEngine::parakeetV3) << c.name;
        // Compares optionals, so a missing reason fails the check as a wrong one does.
        EXPECT_EQ(result.fallbackReason, c.reason) << c.name;
    }

    // Ultra answering itself, or v3 chosen from the start, is no fallback.
    Engines engines;
    // The third field is left empty here, so there is no failure to report even though the larger
    // model answered.
    engines.parakeet = [] { return EngineTranscript{"von Ultra", TranscriptionEngine::parakeetUltra}; };
    EXPECT_EQ(makeRouter(engines).transcribeWithProvenance("/a.caf", "de-DE", {}).fallbackReason, std::nullopt);
}

} // namespace
} // namespace velmora
