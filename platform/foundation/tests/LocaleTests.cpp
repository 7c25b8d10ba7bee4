/*
 * Pins down how Locale turns environment variables and identifiers into languages, and how it
 * applies a language's rules to names, letter case, decimal separators, plurals and ordering. Most
 * tests build a Locale straight from an identifier, in POSIX form such as pt_BR.UTF-8 or in tag
 * form such as pt-BR. The tests of preferredLanguages and current instead go through the process
 * environment, so they must set or unset the variables concerned before each call.
 */
#include "platform/foundation/Locale.h"

#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

using platform::testing::ScopedEnvironment;

TEST(Locale, PreferredLanguagesComeFromLanguageThenTheLocaleVariables) {
    struct Case {
        // An absent value unsets the variable and an empty string sets it to nothing; the cases
        // expect both to be passed over.
        std::optional<std::string> language, lcAll, lcMessages, lang;
        std::vector<std::string> expected;
    };
    // A LANGUAGE with at least one entry wins outright and may give several languages; otherwise
    // the first non-empty one of LC_ALL, LC_MESSAGES and LANG gives a single one. Empty list
    // entries, codesets and modifiers are dropped: "pt_BR:::en_GB.UTF-8@euro" becomes pt-BR and
    // en-GB, while ":" counts as no list at all.
    const std::vector<Case> cases = {
        {"ja:pl", "de_DE.UTF-8", {}, {}, {"ja", "pl"}},
        {"pt_BR:::en_GB.UTF-8@euro", {}, {}, {}, {"pt-BR", "en-GB"}},
        {"", "fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8", {"fr-FR"}},
        {":", {}, "de_AT.UTF-8", "it_IT.UTF-8", {"de-AT"}},
        {{}, "", "", "sv_SE.UTF-8", {"sv-SE"}},
        {{}, {}, {}, "C", {"C"}},
        {{}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment;
        const std::pair<const char*, const std::optional<std::string>*> variables[] = {
            {"LANGUAGE", &c.language}, {"LC_ALL", &c.lcAll}, {"LC_MESSAGES", &c.lcMessages}, {"LANG", &c.lang}};
        // Each case settles all four variables, so that neither the environment the tests were
        // started in nor an earlier case can decide the result.
        for (const auto& [name, value] : variables) {
            if (*value)
                environment.set(name, **value);
            else
                environment.unset(name);
        }
        EXPECT_EQ(Locale::preferredLanguages(), c.expected) << c.language.value_or("(unset)");
    }
}

TEST(Locale, LanguageCodeIsTheLowerCasedLanguagePart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pt_BR.UTF-8", "pt"}, {"pt-BR", "pt"}, {"DE", "de"}, {"sv_SE@euro", "sv"}, {"en", "en"}, {"C", "c"}};
    for (const auto& [identifier, expected] : cases) EXPECT_EQ(Locale(identifier).languageCode(), expected);
}

TEST(Locale, NamesLanguagesFromTheLocaleData) {
    EXPECT_EQ(Locale("en").localizedStringForLanguageCode("de"), "German");
    EXPECT_EQ(Locale("fr").localizedStringForLanguageCode("de"), "allemand");
    EXPECT_EQ(Locale("de").localizedStringForLanguageCode("el"), "Griechisch");
    EXPECT_EQ(Locale("en").localizedStringForIdentifier("pt_BR"), "Portuguese (Brazil)");
    // A code without a name in the locale data gives no value, not the code itself.
    EXPECT_EQ(Locale("en").localizedStringForLanguageCode("qq"), std::nullopt);
}

TEST(Locale, CapitalisesEveryWordByTheLocaleRules) {
    EXPECT_EQ(Locale("fr").capitalized("allemand"), "Allemand");
    EXPECT_EQ(Locale("fr").capitalized("néerlandais"), "Néerlandais");
    // Capitalising also lowers the rest of each word, so "mODERN" becomes "Modern".
    EXPECT_EQ(Locale("en").capitalized("mODERN greek"), "Modern Greek");
    // Turkish pairs i with the dotted capital İ, where German gives a plain I. The sharp s becomes
    // two letters, so a result can have more characters than its input.
    EXPECT_EQ(Locale("tr").uppercased("i\u00E4"), "\u0130\u00C4");
    EXPECT_EQ(Locale("de").uppercased("i\u00E4\u00DF"), "I\u00C4SS");
    EXPECT_EQ(Locale("tr").capitalized("ingilizce"), "İngilizce");
    // Dutch treats ij at the start of a word as one letter, so both characters are raised.
    EXPECT_EQ(Locale("nl").capitalized("ijsland"), "IJsland");
}

TEST(Locale, DecimalSeparatorFollowsTheLocale) {
    EXPECT_EQ(Locale("en").decimalSeparator(), ".");
    EXPECT_EQ(Locale("de").decimalSeparator(), ",");
    EXPECT_EQ(Locale("pt_BR.UTF-8").decimalSeparator(), ",");
}

// Each language's own plural rules choose the message: English one and
// other, Russian and Polish one, few and many, Czech one, few and other.
TEST(Locale, PluralMessagesFollowTheLanguagesRules) {
    struct Case {
        const char* locale;
        std::int64_t number;
        const char* expected;
    };
    const char* const english = "one{%1$lld entry} other{%1$lld entries}";
    // The text before each colon marks the branch taken, so a wrong choice shows in the result.
    // The placeholder comes back untouched: pluralMessage picks the message but doesn't put the
    // number in.
    const char* const slavic = "one{1:%1$lld} few{2:%1$lld} many{5:%1$lld} other{x:%1$lld}";
    // Russian 21 takes "one" for its last digit, but 11 is an exception and takes "many". Polish
    // 22 is "few" and 25 "many". Czech 7 falls to "other", as Czech keeps "many" for fractions.
    const Case cases[] = {
        {"en", 1, "%1$lld entry"}, {"en", 0, "%1$lld entries"}, {"en", 2, "%1$lld entries"}, {"ru", 1, "1:%1$lld"},
        {"ru", 21, "1:%1$lld"},    {"ru", 3, "2:%1$lld"},       {"ru", 5, "5:%1$lld"},       {"ru", 11, "5:%1$lld"},
        {"pl", 22, "2:%1$lld"},    {"pl", 25, "5:%1$lld"},      {"cs", 3, "2:%1$lld"},       {"cs", 7, "x:%1$lld"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Locale(c.locale).pluralMessage(std::string(c.locale) == "en" ? english : slavic, c.number),
                  c.expected)
            << c.locale << " " << c.number;
    }
    // A text that is no plural pattern is its own message.
    EXPECT_EQ(Locale("de").pluralMessage("%lld Einträge", 3), "%lld Einträge");
    EXPECT_EQ(Locale("de").pluralMessage("", 3), "");
}

TEST(Locale, LanguageTagsLowerCasingAndListOrder) {
    EXPECT_EQ(Locale("en_US").bcp47Identifier(), "en-US");
    EXPECT_EQ(Locale("de_CH.UTF-8").bcp47Identifier(), "de-CH");
    EXPECT_EQ(Locale("zh-Hans-CN").bcp47Identifier(), "zh-Hans-CN");
    EXPECT_EQ(Locale("mt").bcp47Identifier(), "mt");

    EXPECT_EQ(Locale("de").lowercased("LINKS"), "links");
    EXPECT_EQ(Locale("tr").lowercased("I"), "\u0131");
    EXPECT_EQ(Locale("en").lowercased("I"), "i");

    const Locale english("en-US");
    // Digits compare by their value, 9 before 10; character by character, "File 10" would come
    // first.
    EXPECT_LT(english.localizedStandardCompare("File 9", "File 10"), 0);
    EXPECT_EQ(english.localizedStandardCompare("deutsch", "Deutsch"), 0);
    EXPECT_LT(english.localizedStandardCompare("Danish", "deutsch"), 0);
    // Ä sorts with A and so before Z, although its code point is higher than that of any ASCII
    // letter.
    EXPECT_GT(english.localizedStandardCompare("Zulu", "\u00C4gyptisch"), 0);
    // Accents still order texts that are otherwise the same.
    EXPECT_NE(english.localizedStandardCompare("e", "\u00E9"), 0);
}

// LC_ALL goes before LC_COLLATE, and that before LANG. The changing answers within one process
// also show that current() follows the environment as it is at the call, not as it was at the
// first one.
TEST(Locale, CurrentFollowsTheCollationVariables) {
    ScopedEnvironment environment;
    environment.unset("LC_ALL");
    environment.unset("LC_COLLATE");
    environment.set("LANG", "sv_SE.UTF-8");
    EXPECT_EQ(Locale::current().identifier(), "sv-SE");
    environment.set("LC_ALL", "C");
    EXPECT_EQ(Locale::current().identifier(), "en-US-POSIX");
    // LC_ALL has to go first, or its "C" would still hide LC_COLLATE. LANG stays set to Swedish,
    // so the Austrian result shows that LC_COLLATE outranks it.
    environment.unset("LC_ALL");
    environment.set("LC_COLLATE", "de_AT.UTF-8");
    EXPECT_EQ(Locale::current().identifier(), "de-AT");
}

} // namespace
} // namespace platform::foundation
