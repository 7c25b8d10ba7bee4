/*
 * Fixes how the language mode of a transcription, automatic or one fixed language, is obtained
 * from a locale identifier and how it is written to and read from JSON. The two inputs follow
 * different rules: locale identifiers are read leniently, with case and region ignored, while JSON
 * has to hold the exact language code. Text that fits neither mode gives no value in the first
 * case and a JsonDecodingError in the second.
 */
#include "worker-protocol/ParakeetTranscriptionLanguageMode.h"

#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::ipc {
namespace {

using platform::foundation::decodeJson;
using platform::foundation::encodeJson;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;
using platform::foundation::writeJson;
using Mode = ParakeetTranscriptionLanguageMode;

TEST(ParakeetTranscriptionLanguageMode, FromLocaleIdentifier) {
    struct Case {
        std::string identifier;
        std::optional<Mode> expected;
    };
    // The automatic marker matches in any case but has to be complete, so an underscore or a
    // trailing space makes it unknown. Elsewhere the language alone counts: "de_AT" and "DE" both
    // give German, and "_fr" gives French in spite of its empty first part. Japanese gives nothing
    // instead of falling back to automatic.
    const std::vector<Case> cases = {
        {"velmora-auto", Mode::automatic()},
        {"VELMORA-AUTO", Mode::automatic()},
        {"Velmora-Auto", Mode::automatic()},
        {"velmora_auto", std::nullopt},
        {"velmora-auto ", std::nullopt},
        {"de_AT", Mode::fixed(ParakeetLanguageCode::german)},
        {"DE", Mode::fixed(ParakeetLanguageCode::german)},
        {"EN-us", Mode::fixed(ParakeetLanguageCode::english)},
        {"_fr", Mode::fixed(ParakeetLanguageCode::french)},
        {"ja-JP", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Mode::fromLocaleIdentifier(c.identifier), c.expected) << c.identifier;
    EXPECT_EQ(Mode::automaticLocaleIdentifier, "velmora-auto");
}

TEST(ParakeetTranscriptionLanguageMode, Equality) {
    // A default-constructed mode is the automatic one, so a request that leaves the field empty
    // asks for automatic detection.
    EXPECT_EQ(Mode::automatic(), Mode());
    EXPECT_EQ(Mode::fixed(ParakeetLanguageCode::german), Mode::fixed(ParakeetLanguageCode::german));
    EXPECT_NE(Mode::fixed(ParakeetLanguageCode::german), Mode::fixed(ParakeetLanguageCode::english));
    EXPECT_NE(Mode::fixed(ParakeetLanguageCode::german), Mode::automatic());
    EXPECT_EQ(Mode::fixed(ParakeetLanguageCode::german).languageCode(), ParakeetLanguageCode::german);
    EXPECT_EQ(Mode::automatic().kind(), Mode::Kind::automatic);
    EXPECT_FALSE(Mode::automatic().languageCode());
}

TEST(ParakeetTranscriptionLanguageMode, JsonForm) {
    EXPECT_EQ(writeJson(encodeJson(Mode::automatic())), R"({"kind":"automatic"})");
    EXPECT_EQ(writeJson(encodeJson(Mode::fixed(ParakeetLanguageCode::german))),
              R"({"kind":"fixed","languageCode":"de"})");

    struct Case {
        std::string json;
        std::optional<Mode> expected; // nothing: decoding fails
    };
    // The kind decides what else is looked at. With "automatic" a languageCode is ignored, even
    // "DE", which "fixed" refuses. With "fixed" the code has to be a string in exactly the known
    // spelling; missing, null, a number or a region suffix all fail. Unknown keys and the order of
    // keys do not matter.
    const std::vector<Case> cases = {
        {R"({"kind":"automatic"})", Mode::automatic()},
        {R"({"kind":"fixed","languageCode":"de"})", Mode::fixed(ParakeetLanguageCode::german)},
        {R"({"languageCode":"uk","kind":"fixed","other":1})", Mode::fixed(ParakeetLanguageCode::ukrainian)},
        {R"({"kind":"automatic","languageCode":"de"})", Mode::automatic()},
        {R"({"kind":"automatic","languageCode":"DE"})", Mode::automatic()},
        {R"({"kind":"fixed"})", std::nullopt},
        {R"({"kind":"fixed","languageCode":null})", std::nullopt},
        {R"({"kind":"fixed","languageCode":"DE"})", std::nullopt},
        {R"({"kind":"fixed","languageCode":"de-AT"})", std::nullopt},
        {R"({"kind":"fixed","languageCode":7})", std::nullopt},
        {R"({"kind":"Automatic"})", std::nullopt},
        {R"({"kind":"fixedLanguage","languageCode":"de"})", std::nullopt},
        {R"({"languageCode":"de"})", std::nullopt},
        {R"({"kind":1})", std::nullopt},
        {R"({"fixed":{"_0":"de"}})", std::nullopt},
        {R"("automatic")", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(decodeJson<Mode>(parseJson(c.json)), *c.expected) << c.json;
        } else {
            // Every text in the table is well-formed JSON, so the error comes from decoding the
            // mode and not from parsing.
            EXPECT_THROW(decodeJson<Mode>(parseJson(c.json)), JsonDecodingError) << c.json;
        }
    }
}

} // namespace
} // namespace velmora::ipc
