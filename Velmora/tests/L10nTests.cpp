/*
 * Checks how L10n finds and formats texts, and how interface languages map to codes, names and the
 * system's preferences. The fixture writes small English and German tables into a temporary
 * folder, points L10n at it and fixes the locale variables, so results don't depend on the
 * machine. L10n is used through static calls and keeps answers between them, which is why the
 * folder is set again for each test. The last test needs neither tables nor environment and runs
 * without the fixture.
 */
#include "Velmora/Localization/L10n.h"

#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using L = InterfaceLanguage;

// Replaces a file that is already there. The temporary stream closes at the end of the statement,
// so the text is on disk before a lookup can read it.
void putFile(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class L10nTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The odd entries serve the fallback cases: "only.en" has no German entry, "same.in.de"
        // has a German value equal to its key, and "self" equals its key in English itself.
        putFile(tables / "en.lproj" / "Localizable.strings", R"(
            "greeting" = "Hello";
            "only.en" = "English only";
            "same.in.de" = "English for same";
            "self" = "self";
            "count" = "%@ has %d";
            "swap" = "%2$@ before %1$@";
            "ratio" = "%.1f";
            "interface.language.system" = "System Language";
        )");
        putFile(tables / "de.lproj" / "Localizable.strings", R"(
            "greeting" = "Hallo";
            "same.in.de" = "same.in.de";
            "count" = "%@ hat %d";
            "ratio" = "%.1f";
            "interface.language.system" = "Systemsprache";
        )");
        // Comes after both tables are written. Setting the folder also drops what L10n remembered
        // from the previous test.
        L10n::useResourceFolder(tables.path());
        // These three would outrank LANG; with them gone and LANG set to C, the system language
        // resolves to English.
        environment.unset("LANGUAGE");
        environment.unset("LC_ALL");
        environment.unset("LC_MESSAGES");
        environment.set("LANG", "C");
    }

    TemporaryDirectory tables;
    ScopedEnvironment environment;
};

TEST_F(L10nTest, LooksUpInTheLanguageThenEnglishThenTheKey) {
    struct Case {
        std::string key;
        InterfaceLanguage language;
        std::string expected;
    };
    // A German value that equals its key counts as untranslated, so "same.in.de" gives the English
    // text. French has no table here and goes straight to English, and a key found in neither
    // table comes back as it is.
    const std::vector<Case> cases = {
        {"greeting", L::german, "Hallo"},
        {"greeting", L::english, "Hello"},
        {"only.en", L::german, "English only"},
        {"greeting", L::french, "Hello"},
        {"missing.key", L::german, "missing.key"},
        {"missing.key", L::english, "missing.key"},
        {"same.in.de", L::german, "English for same"},
        {"self", L::english, "self"},
        {"greeting", L::system, "Hello"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(L10n::string(c.key, c.language), c.expected) << c.key << " in " << rawValue(c.language);
    }
}

TEST_F(L10nTest, FormatsArgumentsWithTheLanguagesNumbers) {
    EXPECT_EQ(L10n::string("count", L::german, {"Anna", 3}), "Anna hat 3");
    EXPECT_EQ(L10n::string("count", L::english, {"Anna", 3}), "Anna has 3");
    // Numbered placeholders pick arguments by position, so %2$@ prints the second one first.
    EXPECT_EQ(L10n::string("swap", L::english, {"first", "second"}), "second before first");
    // The format is "%.1f" in both tables; the decimal comma comes from the language.
    EXPECT_EQ(L10n::string("ratio", L::german, {1.5}), "1,5");
    EXPECT_EQ(L10n::string("ratio", L::english, {1.5}), "1.5");
    // Placeholders without an argument stay in the text, whether none or too few are passed.
    EXPECT_EQ(L10n::string("count", L::german), "%@ hat %d");
    EXPECT_EQ(L10n::string("count", L::german, {"Anna"}), "Anna hat %d");
}

TEST_F(L10nTest, CachedAnswersOutliveTheirTables) {
    EXPECT_EQ(L10n::string("greeting", L::german), "Hallo");
    EXPECT_EQ(L10n::string("never.there", L::german), "never.there");
    fs::remove_all(tables / "de.lproj");
    fs::remove_all(tables / "en.lproj");
    // Both tables are gone from disk, so "Hallo" can only come from memory.
    EXPECT_EQ(L10n::string("greeting", L::german), "Hallo");
    EXPECT_EQ(L10n::string("never.there", L::german), "never.there");
}

TEST_F(L10nTest, SearchesForALanguageFolderOnlyOnce) {
    EXPECT_EQ(L10n::string("greeting", L::french), "Hello");
    // Written after the first French lookup has already found no folder. "only.en" was not asked
    // for in French before, so the English answer shows that the missing folder is remembered, not
    // just single answers.
    putFile(tables / "fr.lproj" / "Localizable.strings", R"("greeting" = "Bonjour"; "only.en" = "Seulement";)");
    EXPECT_EQ(L10n::string("only.en", L::french), "English only");

    // Naming the same folder again is enough to start a new search.
    L10n::useResourceFolder(tables.path());
    EXPECT_EQ(L10n::string("greeting", L::french), "Bonjour");
}

TEST_F(L10nTest, SystemFollowsThePreferredLanguages) {
    struct Case {
        std::string variable, value, expected;
    };
    // LANGUAGE is a list tried from left to right: "ja:pl" skips Japanese, which is not offered,
    // and takes Polish. Region and encoding are dropped, so "pt_BR" gives "pt". The word "system"
    // in the list is skipped too, and English is the answer when nothing matches.
    const std::vector<Case> cases = {
        {"LANGUAGE", "ja:pl", "pl"},     {"LANGUAGE", "ja", "en"},        {"LANGUAGE", "pt_BR:de", "pt"},
        {"LC_ALL", "de_DE.UTF-8", "de"}, {"LC_MESSAGES", "sv_SE", "sv"},  {"LANG", "C.UTF-8", "en"},
        {"LANG", "uk_UA.UTF-8", "uk"},   {"LANGUAGE", "system:fr", "fr"},
    };
    for (const Case& c : cases) {
        // Lives for one round, so the variable is restored before the next case. Otherwise a
        // leftover LANGUAGE would outrank the LC_ALL and LANG cases.
        ScopedEnvironment scoped;
        scoped.set(c.variable, c.value);
        EXPECT_EQ(resolvedLanguageCode(L::system), c.expected) << c.variable << "=" << c.value;
    }
    environment.set("LANGUAGE", "de");
    EXPECT_EQ(L10n::string("greeting", L::system), "Hallo");
    // LANGUAGE is still "de" here, which shows that a language chosen outright ignores the
    // preferences.
    for (InterfaceLanguage language : allInterfaceLanguages) {
        if (language != L::system) {
            EXPECT_EQ(resolvedLanguageCode(language), rawValue(language));
        }
    }
}

TEST_F(L10nTest, NamesLanguagesInAnotherLanguage) {
    struct Case {
        InterfaceLanguage named, in;
        std::string expected;
    };
    // The name of the system entry comes from the table under "interface.language.system". The
    // other names are not in the fixture's tables.
    const std::vector<Case> cases = {
        {L::german, L::english, "German"},          {L::german, L::french, "Allemand"},
        {L::dutch, L::german, "Niederländisch"},    {L::greek, L::english, "Greek"},
        {L::english, L::spanish, "Inglés"},         {L::system, L::german, "Systemsprache"},
        {L::system, L::english, "System Language"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayName(c.named, c.in), c.expected) << rawValue(c.named) << " in " << rawValue(c.in);
    }
    // Every language has a real name in English, not just its code.
    for (InterfaceLanguage language : allInterfaceLanguages) {
        std::string name = displayName(language, L::english);
        // More than two characters rules out a bare code such as "de".
        EXPECT_GT(name.size(), 2u) << rawValue(language);
        EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z') << name;
    }
}

TEST_F(L10nTest, AnswersManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // The workers only count mismatches; the count is checked once, after they have finished.
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < 50; ++j) {
                // Threads with even and odd i ask for different languages in the same round, which
                // mixes lookups in both tables.
                bool german = (i + j) % 2 == 0;
                std::string expected = german ? "Anna hat 3" : "Anna has 3";
                if (L10n::string("count", german ? L::german : L::english, {"Anna", 3}) != expected) ++wrong;
                // The threads share the same 50 missing keys, so several can be looking up one key
                // for the first time together.
                if (L10n::string("key." + std::to_string(j), L::german) != "key." + std::to_string(j)) ++wrong;
            }
        });
    }
    // The workers refer to wrong by reference, so they must end before it is read or goes out of
    // scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(InterfaceLanguage, RawValuesAreTheLanguageCodesInPickerOrder) {
    // After "system" the order follows the English names, not the codes: Croatian (hr) comes
    // before Czech (cs), and German (de) after French (fr).
    const std::vector<std::string_view> codes = {"system", "bg", "hr", "cs", "da", "nl", "en", "et", "fi",
                                                 "fr",     "de", "el", "hu", "it", "lv", "lt", "mt", "pl",
                                                 "pt",     "ro", "ru", "sk", "sl", "es", "sv", "tr", "uk"};
    // Stops the test on a mismatch, because the loop indexes both lists by the same position.
    ASSERT_EQ(allInterfaceLanguages.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(rawValue(allInterfaceLanguages[i]), codes[i]);
        EXPECT_EQ(interfaceLanguageFromRawValue(codes[i]), allInterfaceLanguages[i]);
    }
    EXPECT_EQ(allInterfaceLanguages.front(), L::system);
    EXPECT_EQ(allInterfaceLanguages.back(), L::ukrainian);
    // Only the exact code is accepted: capitals, names, regions, the empty string and languages
    // not offered give nothing.
    for (const char* unknown : {"DE", "german", "", "pt-BR", "ja"}) {
        EXPECT_EQ(interfaceLanguageFromRawValue(unknown), std::nullopt) << unknown;
    }
}

} // namespace
} // namespace velmora
