/*
 * Checks what an AppModel makes of stored preferences, desktop languages and session folders when
 * it is built, and what its setters write back. A test fills the environment first and then builds
 * the model, because these values are read during construction. Building another model over the
 * same environment plays the next launch, and values stored earlier in that test are still there.
 * Tests that need unrelated starting points in a loop make a temporary folder and an environment
 * for each round.
 */
#include "AppModelTestSupport.h"

#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"
#include "Velmora/tests/SessionTestSupport.h"
#include "platform/foundation/Locale.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using T = GlobalHotKeyTrigger;

TEST_F(AppModelTest, EmptyStoreLoadsDefaultsAndWritesNothing) {
    auto model = makeModel();

    EXPECT_EQ(model->interfaceLanguage(), InterfaceLanguage::system);
    EXPECT_EQ(model->appearance(), AppAppearance::system);
    EXPECT_TRUE(model->showsMenuBarExtra());
    EXPECT_TRUE(model->vocabularyEntries().empty());
    EXPECT_TRUE(model->textSnippets().empty());
    EXPECT_TRUE(model->voiceCommandsEnabled());
    EXPECT_TRUE(model->fillerWordsRemovalEnabled());
    EXPECT_FALSE(model->customWordsBoostEnabled());
    EXPECT_EQ(model->toggleHotKeyTrigger(), T::leftOption);
    EXPECT_EQ(model->pushToTalkHotKeyTrigger(), T::leftCommand);
    EXPECT_TRUE(model->toggleHotKeyIsEnabled());
    EXPECT_TRUE(model->pushToTalkHotKeyIsEnabled());
    EXPECT_EQ(model->toggleHotKeyActiveDisplayName(), displayName(T::leftOption, model->interfaceLanguage()));
    EXPECT_EQ(model->phase(), DictationPhase::idle);
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::needsDownload);
    // The catalog is still loading when the constructor returns, so the values above hold without
    // waiting for it.
    EXPECT_TRUE(model->languageCatalogIsLoading());

    // Loading assigns the settings, the resolved shortcuts too, without
    // writing anything.
    EXPECT_FALSE(fs::exists(environment.defaults().fileURL(AppModelTestEnvironment::domainName)));
    // The store is asked as well as the disk, since a value that was set but not yet written out
    // would leave no file.
    EXPECT_EQ(environment.defaults().persistentDomain(AppModelTestEnvironment::domainName), std::nullopt);
}

TEST_F(AppModelTest, ShortcutsAreNotStoredWhileTheFormerProductRunsUnmigrated) {
    // Two conditions meet here: the former application is listed as running, and no migration mark
    // is stored. The list is filled before the model is built, as the judgement is made during
    // construction.
    environment.runningApplicationIdentifiers = {"com.tessival.app"};
    auto model = makeModel();

    EXPECT_TRUE(model->legacyApplicationCouldRunAtLaunch());
    // Each slot has a trigger and a switch under keys of their own, so four keys have to stay
    // absent.
    for (const char* key : {"toggleGlobalHotKeyTrigger", "pushToTalkGlobalHotKeyTrigger", "toggleGlobalHotKeyEnabled",
                            "pushToTalkGlobalHotKeyEnabled"}) {
        EXPECT_FALSE(environment.defaults().object(key)) << key;
    }
    // The judgement of the launch stays, whatever happens later.
    environment.runningApplicationIdentifiers.clear();
    EXPECT_TRUE(model->legacyApplicationCouldRunAtLaunch());
}

TEST_F(AppModelTest, ShortcutsAreNotStoredByTheLaunchOnceTheFormerProductsPreferencesWereMigrated) {
    environment.legacyApplicationIsInstalled = true;
    // The mark says the migration is done although the former application is still installed. The
    // launch must use the default shortcut even so without storing it.
    environment.defaults().set(true, "velmoraDidMigrateLegacyPreferencesV1");
    auto model = makeModel();
    EXPECT_EQ(model->toggleHotKeyTrigger(), T::leftOption);
    EXPECT_FALSE(environment.defaults().object("toggleGlobalHotKeyTrigger"));
}

TEST_F(AppModelTest, StoredShortcutsResolveToTwoTriggers) {
    struct Case {
        const char* name;
        // The values keep their stored type, so a case can put text or a number where a switch is
        // expected.
        std::vector<std::pair<const char*, platform::foundation::JsonValue>> stored;
        T toggle;
        T pushToTalk;
        bool toggleEnabled;
        bool pushToTalkEnabled;
    };
    // An older single shortcut goes to the toggle if its stored behavior is "toggle", otherwise to
    // push-to-talk, and the other slot takes its default. With leftControl stored for both, the
    // toggle keeps it and push-to-talk falls back to leftCommand. If push-to-talk is switched off,
    // both may keep leftControl. A switch that is not a Boolean, such as the text "false" or the
    // number 0, counts as not stored and leaves the slot on. An unknown trigger name gives the
    // default.
    const std::vector<Case> cases = {
        {"older toggle shortcut",
         {{"globalHotKeyTrigger", "rightOption"}, {"hotKeyBehavior", "toggle"}},
         T::rightOption,
         T::leftCommand,
         true,
         true},
        {"older push-to-talk shortcut",
         {{"globalHotKeyTrigger", "rightOption"}},
         T::leftOption,
         T::rightOption,
         true,
         true},
        {"same trigger twice",
         {{"toggleGlobalHotKeyTrigger", "leftControl"}, {"pushToTalkGlobalHotKeyTrigger", "leftControl"}},
         T::leftControl,
         T::leftCommand,
         true,
         true},
        {"same trigger, push-to-talk off",
         {{"toggleGlobalHotKeyTrigger", "leftControl"},
          {"pushToTalkGlobalHotKeyTrigger", "leftControl"},
          {"pushToTalkGlobalHotKeyEnabled", false}},
         T::leftControl,
         T::leftControl,
         true,
         false},
        {"switch stored as text", {{"toggleGlobalHotKeyEnabled", "false"}}, T::leftOption, T::leftCommand, true, true},
        {"switch stored as a number",
         {{"pushToTalkGlobalHotKeyEnabled", std::int64_t{0}}},
         T::leftOption,
         T::leftCommand,
         true,
         true},
        {"unknown trigger name",
         {{"toggleGlobalHotKeyTrigger", "capsLock"}},
         T::leftOption,
         T::leftCommand,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case keeps the values of one case out of the next. It is declared before
        // the environment and the model, so it is removed after both are gone.
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        for (const auto& [key, value] : c.stored) caseEnvironment.defaults().set(value, key);
        AppModel model(caseEnvironment.make());

        EXPECT_EQ(model.toggleHotKeyTrigger(), c.toggle);
        EXPECT_EQ(model.pushToTalkHotKeyTrigger(), c.pushToTalk);
        EXPECT_EQ(model.toggleHotKeyIsEnabled(), c.toggleEnabled);
        EXPECT_EQ(model.pushToTalkHotKeyIsEnabled(), c.pushToTalkEnabled);
        // A slot that is off shows the word for off, not the name of the trigger it still holds.
        EXPECT_EQ(model.pushToTalkHotKeyActiveDisplayName(),
                  c.pushToTalkEnabled ? displayName(c.pushToTalk, model.interfaceLanguage())
                                      : L10n::string("common.off", model.interfaceLanguage()));
        // What was resolved is used, and what is stored stays as it was.
        auto& defaults = caseEnvironment.defaults();
        for (const char* key : {"toggleGlobalHotKeyTrigger", "pushToTalkGlobalHotKeyTrigger",
                                "toggleGlobalHotKeyEnabled", "pushToTalkGlobalHotKeyEnabled"}) {
            // The expected value is what the case stored under this key, or nothing. For an older
            // shortcut this means that all four newer keys stay absent, although the model has
            // resolved both slots. The key is wrapped in a view so that texts are compared and not
            // pointers.
            const auto stored = std::find_if(c.stored.begin(), c.stored.end(),
                                             [&](const auto& pair) { return std::string_view(pair.first) == key; });
            EXPECT_EQ(defaults.object(key), stored == c.stored.end() ? std::nullopt : std::optional(stored->second))
                << key;
        }
    }
}

TEST_F(AppModelTest, UnrecognisedStoredTextsFallBackToTheSystemChoices) {
    environment.defaults().set(std::string("sepia"), "appAppearance");
    environment.defaults().set(std::string("tlh"), "interfaceLanguage");
    auto model = makeModel();
    EXPECT_EQ(model->appearance(), AppAppearance::system);
    EXPECT_EQ(model->interfaceLanguage(), InterfaceLanguage::system);

    // The counterpart with a recognised text shows that the key is really read, so the fallback
    // above comes from the value.
    environment.defaults().set(std::string("dark"), "appAppearance");
    EXPECT_EQ(makeModel()->appearance(), AppAppearance::dark);
}

// The tray icon shows unless the user turned it off; a stored value that
// is no switch at all does not count as on.
TEST_F(AppModelTest, TheTrayIconChoiceIsReadAsStoredSwitch) {
    // With nothing stored the icon shows. The cases below replace the value under one key, so this
    // has to be checked before them.
    EXPECT_TRUE(makeModel()->showsMenuBarExtra());
    // A stored 1 or "yes" hides the icon, since a value of another type is not taken as true. The
    // shortcut switches differ: there a value of the wrong type leaves the default, which is on.
    const struct {
        platform::foundation::JsonValue stored;
        bool shows;
    } cases[] = {{platform::foundation::JsonValue(false), false},
                 {platform::foundation::JsonValue(true), true},
                 {platform::foundation::JsonValue(std::string("yes")), false},
                 {platform::foundation::JsonValue(std::int64_t{1}), false}};
    for (const auto& entry : cases) {
        environment.defaults().set(entry.stored, "showMenuBarExtra");
        EXPECT_EQ(makeModel()->showsMenuBarExtra(), entry.shows);
    }
}

TEST_F(AppModelTest, DesktopLanguageWinsUnlessTheSelectionWasExplicit) {
    // Stored without the mark of an explicit choice, so the desktop's fr-FR wins over de-DE.
    environment.defaults().set(std::string("de-DE"), "dictationLanguage");
    environment.preferredLanguages = {"fr-FR"};
    auto model = makeModel();
    EXPECT_EQ(model->languageIdentifier(), "fr-FR");
    // The stored regional form stands in for the catalog's entries of its
    // language.
    const auto& languages = model->availableLanguages();
    // The count of one and the search for fr-FR belong together: the regional form is listed, and
    // no other French entry stands beside it.
    EXPECT_EQ(std::count_if(languages.begin(), languages.end(),
                            [](const AppLanguage& language) { return language.languageCode == "fr"; }),
              1);
    EXPECT_TRUE(std::any_of(languages.begin(), languages.end(),
                            [](const AppLanguage& language) { return language.id == "fr-FR"; }));
    EXPECT_TRUE(model->languageSelectionIsReady());

    // The mark is the one thing changed. The desktop still prefers fr-FR, yet the stored de-DE now
    // wins.
    environment.defaults().set(true, "dictationLanguageWasExplicitlySelected");
    EXPECT_EQ(makeModel()->languageIdentifier(), "de-DE");
}

TEST_F(AppModelTest, LanguageFallsBackToTheStoredOneAndThenToTheLocale) {
    // With no desktop language and nothing stored, the locale is the last resort. Its underscore
    // form it_IT becomes it-IT.
    environment.preferredLanguages.clear();
    environment.currentLocaleIdentifier = "it_IT";
    EXPECT_EQ(makeModel()->languageIdentifier(), "it-IT");

    // The stored language comes before the locale even without the explicit mark, because no
    // desktop language competes with it. It is normalised too, from pt_BR to pt-BR.
    environment.defaults().set(std::string("pt_BR"), "dictationLanguage");
    EXPECT_EQ(makeModel()->languageIdentifier(), "pt-BR");
}

TEST_F(AppModelTest, AutomaticSelectionKeepsExactlyTheParakeetLanguagesInNameOrder) {
    // Stored in capitals to show that the identifier is recognised regardless of case and comes
    // out in lower case. The explicit mark on the next line keeps a desktop language from taking
    // its place.
    environment.defaults().set(std::string("VELMORA-AUTO"), "dictationLanguage");
    environment.defaults().set(true, "dictationLanguageWasExplicitlySelected");
    auto model = makeModel();

    EXPECT_EQ(model->languageIdentifier(), "velmora-auto");
    const auto& languages = model->availableLanguages();
    // The size is checked apart from the codes because the set below would swallow a language
    // listed twice.
    ASSERT_EQ(languages.size(), 25u);
    std::set<std::string, std::less<>> codes;
    for (const AppLanguage& language : languages) codes.insert(language.languageCode);
    EXPECT_EQ(codes, ParakeetV3LanguageCoverage::languageCodes());
    // Names are compared by the rules of the current locale, as a comparison by bytes would put
    // accented names in other places. Equal names may stand side by side.
    const auto locale = platform::foundation::Locale::current();
    EXPECT_TRUE(std::is_sorted(languages.begin(), languages.end(), [&](const AppLanguage& a, const AppLanguage& b) {
        return locale.localizedStandardCompare(a.displayName, b.displayName) < 0;
    }));
}

TEST_F(AppModelTest, SettingsWriteThemselvesOnceTheControllerIsComplete) {
    auto model = makeModel();
    // What is stored is cleaned: " Foo " is trimmed, "foo" is dropped as a repetition regardless
    // of case, and the empty entry is left out, which gives Foo and Bar. The running model keeps
    // all four entries as they were entered, so a list being edited does not change under the
    // user.
    model->setVocabularyEntries({" Foo ", "foo", "Bar", ""});
    EXPECT_EQ(environment.defaults().object("customVocabularyEntries"),
              platform::foundation::JsonValue(platform::foundation::JsonValue::Array{"Foo", "Bar"}));
    EXPECT_EQ(model->vocabularyEntries().size(), 4u);

    // The publish methods store their value just as the setters do, so both kinds are checked in
    // one go.
    model->publishLanguageIdentifier("es-ES");
    model->setVoiceCommandsEnabled(false);
    model->setFillerWordsRemovalEnabled(false);
    model->publishCustomWordsBoostEnabled(true);
    model->setTextSnippets({{"mfg", "Mit freundlichen Grüßen"}});
    auto& defaults = environment.defaults();
    EXPECT_EQ(defaults.string("dictationLanguage"), "es-ES");
    EXPECT_EQ(defaults.boolValue("voiceCommandsEnabled"), false);
    EXPECT_EQ(defaults.boolValue("fillerWordsRemovalEnabled"), false);
    EXPECT_EQ(defaults.boolValue("customWordsBoostEnabled"), true);

    // The next launch reads what was written.
    auto next = makeModel();
    // The two cleaned entries come back here, not the four that the first model still holds.
    EXPECT_EQ(next->vocabularyEntries(), (std::vector<std::string>{"Foo", "Bar"}));
    EXPECT_EQ(next->textSnippets(), (std::vector<TextSnippet>{{"mfg", "Mit freundlichen Grüßen"}}));
    EXPECT_FALSE(next->voiceCommandsEnabled());
    EXPECT_TRUE(next->customWordsBoostEnabled());
}

// A sentence in one language names its keys in the same language, from the
// first status line on.
TEST_F(AppModelTest, FirstStatusNamesTheShortcutsInTheInterfaceLanguage) {
    for (const InterfaceLanguage language : {InterfaceLanguage::english, InterfaceLanguage::german}) {
        // Stored before the model is built, because the first status line is composed during
        // construction.
        environment.defaults().set(std::string(rawValue(language)), "interfaceLanguage");
        auto model = makeModel();
        // The sentence and both key names are built from one language, so a status that mixes two
        // languages fails the comparison. The status and the idle instruction must agree, as
        // nothing else has been reported yet.
        const std::string expected =
            L10n::string("hotkey.toggle_template", language,
                         {displayName(T::leftOption, language), displayName(T::leftCommand, language)});
        EXPECT_EQ(model->statusDetail(), expected) << rawValue(language);
        EXPECT_EQ(model->idleHotKeyInstruction(), expected) << rawValue(language);
    }
}

TEST_F(AppModelTest, UnchangedHistoryAnnouncesNothing) {
    auto model = makeModel();
    int announcements = 0;
    // Connected after construction, so what the launch loads is not counted. One counter serves
    // three signals, and the first refresh finds the same empty history and must leave it at 0.
    QObject::connect(model.get(), &AppModel::recoveryItemsChanged, [&] { ++announcements; });
    QObject::connect(model.get(), &AppModel::recentItemsChanged, [&] { ++announcements; });
    QObject::connect(model.get(), &AppModel::storageBytesChanged, [&] { ++announcements; });

    model->refreshLocalState();
    EXPECT_EQ(announcements, 0);

    const auto metadata = record(DictationPhase::recoverable);
    putSession(environment.sessionRoot(), metadata);
    // The audio is 100 bytes long and the model must report exactly 100 bytes, so the session's
    // record adds nothing to the sum. The expected three announcements are one for each connected
    // signal.
    putFile(environment.sessionRoot() / metadata.id.uuidString() / "audio.caf", std::string(100, 'a'));
    model->refreshLocalState();
    EXPECT_EQ(announcements, 3);
    EXPECT_EQ(model->recoveryItems().size(), 1u);
    EXPECT_EQ(model->storageBytes(), 100);
}

// At launch the history is repaired and pruned; a history whose root cannot
// be made reports the failure and touches nothing, yet is still listed.
TEST_F(AppModelTest, HistoryPreparationFailureIsShownAndLeavesSessionsAlone) {
    for (const bool rootIsFile : {false, true}) {
        SCOPED_TRACE(rootIsFile ? "root is a file" : "root is a folder");
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        // The language is fixed because the checks below compare English status texts.
        caseEnvironment.defaults().set(std::string("en"), "interfaceLanguage");
        const fs::path formerRoot = caseFolder / "FormerSessions";
        // The sessions lie in the former root, not in the one the model wants to make. They can
        // therefore exist even when a plain file blocks the new root.
        caseEnvironment.legacySessionRoot = formerRoot;
        // Finished long ago: due for deletion.
        auto old = record(DictationPhase::delivered, 1000);
        // The second argument of record counts seconds from the reference date. The value 1000 is
        // about 17 minutes after that date and so long past, while the interrupted session below
        // is one minute old.
        old.finalTranscript = "Hallo";
        putSession(formerRoot, old);
        // Cut off while recording: due for repair.
        const auto interrupted =
            record(DictationPhase::recording, platform::foundation::Date::now().timeIntervalSinceReferenceDate - 60);
        putSession(formerRoot, interrupted);
        putFile(formerRoot / interrupted.id.uuidString() / "audio.partial.caf", std::string(64, 'a'));
        // A plain file at the place of the folder makes its creation fail. It has to be there
        // before the model is built, since preparation runs in the constructor.
        if (rootIsFile) putFile(caseEnvironment.sessionRoot(), "not a folder");

        AppModel model(caseEnvironment.make());

        if (rootIsFile) {
            EXPECT_EQ(model.statusDetail(), L10n::string("status.history_folder_blocked", InterfaceLanguage::english,
                                                         {caseEnvironment.sessionRoot().string()}));
            // The session due for deletion is still there and the interrupted one still says
            // recording, so neither pruning nor repair has touched them. Both are listed as
            // recent, but one of the two is offered for recovery.
            EXPECT_TRUE(fs::exists(formerRoot / old.id.uuidString()));
            EXPECT_EQ(readRecord(formerRoot / interrupted.id.uuidString()).phase, DictationPhase::recording);
            EXPECT_EQ(model.recentItems().size(), 2u);
            EXPECT_EQ(model.recoveryItems().size(), 1u);
        } else {
            // In the good case the status must not mention the history at all. This search works
            // on the English text chosen above.
            EXPECT_EQ(model.statusDetail().find("history"), std::string::npos);
            EXPECT_TRUE(std::none_of(model.recentItems().begin(), model.recentItems().end(),
                                     [&](const RecoveryItem& item) { return item.metadata.id == old.id; }));
            // Repair moves an interrupted session out of the recording phase. Which phase it gets
            // is left open here.
            EXPECT_TRUE(
                std::all_of(model.recentItems().begin(), model.recentItems().end(), [&](const RecoveryItem& item) {
                    return item.metadata.phase != DictationPhase::recording;
                }));
        }
    }
}

} // namespace
} // namespace velmora::testing
