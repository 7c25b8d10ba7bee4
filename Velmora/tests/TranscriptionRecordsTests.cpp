/*
 * Checks the records that tell how a transcription went: engine names, error texts, failure causes
 * and the language decision. A failure cause takes an engine and an exception and keeps a one-line
 * message and a type name; a combined error joins two such causes into one text for the user. The
 * language decision is checked through its JSON form in both directions. German texts are compared
 * in full, so a change of wording has to be made here as well.
 */
#include "Velmora/Domain/CombinedTranscriptionError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Domain/TranscriptionFailureCause.h"
#include "Velmora/Domain/TranscriptionLanguageDecision.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

using platform::foundation::decodeJson;
using platform::foundation::encodeJson;
using platform::foundation::parseJson;
using platform::foundation::writeJson;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += piece;
    return text;
}

// Each run of white space, line breaks included, becomes one space and the ends are trimmed. If
// nothing is left, a fixed text takes its place, so the message is never empty for blank input.
TEST(TranscriptionFailureCause, NormalisesTheErrorDescription) {
    struct Case {
        std::string description;
        std::string message;
    };
    // The ellipsis counts towards the limit: 1,024 characters pass untouched, while 1,025 are cut
    // to 1,023 plus "…", which is 1,024 again. The joined emoji is three code points but one
    // character, so 1,024 of them still fit.
    const std::vector<Case> cases = {
        {"", "Unbekannter Fehler"},
        {" \t\n\r\u2028\u00A0 ", "Unbekannter Fehler"},
        {"  Worker\nendete\r\n\r\nunerwartet  (Status  3)\t", "Worker endete unerwartet (Status 3)"},
        {"Zeile\u2029zwei\u3000drei", "Zeile zwei drei"},
        // Zero-width characters are no white space and stay.
        {"a\u200Bb", "a\u200Bb"},
        {repeated("x", 1024), repeated("x", 1024)},
        {repeated("x", 1025), repeated("x", 1023) + "…"},
        // Characters are user-perceived: "e" with a combining accent is one.
        {repeated("e\u0301", 1025), repeated("e\u0301", 1023) + "…"},
        {repeated("\U0001F468\u200D\U0001F469", 1024), repeated("\U0001F468\u200D\U0001F469", 1024)},
    };
    for (const Case& c : cases) {
        // The exception is a temporary that is gone after this statement, so the cause must hold
        // its own copy of the text.
        TranscriptionFailureCause cause(TranscriptionEngine::appleSpeech, std::runtime_error(c.description));
        // The label is shortened because some descriptions run to thousands of bytes.
        EXPECT_EQ(cause.message, c.message) << c.description.substr(0, 40);
        EXPECT_EQ(cause.engine, TranscriptionEngine::appleSpeech);
    }
}

TEST(TranscriptionFailureCause, NamesTheDynamicTypeInFull) {
    const TranscriptionError timedOut = TranscriptionError::timedOut();
    // Passing the error through its base class makes sure that the name comes from the object's
    // run-time type and not from the declared type of the argument.
    const std::exception& asBase = timedOut;
    TranscriptionFailureCause cause(TranscriptionEngine::parakeetV3, asBase);
    // Namespaces are joined with a dot, not with "::".
    EXPECT_EQ(cause.errorType, "velmora.TranscriptionError");
    EXPECT_EQ(cause.message, TranscriptionError::timedOut().localizedDescription());
    EXPECT_EQ(TranscriptionFailureCause(TranscriptionEngine::parakeetV3, std::invalid_argument("x")).errorType,
              "std.invalid_argument");
}

TEST(CombinedTranscriptionError, DescribesBothFailuresInOneSentence) {
    CombinedTranscriptionError error(
        TranscriptionFailureCause(TranscriptionEngine::parakeetV3, std::runtime_error("A")),
        TranscriptionFailureCause(TranscriptionEngine::appleSpeech, std::runtime_error("  B\n")));
    // The line break and blanks around "B" were already removed by its cause. Joining adds a space
    // but no full stop after the first message, hence "A Offline-Spracherkennung".
    EXPECT_STREQ(error.what(), "Parakeet v3 fehlgeschlagen: A Offline-Spracherkennung ebenfalls fehlgeschlagen: B");
    EXPECT_EQ(error.errorDescription(), error.what());
    EXPECT_EQ(error.primary().message, "A");
    EXPECT_EQ(error.fallback().message, "B");

    // The empty text of the first failure turns into the fixed one, and the second brings its own
    // full stop along, so the sentence doesn't end in two.
    CombinedTranscriptionError ultra(
        TranscriptionFailureCause(TranscriptionEngine::parakeetUltra, std::runtime_error("")),
        TranscriptionFailureCause(TranscriptionEngine::parakeetV3, TranscriptionError::emptyResult()));
    EXPECT_EQ(ultra.errorDescription(),
              "Parakeet Ultra fehlgeschlagen: Unbekannter Fehler Parakeet v3 ebenfalls fehlgeschlagen: Die Aufnahme "
              "enthielt kein erkennbares Diktat.");
}

TEST(TranscriptionEngine, RawValuesMatchExactly) {
    // The raw value must lead back to the same engine, while the display name is the one that
    // appears in the combined error text above.
    for (auto [engine, raw, name] :
         {std::tuple{TranscriptionEngine::parakeetV3, "parakeet-v3", "Parakeet v3"},
          std::tuple{TranscriptionEngine::parakeetUltra, "parakeet-ultra", "Parakeet Ultra"},
          std::tuple{TranscriptionEngine::appleSpeech, "apple-speech", "Offline-Spracherkennung"}}) {
        EXPECT_EQ(rawValue(engine), raw);
        EXPECT_EQ(displayName(engine), name);
        EXPECT_EQ(transcriptionEngineFromRawValue(raw), engine);
    }
    // Reading is exact: no case folding, no trimming, and the enumerator's own spelling is not
    // accepted either. Unknown text gives no engine instead of a default one.
    for (const char* text : {"Parakeet-v3", "parakeet-v3 ", "parakeetV3", ""}) {
        EXPECT_EQ(transcriptionEngineFromRawValue(text), std::nullopt) << text;
    }
}

TEST(TranscriptionError, DescribesEveryCaseInGerman) {
    using C = TranscriptionError::Case;
    // Where a case carries a locale, its identifier goes into the sentence exactly as given,
    // underscore included.
    const std::vector<std::pair<TranscriptionError, std::string>> cases = {
        {TranscriptionError::unsupportedLocale("xx_YY"),
         "Die lokale Spracherkennung unterstützt xx_YY auf diesem Computer nicht."},
        {TranscriptionError::onDeviceRecognitionUnavailable("de-CH"),
         "Für de-CH hat die Offline-Spracherkennung auf diesem Computer kein Sprachmodell."},
        {TranscriptionError::unavailable(), "Die lokale Spracherkennung ist momentan nicht verfügbar."},
        {TranscriptionError::emptyResult(), "Die Aufnahme enthielt kein erkennbares Diktat."},
        {TranscriptionError::timedOut(),
         "Die lokale Spracherkennung hat nicht rechtzeitig geantwortet. Die Aufnahme bleibt im Verlauf."},
        {TranscriptionError::assetInstallationTimedOut(),
         "Das lokale Sprachmodell konnte nicht rechtzeitig installiert werden. Die Aufnahme bleibt im Verlauf."},
        {TranscriptionError::previousOperationStillStopping(),
         "Das vorige Diktat wird noch abgeschlossen. Bitte versuche es gleich erneut."},
        {TranscriptionError::speechRecognitionPermissionDenied(),
         "Die lokale Spracherkennung ist nicht erlaubt. Erlaube sie Velmora in den Einstellungen."},
    };
    for (const auto& [error, description] : cases) EXPECT_EQ(error.localizedDescription(), description);
    EXPECT_EQ(TranscriptionError::unsupportedLocale("xx_YY").localeIdentifier(), "xx_YY");
    EXPECT_EQ(TranscriptionError::emptyResult().errorCase(), C::emptyResult);
    // Two errors of the same case still differ when their locales do.
    EXPECT_NE(TranscriptionError::unsupportedLocale("a"), TranscriptionError::unsupportedLocale("b"));
}

TEST(TranscriptionLanguageDecision, WritesOnlyPresentFiguresAndReadsStrictly) {
    // The four empty members must vanish from the JSON instead of being written as null. The
    // remaining keys are expected in alphabetical order, whatever the order of the members here.
    TranscriptionLanguageDecision fallback{std::nullopt, "de", std::nullopt,     std::nullopt,
                                           std::nullopt, true, "detector-failed"};
    EXPECT_EQ(writeJson(encodeJson(fallback)),
              R"({"reason":"detector-failed","resolvedLanguageCode":"de","usedSystemFallback":true})");
    EXPECT_EQ(decodeJson<TranscriptionLanguageDecision>(encodeJson(fallback)), fallback);

    // This one goes through real text, so the figures, 1.0 among them, must come back equal after
    // being written and parsed.
    TranscriptionLanguageDecision confident{"fr", "fr", 0.91, 0.5, 1.0, false, "confident"};
    EXPECT_EQ(decodeJson<TranscriptionLanguageDecision>(parseJson(writeJson(encodeJson(confident)))), confident);

    // A null figure reads like a missing one, and an unknown member is ignored.
    auto decoded = decodeJson<TranscriptionLanguageDecision>(parseJson(
        R"({"resolvedLanguageCode":"en","usedSystemFallback":false,"reason":"x","confidence":null,"extra":1})"));
    EXPECT_EQ(decoded.confidence, std::nullopt);
    EXPECT_EQ(decoded.reason, "x");

    // An optional figure may be missing or null, but a wrong type is an error: "0.9" in quotes is
    // not converted. Each of the three required members is left out once, and the last text shows
    // that 1 is not accepted for true or false.
    for (const char* text : {
             R"({"resolvedLanguageCode":"en","usedSystemFallback":false,"reason":"x","confidence":"0.9"})",
             R"({"usedSystemFallback":false,"reason":"x"})",
             R"({"resolvedLanguageCode":"en","reason":"x"})",
             R"({"resolvedLanguageCode":"en","usedSystemFallback":false})",
             R"({"resolvedLanguageCode":"en","usedSystemFallback":1,"reason":"x"})",
         }) {
        EXPECT_THROW(decodeJson<TranscriptionLanguageDecision>(parseJson(text)),
                     platform::foundation::JsonDecodingError)
            << text;
    }
}

} // namespace
} // namespace velmora
