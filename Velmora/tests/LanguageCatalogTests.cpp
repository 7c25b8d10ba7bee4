/*
 * Checks how the catalog of dictation languages is built, sorted, split into sections and searched
 * for a remembered choice. Platform locales, divided into speech and dictation support, are joined
 * with the languages Parakeet covers, and the resulting AppLanguage records feed the section and
 * selection steps. Later tests cover the loading side: a deadline around a background task, and a
 * discovery object that queries the platform once and keeps the answer. Names are mostly German
 * because the fixture fixes both the process locale and the display locale.
 */
#include "Velmora/Languages/AppleLanguageCatalog.h"
#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velmora {
namespace {

using platform::foundation::Locale;
using Catalog = AppleLanguageCatalog;

// Returns a pointer into the given vector, or null when the identifier is absent. The pointer is
// valid only until the vector changes or goes away.
const AppLanguage* find(const std::vector<AppLanguage>& languages, std::string_view id) {
    for (const AppLanguage& language : languages) {
        if (language.id == id) return &language;
    }
    return nullptr;
}

std::vector<std::string> ids(const std::vector<AppLanguage>& languages) {
    std::vector<std::string> result;
    for (const AppLanguage& language : languages) result.push_back(language.id);
    return result;
}

class LanguageCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sorting and capitalisation follow the process's locale.
        environment.unset("LC_ALL");
        // LC_ALL and LC_COLLATE take precedence over LANG for sorting, so LANG has an effect only
        // once they are unset.
        environment.unset("LC_COLLATE");
        environment.set("LANG", "de_DE.UTF-8");
    }
    platform::testing::ScopedEnvironment environment;
    const Locale german{"de"};
};

TEST_F(LanguageCatalogTest, JoinsPlatformLocalesWithTheUncoveredParakeetLanguages) {
    // The first list holds the speech locales and the second the dictation locales. en-US is in
    // both, once with an underscore, and must come out as one record with both flags set.
    const auto languages = Catalog::makeLanguages({Locale("de_DE"), Locale("de-AT"), Locale("en-US")},
                                                  {Locale("en_US"), Locale("fr-FR")}, german);
    // Four distinct locales remain after joining. They cover German, English and French, so 25 - 3
    // = 22 Parakeet languages are added under their bare codes.
    EXPECT_EQ(languages.size(), 4u + 22u);
    // A bare code is left out once a regional entry exists for that language.
    EXPECT_EQ(find(languages, "de"), nullptr);
    EXPECT_EQ(find(languages, "en"), nullptr);
    EXPECT_EQ(find(languages, "fr"), nullptr);

    const AppLanguage* germany = find(languages, "de-DE");
    ASSERT_NE(germany, nullptr);
    EXPECT_EQ(*germany, (AppLanguage{"de-DE", "de", "Deutsch (Deutschland)", "Deutsch (Deutschland)", true, false}));
    ASSERT_NE(find(languages, "de-AT"), nullptr);
    EXPECT_EQ(find(languages, "de-AT")->displayName, "Deutsch (Österreich)");
    EXPECT_EQ(*find(languages, "en-US"),
              (AppLanguage{"en-US", "en", "Englisch (Vereinigte Staaten)", "English (United States)", true, true}));
    EXPECT_FALSE(find(languages, "fr-FR")->supportsSpeechTranscriber);
    EXPECT_TRUE(find(languages, "fr-FR")->supportsDictationTranscriber);
    ASSERT_NE(find(languages, "mt"), nullptr);
    // Maltese comes from Parakeet alone, so it has no region and neither platform flag.
    EXPECT_EQ(*find(languages, "mt"), (AppLanguage{"mt", "mt", "Maltesisch", "Malti", false, false}));

    // Comparing neighbours is enough to prove the whole order; equal names are allowed here.
    for (std::size_t index = 1; index < languages.size(); ++index) {
        EXPECT_LE(Locale("de").localizedStandardCompare(languages[index - 1].displayName, languages[index].displayName),
                  0)
            << languages[index - 1].id << " before " << languages[index].id;
    }
    // "Deutsch (Deutschland)" < "Deutsch (Österreich)" < "Englisch …".
    auto position = [&](std::string_view id) { return find(languages, id) - languages.data(); };
    EXPECT_LT(position("de-DE"), position("de-AT"));
    EXPECT_LT(position("de-AT"), position("en-US"));
}

TEST_F(LanguageCatalogTest, EqualNamesAreOrderedByIdentifier) {
    // Digits compare as numbers and case is ignored, so "name 2" comes before both spellings of
    // "Name 10". Those two tie, and the identifier puts x-a before x-b.
    std::vector<AppLanguage> languages = {
        {"x-b", "x", "Name 10", "", false, false},
        {"x-c", "x", "name 2", "", false, false},
        {"x-a", "x", "NAME 10", "", false, false},
    };
    Catalog::sort(languages);
    EXPECT_EQ(ids(languages), (std::vector<std::string>{"x-c", "x-a", "x-b"}));
}

TEST_F(LanguageCatalogTest, SectionsOfPreferredAndOtherLanguages) {
    std::vector<AppLanguage> languages =
        Catalog::makeLanguages({Locale("de-DE"), Locale("de-AT"), Locale("en-US")}, {}, german);
    // Nothing here can transcribe Japanese.
    languages.push_back(AppLanguage::pending("ja-JP", german));
    // Placed in front by hand, because the checks below expect the sections to keep the order they
    // are given.
    languages.insert(languages.begin(), AppLanguage::automatic());

    auto sections = Catalog::makeSections(languages, {});
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].id, "languages");
    EXPECT_EQ(sections[0].title, "Sprachen");
    // One fewer than the input, because Japanese is dropped.
    EXPECT_EQ(sections[0].languages.size(), languages.size() - 1);
    EXPECT_EQ(find(sections[0].languages, "ja-JP"), nullptr);
    EXPECT_EQ(sections[0].languages.front(), AppLanguage::automatic());

    // The preferred identifiers are matched by language where no exact entry exists: de_CH takes
    // de-DE, the first German entry, en takes en-US and mt-MT takes mt. Japanese matches nothing
    // that can be offered.
    sections = Catalog::makeSections(languages, {"de_CH", "en", "ja", "mt-MT"});
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].id, "preferred");
    EXPECT_EQ(sections[0].title, "Bevorzugte Systemsprachen");
    EXPECT_EQ(ids(sections[0].languages), (std::vector<std::string>{"de-DE", "en-US", "mt"}));
    // Without Japanese and without the three preferred entries, so a language is listed in one
    // section only.
    EXPECT_EQ(sections[1].languages.size(), languages.size() - 1 - 3);

    // When no usable language is left, there are no sections at all, not an empty one.
    EXPECT_TRUE(Catalog::makeSections({AppLanguage::pending("ja-JP", german)}, {"ja"}).empty());
    EXPECT_TRUE(Catalog::makeSections({}, {"de"}).empty());
}

TEST_F(LanguageCatalogTest, SelectionOfARememberedIdentifier) {
    const std::vector<AppLanguage> catalog =
        Catalog::makeLanguages({Locale("de-DE"), Locale("en-US"), Locale("en-GB")}, {}, german);
    std::vector<AppLanguage> withAutomatic = catalog;
    withAutomatic.push_back(AppLanguage::automatic());
    // The same catalog without en-US, to reach the last fallback: its first entry.
    std::vector<AppLanguage> withoutEnglishUS;
    for (const AppLanguage& language : catalog) {
        if (language.id != "en-US") withoutEnglishUS.push_back(language);
    }
    struct Case {
        std::string name;
        std::optional<std::string> persisted;
        // Null stands for an empty catalog, for which nothing can be selected.
        const std::vector<AppLanguage>* languages;
        std::vector<std::string> preferred;
        std::optional<std::string> selection;
    };
    // The remembered identifier is tried first, exactly and then by language, followed by the
    // preferred ones, en-US and the first entry. "ja-JP" with en-GB preferred gives en-GB although
    // en-US is present, and a remembered automatic choice counts only if the catalog contains it.
    const std::vector<Case> cases = {
        {"underscore form", "en_US", &catalog, {}, "en-US"},
        {"Swiss German", "de_CH", &catalog, {}, "de-DE"},
        {"automatic in capitals", "VELMORA-AUTO", &withAutomatic, {}, "velmora-auto"},
        {"unknown language, preferred", "ja-JP", &catalog, {"en-GB"}, "en-GB"},
        {"nothing remembered, preferred by language", std::nullopt, &catalog, {"de-AT"}, "de-DE"},
        {"nothing remembered or preferred", std::nullopt, &catalog, {"ja"}, "en-US"},
        {"no en-US", std::nullopt, &withoutEnglishUS, {}, withoutEnglishUS.front().id},
        {"automatic not in the catalog", "velmora-auto", &catalog, {}, "en-US"},
        {"empty catalog", "en-US", nullptr, {"en-US"}, std::nullopt},
    };
    const std::vector<AppLanguage> empty;
    for (const Case& c : cases) {
        EXPECT_EQ(Catalog::resolvedSelection(c.persisted, c.languages ? *c.languages : empty, c.preferred), c.selection)
            << c.name;
    }
}

TEST_F(LanguageCatalogTest, PendingRecordsForARememberedChoice) {
    EXPECT_EQ(AppLanguage::pending("Velmora-Auto", german), AppLanguage::automatic());
    EXPECT_EQ(AppLanguage::automatic(),
              (AppLanguage{"velmora-auto", "auto", "Automatisch", "Automatisch", false, false}));
    // The identifier is normalised and the names are filled in, but both flags stay false even
    // though the catalog can list en-US with support.
    EXPECT_EQ(AppLanguage::pending("en_US", german),
              (AppLanguage{"en-US", "en", "Englisch (Vereinigte Staaten)", "English (United States)", false, false}));
    EXPECT_EQ(AppLanguage::normalizedIdentifier("de_CH"), "de-CH");
}

TEST_F(LanguageCatalogTest, FirstResultWinsAgainstTheDeadline) {
    auto slow = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::vector<AppLanguage>{AppLanguage::automatic()};
    };
    platform::dispatch::TaskThreads threads;
    // The deadline of 20 ms passes while the task still sleeps for 300 ms. The task captures
    // nothing, so it refers to no local that could end before it does.
    EXPECT_EQ(Catalog::firstResult(0.02, slow, threads), AppleLanguageLoadOutcome::timedOut());
    // An empty list that arrives in time is a result, not a timeout.
    EXPECT_EQ(Catalog::firstResult(
                  10, [] { return std::vector<AppLanguage>{}; }, threads),
              AppleLanguageLoadOutcome::loaded({}));
    EXPECT_EQ(Catalog::firstResult(10, slow, threads), AppleLanguageLoadOutcome::loaded({AppLanguage::automatic()}));
    // A task that throws delivers no result and is reported as timed out, even with ten seconds
    // allowed.
    EXPECT_EQ(Catalog::firstResult(
                  10, []() -> std::vector<AppLanguage> { throw std::runtime_error("x"); }, threads),
              AppleLanguageLoadOutcome::timedOut());
}

TEST_F(LanguageCatalogTest, DiscoveryRunsOnceForConcurrentCallers) {
    std::atomic<int> queries = 0;
    AppleLocaleDiscovery discovery([&] {
        ++queries;
        // Keeps the first query running for a while, so the other callers are likely to arrive
        // before it has finished.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return AppleLocaleSupportSnapshot{{Locale("de-DE")}, {Locale("de-DE")}};
    });
    std::vector<std::thread> callers;
    std::atomic<int> consistent = 0;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            if (discovery.snapshot().speechLocales.size() == 1) ++consistent;
        });
    }
    // The threads use discovery and the counters by reference, so they are joined before the
    // counts are read.
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(consistent, 4);

    const auto languages = Catalog::load(german, discovery);
    // Loading the catalog uses the stored snapshot, so the count stays at 1.
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(*find(languages, "de-DE"),
              (AppLanguage{"de-DE", "de", "Deutsch (Deutschland)", "Deutsch (Deutschland)", true, true}));

    AppleLocaleDiscovery failing([]() -> AppleLocaleSupportSnapshot { throw std::runtime_error("no service"); });
    // A failed discovery counts as no platform locales: the catalog still loads, with just the
    // Parakeet languages and English under its bare code.
    EXPECT_EQ(Catalog::load(german, failing).size(), ParakeetV3LanguageCoverage::languageCodes().size());
}

TEST_F(LanguageCatalogTest, ThisBuildOffersAmericanEnglishAndTheOtherParakeetLanguages) {
    platform::dispatch::TaskThreads threads;
    const auto outcome = Catalog::load(Locale("en"), Catalog::defaultLoadDeadline, threads);
    const auto* loaded = std::get_if<AppleLanguageLoadOutcome::Loaded>(&outcome.value);
    // Anything but a loaded outcome ends the test here, before the pointer is used.
    ASSERT_NE(loaded, nullptr);
    const auto& languages = loaded->languages;
    // The 25 Parakeet languages with "en" replaced by "en-US", so the total stays the same.
    ASSERT_EQ(languages.size(), 25u);
    EXPECT_EQ(*find(languages, "en-US"),
              (AppLanguage{"en-US", "en", "English (United States)", "English (United States)", true, false}));
    std::set<std::string> bareCodes;
    for (const AppLanguage& language : languages) {
        if (language.id == "en-US") continue;
        // Entries from Parakeet alone use the language code as their identifier.
        EXPECT_EQ(language.id, language.languageCode);
        EXPECT_FALSE(language.supportsSpeechTranscriber || language.supportsDictationTranscriber) << language.id;
        bareCodes.insert(language.id);
    }
    std::set<std::string, std::less<>> expected = ParakeetV3LanguageCoverage::languageCodes();
    expected.erase("en");
    // Copied into a set with the default ordering, because sets with different comparator types
    // cannot be compared.
    EXPECT_EQ(bareCodes, (std::set<std::string>(expected.begin(), expected.end())));
    EXPECT_EQ(ParakeetV3LanguageCoverage::languageCodes().size(), 25u);
}

} // namespace
} // namespace velmora
