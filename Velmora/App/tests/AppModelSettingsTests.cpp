/*
 * Checks how the app model keeps vocabulary words, their pronunciations, the appearance and the
 * menu bar setting. Each test builds a fresh model, changes it through its setters and compares
 * what its getters or the environment's defaults then report. The vocabulary tests add a word
 * before giving it a pronunciation, which is looked up by that word. The appearance test swaps in
 * recording callbacks before the environment is moved into the model.
 */
#include "AppModelRuntimeTestSupport.h"

#include "Velmora/Cleanup/CustomVocabulary.h"

namespace velmora::testing {
namespace {

using AppModelSettingsTest = AppModelRuntimeTest;

std::string repeated(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

TEST_F(AppModelSettingsTest, APronunciationIsOneLineOfAtMostEightyCharacters) {
    auto model = makeModel();
    ASSERT_TRUE(
        std::holds_alternative<CustomVocabulary::AdditionResult::Added>(model->addVocabularyEntry("Velmora").value));
    struct Case {
        std::string given;
        std::string stored;
    };
    const Case cases[] = {
        {std::string(100, 'v'), std::string(80, 'v')},
        {"a,b", "a b"},
        {"vel\nmora", "vel mora"},
        // Characters, not bytes: each "ö" is two bytes.
        {repeated("ö", 90), repeated("ö", 80)},
        {"\n\n", ""},
    };
    for (const Case& item : cases) {
        // Gives the word a pronunciation first, so that the "\n\n" case shows an existing one
        // being cleared, not one that was never set.
        model->setVocabularyPronunciation("something before", "Velmora");
        model->setVocabularyPronunciation(item.given, "Velmora");
        EXPECT_EQ(model->vocabularyPronunciation("Velmora"), item.stored) << item.given;
        // An empty result must leave no key in the map, not a key with an empty value.
        EXPECT_EQ(model->vocabularyPronunciations().contains("Velmora"), !item.stored.empty()) << item.given;
    }
}

TEST_F(AppModelSettingsTest, RemovingAnEntryTakesOnlyItsPronunciation) {
    auto model = makeModel();
    model->addVocabularyEntry("Velmora");
    model->addVocabularyEntry("Korvane");
    model->setVocabularyPronunciation("vel mora", "Velmora");
    model->setVocabularyPronunciation("kor vane", "Korvane");
    // Differs from the first entry only in case, so it counts as a duplicate and the list stays at
    // two.
    const auto duplicate = model->addVocabularyEntry("velmora");
    EXPECT_TRUE(std::holds_alternative<CustomVocabulary::AdditionResult::Duplicate>(duplicate.value));
    EXPECT_EQ(model->vocabularyEntries().size(), 2u);

    model->removeVocabularyEntry("VELMORA");
    EXPECT_EQ(model->vocabularyEntries(), std::vector<std::string>{"Korvane"});
    EXPECT_EQ(model->vocabularyPronunciations(), (TextMap{{"Korvane", "kor vane"}}));
    EXPECT_TRUE(model->showsCustomWordsBoost());
    model->removeVocabularyEntry("Korvane");
    EXPECT_FALSE(model->showsCustomWordsBoost());
}

TEST_F(AppModelSettingsTest, AppearanceAndMenuBarItemAreStoredAndApplied) {
    std::vector<AppAppearance> applied;
    std::vector<bool> shown;
    AppModelEnvironment made = environment.make();
    made.applyAppearance = [&](AppAppearance appearance) { applied.push_back(appearance); };
    made.setMenuBarExtraVisible = [&](bool shows) { shown.push_back(shows); };
    AppModel model(std::move(made));
    // Drops whatever building the model applied, so that only the calls below are counted.
    applied.clear();

    model.setAppearance(AppAppearance::dark);
    model.setAppearance(AppAppearance::dark);
    EXPECT_EQ(applied, std::vector<AppAppearance>{AppAppearance::dark});
    EXPECT_EQ(environment.defaults().string("appAppearance"), "dark");

    // Shown again even when nothing changed.
    model.setShowsMenuBarExtra(true);
    // No value is stored here: nullopt means the key is absent, unlike the explicit false below.
    EXPECT_EQ(environment.defaults().boolValue("showMenuBarExtra"), std::nullopt);
    model.setShowsMenuBarExtra(false);
    // This list was not cleared after construction, so it also shows that building the model made
    // no such call.
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
    EXPECT_EQ(environment.defaults().boolValue("showMenuBarExtra"), false);
}

} // namespace
} // namespace velmora::testing
