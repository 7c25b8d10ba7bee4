/*
 * Checks two ways of turning text into a language code. The raw-value lookup accepts only the
 * exact two-letter spelling, while the locale lookup ignores case, region and leading separators.
 * The first test runs the declared list through both, and the second feeds the locale lookup
 * irregular identifiers.
 */
#include "worker-protocol/ParakeetLanguageCode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::ipc {
namespace {

using C = ParakeetLanguageCode;

TEST(ParakeetLanguageCode, AllTwentyFiveInDeclarationOrder) {
    const std::vector<std::string> expected = {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                               "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                               "ro", "sk", "sl", "es", "sv", "ru", "uk"};
    // Must stop the test on a mismatch, since the loop below indexes this list by the length of
    // `expected`.
    ASSERT_EQ(allParakeetLanguageCodes.size(), 25u);
    EXPECT_EQ(allParakeetLanguageCodes.front(), C::bulgarian);
    EXPECT_EQ(allParakeetLanguageCodes.back(), C::ukrainian);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const C code = allParakeetLanguageCodes[i];
        EXPECT_EQ(rawValue(code), expected[i]);
        EXPECT_EQ(parakeetLanguageCodeFromRawValue(expected[i]), code);
        EXPECT_EQ(parakeetLanguageCodeFromLocaleIdentifier(expected[i]), code);
    }
    // "DE" and "de-AT" are refused here although the locale lookup takes both as German.
    for (std::string_view text : {"DE", "de ", "", "deu", "de-AT", "ja"}) {
        EXPECT_FALSE(parakeetLanguageCodeFromRawValue(text)) << text;
    }
}

TEST(ParakeetLanguageCode, FromLocaleIdentifier) {
    struct Case {
        std::string identifier;
        std::optional<C> expected;
    };
    // The first non-empty part decides: "__-fr_FR" skips three separators, takes "fr" and drops
    // the region. Blanks are not trimmed, and "deu" is not shortened to "de".
    const std::vector<Case> cases = {
        {"de_AT", C::german},  {"de-AT", C::german},    {"de-CH", C::german},           {"DE", C::german},
        {"de", C::german},     {"EN-us", C::english},   {"pt-BR", C::portuguese},       {"-fr", C::french},
        {"_fr", C::french},    {"__-fr_FR", C::french}, {"U\u212A", C::ukrainian}, // the Kelvin sign lower-cases to k
        {"", std::nullopt},    {"-", std::nullopt},     {"___", std::nullopt},          {" de", std::nullopt},
        {"de ", std::nullopt}, {"deu", std::nullopt},   {"ja-JP", std::nullopt},        {"zh-Hans", std::nullopt},
        {"no", std::nullopt},  {"ca", std::nullopt},    {"velmora-auto", std::nullopt}, {"\xFF", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parakeetLanguageCodeFromLocaleIdentifier(c.identifier), c.expected) << c.identifier;
}

} // namespace
} // namespace velmora::ipc
