/*
 * Tests the assembled dashboard against a real model: a test changes the model, the login service
 * or the recorded operations and reads what the view then shows, or uses a control and reads what
 * reached the model or the log. The tables keep one view and reset the model between cases, so
 * they also check that the view follows changes and not just its first state. Tests with dialogs,
 * update checks or windows run the event loop and wait for a condition. The last ones cover what
 * happens when the view appears and how the settings window hosts a dashboard of its own.
 */
#include "DashboardTestSupport.h"

#include "Velmora/App/MainThreadExecutor.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/System/VelmoraUpdateCheckStatus.h"
#include "Velmora/System/VelmoraUpdaterController.h"
#include "Velmora/UI/DashboardDictationSettings.h"
#include "Velmora/UI/HotKeyBindingRow.h"
#include "Velmora/UI/LaunchAtLoginPrompt.h"
#include "Velmora/UI/LaunchAtLoginSettingsRow.h"
#include "Velmora/UI/LocalSpeechSetupCard.h"
#include "Velmora/UI/MenuBarExtraSettingsRow.h"
#include "Velmora/UI/PermissionBanner.h"
#include "Velmora/UI/SettingsSwitchHeader.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraRecordButton.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSettingsView.h"
#include "Velmora/UI/VelmoraSwitchControl.h"
#include "platform/testing/LoopbackHub.h"

#include "platform/testing/TestFiles.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace velmora::testing {
namespace {

using Tone = DashboardInlineStatusPresentation::Tone;
using platform::system::AuthorizationStatus;

// Starts from the quiet state, so that whatever a test finds on the dashboard was caused by the
// test.
class DashboardViewTest : public DashboardTest {
protected:
    void SetUp() override { makeQuiet(); }
};

// The microphone banner shows for any status but authorized. The accessibility banner shows while
// that permission is missing, and its words depend on the need: inserting text by default, the
// shortcuts when the selected one cannot work without it.
TEST_F(DashboardViewTest, BannersFollowThePermissionsAndTheShortcutsNeed) {
    // Set before the view exists, so the banners have to be right from the first build and not
    // just after a change.
    model->setMicrophoneAuthorization(AuthorizationStatus::notDetermined);
    model->setIsAccessibilityTrusted(false);
    DashboardView& view = dashboard();
    ASSERT_TRUE(view.microphoneBanner().isVisibleTo(&view));
    EXPECT_EQ(view.microphoneBanner().symbol(), "mic.slash.fill");
    EXPECT_EQ(view.microphoneBanner().title().toStdString(), text("dashboard.permission.microphone.title"));
    EXPECT_EQ(view.microphoneBanner().actionButton().text().toStdString(), text("dashboard.permission.allow"));
    ASSERT_TRUE(view.accessibilityBanner().isVisibleTo(&view));
    EXPECT_EQ(view.accessibilityBanner().title().toStdString(), text("dashboard.permission.insert.title"));
    EXPECT_EQ(view.accessibilityBanner().message().toStdString(), text("dashboard.permission.insert.message"));

    view.microphoneBanner().actionButton().click();
    view.accessibilityBanner().actionButton().click();
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"requestMicrophone", "requestAccessibility"}));

    // A plain field that tells nobody. The change of the microphone status below is what makes the
    // view read it.
    operations.selectedNeedsAccessibility = true;
    for (AuthorizationStatus status : {AuthorizationStatus::denied, AuthorizationStatus::restricted}) {
        model->setMicrophoneAuthorization(status);
        EXPECT_TRUE(view.microphoneBanner().isVisibleTo(&view));
    }
    EXPECT_EQ(view.accessibilityBanner().title().toStdString(), text("dashboard.permission.hotkeys.title"));
    EXPECT_EQ(view.accessibilityBanner().message().toStdString(), text("dashboard.permission.hotkeys.message"));

    // The permissions come back one at a time, which shows that the banners do not depend on each
    // other.
    model->setMicrophoneAuthorization(AuthorizationStatus::authorized);
    EXPECT_FALSE(view.microphoneBanner().isVisibleTo(&view));
    EXPECT_TRUE(view.accessibilityBanner().isVisibleTo(&view));
    model->setIsAccessibilityTrusted(true);
    EXPECT_FALSE(view.accessibilityBanner().isVisibleTo(&view));
}

// Pins the order of the rules for the idle line. The detail of a failed cycle comes first, then a
// language that is not offered, then a shortcut that is not installed, and last the sentence about
// which shortcuts are on. The later cases break several rules at once to show which one wins.
TEST_F(DashboardViewTest, IdleStatusMessageTakesTheFirstRuleThatApplies) {
    DashboardView& view = dashboard();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
    };
    // The texts are looked up while the table is built, but the arrange functions run later, one
    // per case, on the model as makeQuiet left it.
    const std::vector<Case> cases{
        {"both shortcuts", [] {}, text("dashboard.hotkeys.both_active")},
        {"toggle only", [&] { model->setPushToTalkHotKeyIsEnabled(false); }, text("dashboard.hotkeys.toggle_active")},
        {"hold only", [&] { model->setToggleHotKeyIsEnabled(false); }, text("dashboard.hotkeys.hold_active")},
        {"both off",
         [&] {
             model->setToggleHotKeyIsEnabled(false);
             model->setPushToTalkHotKeyIsEnabled(false);
         },
         text("dashboard.hotkeys.off")},
        {"a shortcut not installed", [&] { model->setToggleHotKeyIsAvailable(false); },
         text("dashboard.hotkeys.unavailable")},
        // Said as the shortcuts' rows say it: the desktop's missing service.
        {"no shortcut service",
         [&] {
             model->setToggleHotKeyIsAvailable(false);
             model->setPushToTalkHotKeyIsAvailable(false);
             // The same two slots without an error text would give the general sentence, as in the
             // case above; with one, the line repeats the error.
             model->setToggleHotKeyError(text("hotkey.error.no_desktop_shortcuts"));
             model->setPushToTalkHotKeyError(text("hotkey.error.no_desktop_shortcuts"));
         },
         text("hotkey.error.no_desktop_shortcuts")},
        {"language not ready",
         [&] {
             // Would give the shortcut message by itself, so the expected text shows that the
             // language rule comes earlier.
             model->setToggleHotKeyIsAvailable(false);
             // A stored choice the catalog no longer lists: the controller
             // refuses it as a pick, so it is published as loaded.
             model->publishLanguageIdentifier("xx-YY");
         },
         "Not supported here"},
        {"failed cycle wins, unchanged",
         [&] {
             model->publishLanguageIdentifier("xx-YY");
             model->setLastCycleFailed(true);
             // The blanks at both ends are part of the expected text: the detail is passed on
             // untrimmed.
             model->setStatusDetail("  The microphone went away. ");
         },
         "  The microphone went away. "},
    };
    for (const Case& testCase : cases) {
        // Without this a case would inherit the state of the one before, for instance a toggle
        // shortcut that is still off.
        makeQuiet();
        testCase.arrange();
        EXPECT_EQ(view.idleStatusMessage(), testCase.expected) << testCase.name;
    }
}

// Covers the symbol and tone of the inline status, and then where its text comes from. Processing
// that goes on in the background beats the phase: both idle and delivered show the turning arrows
// while a session is transcribed again or audio still drains.
TEST_F(DashboardViewTest, InlineStatusFollowsPhaseWarningAndBusyness) {
    DashboardView& view = dashboard();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string symbol;
        Tone tone;
    };
    const std::vector<Case> cases{
        {"idle and quiet", [] {}, "checkmark.circle.fill", Tone::neutral},
        {"idle after a failure", [&] { model->setLastCycleFailed(true); }, "exclamationmark.triangle.fill",
         Tone::warning},
        {"idle with a missing shortcut", [&] { model->setPushToTalkHotKeyIsAvailable(false); },
         "exclamationmark.triangle.fill", Tone::warning},
        {"arming", [&] { model->setPhase(DictationPhase::arming); }, "mic.fill", Tone::active},
        {"recording", [&] { model->setPhase(DictationPhase::recording); }, "waveform", Tone::recording},
        {"transcribing", [&] { model->setPhase(DictationPhase::transcribing); }, "arrow.triangle.2.circlepath",
         Tone::active},
        {"inserting", [&] { model->setPhase(DictationPhase::inserting); }, "arrow.triangle.2.circlepath", Tone::active},
        {"delivered", [&] { model->setPhase(DictationPhase::delivered); }, "checkmark.circle.fill", Tone::success},
        {"recoverable", [&] { model->setPhase(DictationPhase::recoverable); }, "exclamationmark.triangle.fill",
         Tone::warning},
        {"cancelled", [&] { model->setPhase(DictationPhase::cancelled); }, "xmark.circle", Tone::neutral},
        {"idle while a session is transcribed again", [&] { model->setIsRecoveryProcessing(true); },
         "arrow.triangle.2.circlepath", Tone::active},
        {"delivered while the last recording drains",
         [&] {
             model->setPhase(DictationPhase::delivered);
             model->setIsAudioDraining(true);
         },
         "arrow.triangle.2.circlepath", Tone::active},
    };
    for (const Case& testCase : cases) {
        makeQuiet();
        // Set after makeQuiet, which empties the detail, and before the case is arranged.
        model->setStatusDetail("Working on it");
        testCase.arrange();
        const DashboardInlineStatusPresentation status = view.inlineStatus();
        EXPECT_EQ(status.symbolName, testCase.symbol) << testCase.name;
        EXPECT_EQ(status.tone, testCase.tone) << testCase.name;
        // The presentation was compared with the table above; this checks that the visible line
        // shows the same one.
        EXPECT_EQ(view.dictationSettings().statusLine().text(), status.text) << testCase.name;
        EXPECT_EQ(view.dictationSettings().statusLine().symbolName(), status.symbolName) << testCase.name;
    }

    makeQuiet();
    // In the quiet idle state the text is the idle message and not the model's detail.
    EXPECT_EQ(view.inlineStatus().text, text("dashboard.hotkeys.both_active"));
    model->setLastCycleFailed(true);
    model->setStatusDetail(" \n ");
    // A detail of blanks alone counts as none here, so the model's title for the state takes its
    // place.
    EXPECT_EQ(view.inlineStatus().text, model->statusPresentationTitle()) << "blank detail falls back";
    makeQuiet();
    model->setPhase(DictationPhase::recording);
    model->setStatusDetail("Listening");
    // In a running phase the detail is shown when there is one, and the title again when it is
    // blank.
    EXPECT_EQ(view.inlineStatus().text, "Listening");
    model->setStatusDetail("   ");
    EXPECT_EQ(view.inlineStatus().text, model->statusPresentationTitle());
}

// What the launch found in the stored settings is said in the idle status
// line, as a warning, in the interface language of the moment, until the
// user starts the next dictation.
TEST_F(DashboardViewTest, TheLaunchsNoticeAboutTheSettingsHoldsTheIdleStatusLineUntilTheNextDictation) {
    // The notice is a function and not a text, because it is asked for twice, in English and in
    // German, and because the name of a file set aside is known only after the settings were read.
    struct Case {
        std::string name;
        std::string stored;
        std::function<std::string(InterfaceLanguage, const AppModelTestEnvironment&)> notice;
    };
    // "Anna" and Word0 to Word249 make 251 entries, one more than the 250 that are used. The
    // expected notice is therefore filled with 250 and 1.
    std::string manyEntries = R"("Anna")";
    for (int index = 0; index < 250; ++index) manyEntries += ",\"Word" + std::to_string(index) + '"';
    const std::vector<Case> cases = {
        {"a damaged file", R"({"interfaceLanguage":"en",)",
         [](InterfaceLanguage language, const AppModelTestEnvironment& caseEnvironment) {
             return L10n::string("settings.set_aside", language,
                                 {caseEnvironment.sharedDefaults()->setAsideFile()->setAsideAs->string()});
         }},
        {"a vocabulary entry that is no text", R"({"interfaceLanguage":"en","customVocabularyEntries":["Anna",7]})",
         [](InterfaceLanguage language, const AppModelTestEnvironment&) {
             // One value is skipped, the number 7 in a list of texts; "Anna" beside it is fine.
             return L10n::plural("settings.values_skipped", language, 1);
         }},
        {"more entries than are used", R"({"interfaceLanguage":"en","customVocabularyEntries":[)" + manyEntries + "]}",
         [](InterfaceLanguage language, const AppModelTestEnvironment&) {
             return L10n::string("settings.vocabulary_unused", language, {std::int64_t{250}, std::int64_t{1}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings of its own for each case, since the notice comes from what the model finds when
        // it is built.
        platform::testing::TemporaryDirectory caseFolder;
        AppModelTestEnvironment caseEnvironment(caseFolder.path());
        // The file has to be in place before the model is made.
        platform::testing::writeFile(caseEnvironment.defaults().fileURL(AppModelTestEnvironment::domainName), c.stored);
        // The old view refers to the model that is replaced on the next line, so it has to go
        // first.
        view.reset();
        model = std::make_unique<AppModel>(caseEnvironment.make());
        // Points the operations at the new model; the old one is gone.
        operations.model = model.get();
        DashboardView& shown = dashboard();
        // Leaves the launch's notice standing but clears every other reason for a warning, so the
        // line below can only come from the notice.
        makeQuiet();

        const std::string notice = c.notice(InterfaceLanguage::english, caseEnvironment);
        EXPECT_EQ(shown.idleStatusMessage(), notice);
        EXPECT_EQ(shown.inlineStatus().tone, Tone::warning);
        EXPECT_EQ(shown.dictationSettings().statusLine().text(), notice);
        // The visible line has to be put into German with the rest, so the notice cannot be stored
        // as a finished text.
        model->publishInterfaceLanguage(InterfaceLanguage::german);
        EXPECT_EQ(shown.dictationSettings().statusLine().text(), c.notice(InterfaceLanguage::german, caseEnvironment));
        model->publishInterfaceLanguage(InterfaceLanguage::english);

        // A failed cycle's own detail comes first, as ever.
        model->setLastCycleFailed(true);
        model->setStatusDetail("The microphone went away.");
        EXPECT_EQ(shown.idleStatusMessage(), "The microphone went away.");
        model->setLastCycleFailed(false);
        // The notice was covered and not used up. The detail is still set here, but without a
        // failed cycle the idle line does not show it.
        EXPECT_EQ(shown.idleStatusMessage(), notice);

        // Leaving idle is what ends the notice. The phase goes straight back to idle to show that
        // it does not return.
        model->setPhase(DictationPhase::arming);
        model->setPhase(DictationPhase::idle);
        EXPECT_EQ(model->settingsNotice(), std::nullopt);
        EXPECT_EQ(shown.dictationSettings().statusLine().text(), text("dashboard.hotkeys.both_active"));
        EXPECT_EQ(shown.inlineStatus().tone, Tone::neutral);
        // View and model are members and would outlive this pass, while the environment and folder
        // they were built on end with it. They are therefore taken down here, the view before its
        // model.
        view.reset();
        model.reset();
        operations.model = nullptr;
    }
}

// While a dictation or a recovery is under way, languages and shortcuts are locked; the
// appearance, the menu bar item and the login item stay usable. The record button stays usable
// during a recording too.
TEST_F(DashboardViewTest, BusyDisablesLanguagesAndShortcutsButNotAppearanceMenuBarOrLogin) {
    DashboardView& view = dashboard();
    DashboardDictationSettings& card = view.dictationSettings();
    // Each entry makes the dashboard busy in one way alone. The last two leave the phase at idle,
    // so the lock cannot depend on the phase by itself.
    const auto busyStates = std::vector<std::pair<const char*, std::function<void()>>>{
        {"arming", [&] { model->setPhase(DictationPhase::arming); }},
        {"recording", [&] { model->setPhase(DictationPhase::recording); }},
        {"captured", [&] { model->setPhase(DictationPhase::captured); }},
        {"transcribed", [&] { model->setPhase(DictationPhase::transcribed); }},
        {"inserting", [&] { model->setPhase(DictationPhase::inserting); }},
        {"re-transcribing", [&] { model->setIsRecoveryProcessing(true); }},
        {"draining", [&] { model->setIsAudioDraining(true); }},
    };
    for (const auto& [name, arrange] : busyStates) {
        makeQuiet();
        arrange();
        EXPECT_TRUE(view.settingsAreDisabled()) << name;
        EXPECT_FALSE(card.languagePicker().isEnabled()) << name;
        EXPECT_FALSE(card.interfaceLanguagePicker().isEnabled()) << name;
        EXPECT_FALSE(card.shortcutGroup().isEnabled()) << name;
        EXPECT_FALSE(card.toggleRow().picker().isEnabled()) << name;
        // Button 2 is the dark appearance and button 1 the light one, as other tests here show.
        EXPECT_TRUE(card.appearanceButton(2).isEnabled()) << name;
        EXPECT_TRUE(card.menuBarRow().header().control().isEnabled()) << name;
        EXPECT_TRUE(card.launchAtLoginRow().header().control().isEnabled()) << name;
    }
    // Phases in which a cycle is over leave the settings open just as idle does.
    for (DictationPhase phase :
         {DictationPhase::idle, DictationPhase::delivered, DictationPhase::recoverable, DictationPhase::cancelled}) {
        makeQuiet();
        model->setPhase(phase);
        EXPECT_FALSE(view.settingsAreDisabled());
        EXPECT_TRUE(card.languagePicker().isEnabled());
        EXPECT_TRUE(card.shortcutGroup().isEnabled());
    }

    // While recording the button stops; it starts again from idle.
    model->setPhase(DictationPhase::recording);
    // The settings are locked in this phase, but the button has to work, since its click is what
    // stops the recording.
    EXPECT_TRUE(card.recordButton().isRecording());
    EXPECT_TRUE(card.recordButton().button().isEnabled());
    card.recordButton().button().click();
    // Starting and stopping are the same request. It is the sole entry because this view was not
    // shown, and appearing is what asks for the permission refresh.
    EXPECT_EQ(operations.calls, std::vector<std::string>{"toggleDictation"});
}

// A use of a control has to change the model, and the control then shows the model's new value.
// The shortcut pickers are the exception: their choice goes to the operations with the slot it is
// for.
TEST_F(DashboardViewTest, ControlsWriteThroughTheModel) {
    DashboardView& view = dashboard();
    DashboardDictationSettings& card = view.dictationSettings();
    card.appearanceButton(2).click();
    EXPECT_EQ(model->appearance(), AppAppearance::dark);
    EXPECT_TRUE(card.appearanceButton(2).isChecked());

    // The starting value is read and not assumed; the click has to turn it round.
    const bool shown = model->showsMenuBarExtra();
    card.menuBarRow().header().control().click();
    EXPECT_EQ(model->showsMenuBarExtra(), !shown);
    EXPECT_EQ(card.menuBarRow().header().isOn(), !shown);

    // The interface picker lists the system entry and the 26 languages.
    QComboBox& interfacePicker = card.interfaceLanguagePicker();
    ASSERT_EQ(interfacePicker.count(), 27);
    EXPECT_EQ(interfacePicker.itemText(0).toStdString(), text("interface.language.system"));
    // Entry and array index are the same here, with the system entry first and no separator,
    // unlike the shortcut pickers with their offset of 2.
    for (std::size_t i = 0; i < allInterfaceLanguages.size(); ++i) {
        EXPECT_EQ(interfacePicker.itemText(static_cast<int>(i)).toStdString(),
                  displayName(allInterfaceLanguages[i], InterfaceLanguage::english));
    }
    // Looked up in the array, so the test holds when languages are added or reordered.
    const int germanIndex = static_cast<int>(
        std::find(allInterfaceLanguages.begin(), allInterfaceLanguages.end(), InterfaceLanguage::german) -
        allInterfaceLanguages.begin());
    // Emitting the signal does not move the picker itself. The current index checked below
    // therefore comes from the model's change.
    interfacePicker.activated(germanIndex);
    EXPECT_EQ(model->interfaceLanguage(), InterfaceLanguage::german);
    EXPECT_EQ(view.titleLabel().text().toStdString(), L10n::string("dashboard.title", InterfaceLanguage::german));
    // The names in the list are translated as well: German is now listed by its German name.
    EXPECT_EQ(interfacePicker.itemText(germanIndex).toStdString(),
              displayName(InterfaceLanguage::german, InterfaceLanguage::german));
    EXPECT_EQ(interfacePicker.currentIndex(), germanIndex);
    // The view's locale changes with the language, and child widgets take it over unless they have
    // one of their own.
    EXPECT_EQ(view.locale().language(), QLocale::German);

    // Shortcut pickers ask the controller, slot by slot.
    card.toggleRow().picker().activated(0);
    // Triggers start at entry 2, after Off and the separator.
    card.holdRow().picker().activated(2 + static_cast<int>(GlobalHotKeyTrigger::leftOption));
    ASSERT_EQ(operations.selections.size(), 2u);
    // Entry 0 is Off and arrives as an empty trigger.
    EXPECT_EQ(operations.selections[0], std::make_pair(std::optional<GlobalHotKeyTrigger>(), HotKeySlot::toggle));
    EXPECT_EQ(
        operations.selections[1],
        std::make_pair(std::optional<GlobalHotKeyTrigger>(GlobalHotKeyTrigger::leftOption), HotKeySlot::pushToTalk));
}

// A trigger can serve one slot at a time, so each row greys out the one the other slot holds, but
// just while that slot is on. The expected entries are the model's triggers and not those
// hotKeySelection reports, which are optionSpace and rightCommand here.
TEST_F(DashboardViewTest, ShortcutRowsExcludeOnlyTheEnabledOtherSlotsTrigger) {
    model->setToggleHotKeyTrigger(GlobalHotKeyTrigger::controlSpace);
    model->setPushToTalkHotKeyTrigger(GlobalHotKeyTrigger::rightOption);
    DashboardView& view = dashboard();
    // Collects the numbers of the entries that cannot be picked, read from the item flags.
    const auto disabledEntries = [](HotKeyBindingRow& row) {
        std::vector<int> disabled;
        for (int i = 0; i < row.picker().count(); ++i) {
            if (!(row.picker().model()->flags(row.picker().model()->index(i, 0)) & Qt::ItemIsEnabled)) {
                disabled.push_back(i);
            }
        }
        return disabled;
    };
    // A separator cannot be picked either, so it is in every expected list.
    const int separator = 1;
    EXPECT_EQ(disabledEntries(view.dictationSettings().toggleRow()),
              (std::vector<int>{separator, 2 + static_cast<int>(GlobalHotKeyTrigger::rightOption)}));
    EXPECT_EQ(disabledEntries(view.dictationSettings().holdRow()),
              (std::vector<int>{separator, 2 + static_cast<int>(GlobalHotKeyTrigger::controlSpace)}));
    // Switching the hold slot off frees its trigger for the toggle row although the slot still
    // remembers it.
    model->setPushToTalkHotKeyIsEnabled(false);
    EXPECT_EQ(disabledEntries(view.dictationSettings().toggleRow()), std::vector<int>{separator});
}

// Loading hides the failure, while the note about an unsupported language is independent of both
// and can stand beside either.
TEST_F(DashboardViewTest, LanguageCatalogStatesAndTheUnsupportedNote) {
    DashboardView& view = dashboard();
    DashboardDictationSettings& card = view.dictationSettings();
    EXPECT_FALSE(card.catalogLoading().isVisibleTo(&view));
    EXPECT_FALSE(card.catalogFailure().isVisibleTo(&view));
    EXPECT_FALSE(card.unsupportedLanguageNote().isVisibleTo(&view));

    // Both states are set together, so it shows which one wins.
    model->setLanguageCatalogIsLoading(true);
    model->setLanguageCatalogError(std::string("offline"));
    model->publishLanguageIdentifier("xx-YY");
    EXPECT_TRUE(card.catalogLoading().isVisibleTo(&view));
    EXPECT_EQ(card.catalogLoading().text(), text("dashboard.language.loading"));
    EXPECT_FALSE(card.catalogFailure().isVisibleTo(&view)) << "loading comes first";
    EXPECT_TRUE(card.unsupportedLanguageNote().isVisibleTo(&view));
    EXPECT_EQ(card.unsupportedLanguageNote().text(), "Not supported here");

    // The error was there all along; its line appears as soon as loading ends.
    model->setLanguageCatalogIsLoading(false);
    EXPECT_FALSE(card.catalogLoading().isVisibleTo(&view));
    EXPECT_TRUE(card.catalogFailure().isVisibleTo(&view));
    EXPECT_TRUE(card.unsupportedLanguageNote().isVisibleTo(&view)) << "both show at once";
    EXPECT_EQ(card.retryButton().text().toStdString(), text("common.retry"));
    card.retryButton().click();
    EXPECT_EQ(operations.calls, std::vector<std::string>{"reloadLanguageCatalog"});

    // The picker lists what the controller offers and writes the choice.
    AppLanguage german{"de-DE", "de", "German", "Deutsch", true, false};
    // The field is filled first because changing it tells nobody. The setter on the next line then
    // gives the view a change to react to, and the model a list that contains the new language.
    operations.languages = {model->automaticLanguage(), german};
    model->setAvailableLanguages(operations.languages);
    model->setLanguageCatalogError(std::nullopt);
    EXPECT_FALSE(card.catalogFailure().isVisibleTo(&view));
    ASSERT_EQ(card.languagePicker().count(), 2);
    // The languages have no separator, so entry 1 is the second of the two.
    card.languagePicker().activated(1);
    EXPECT_EQ(model->languageIdentifier(), "de-DE");
    EXPECT_EQ(card.languagePicker().currentIndex(), 1);
}

// The invitation promises the shortcut right after the login only while a
// shortcut works: not on a desktop without the shortcut service.
TEST_F(DashboardViewTest, TheLoginPromptPromisesAShortcutOnlyWhereOneWorks) {
    // The prompt's words follow the shortcuts. The plain message needs at least one slot that is
    // both on and installed; otherwise the wording without a shortcut is used.
    launchAtLogin->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::existingUser);
    DashboardView& view = dashboard();
    EXPECT_EQ(view.launchAtLoginPrompt().message().text().toStdString(), text("launch_at_login.prompt_message"));
    model->setToggleHotKeyIsAvailable(false);
    EXPECT_EQ(view.launchAtLoginPrompt().message().text().toStdString(), text("launch_at_login.prompt_message"))
        << "the hold shortcut still works";
    model->setPushToTalkHotKeyIsAvailable(false);
    EXPECT_EQ(view.launchAtLoginPrompt().message().text().toStdString(),
              text("launch_at_login.prompt_message.without_shortcut"));
    // The toggle shortcut is installed again but switched off, and the hold shortcut is on but not
    // installed. Neither works, so the wording stays.
    model->setToggleHotKeyIsAvailable(true);
    model->setToggleHotKeyIsEnabled(false);
    EXPECT_EQ(view.launchAtLoginPrompt().message().text().toStdString(),
              text("launch_at_login.prompt_message.without_shortcut"));
}

// The prompt is dismissed whatever comes of enabling. With a registration that fails, the prompt
// must still be gone, and the error has to show in the settings row, which stays.
TEST_F(DashboardViewTest, LoginPromptEnableDismissesFirstAndCloseOnlyDismisses) {
    launchAtLogin->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::existingUser);
    DashboardView& view = dashboard();
    ASSERT_TRUE(launchAtLogin->showsExistingUserPrompt());
    EXPECT_TRUE(view.launchAtLoginPrompt().isVisibleTo(&view));

    // Enabling fails, yet the prompt is gone and the row shows why.
    loginService->failsToRegister = true;
    view.launchAtLoginPrompt().enableButton().click();
    EXPECT_FALSE(launchAtLogin->showsExistingUserPrompt());
    EXPECT_FALSE(view.launchAtLoginPrompt().isVisibleTo(&view));
    // One attempt and no retry.
    EXPECT_EQ(loginService->calls, std::vector<std::string>{"register"});
    EXPECT_TRUE(view.dictationSettings().launchAtLoginRow().errorLine().isVisibleTo(&view));
    // The dismissal is written to the settings and not just kept in memory.
    EXPECT_EQ(environment.defaults().boolValue(LaunchAtLoginSettings::promptSeenKey), true);
}

// First checks the progress calculation by itself, then takes one view through the setup's phases:
// download needed, preparing, failed, ready.
TEST_F(DashboardViewTest, SetupCardShowsProgressByPhase) {
    using ipc::ParakeetModelSetupPhase;
    using Progress = ipc::ParakeetModelSetupProgress;
    // Makes the progress of a running download; the return value is optional because the function
    // under test takes it that way.
    const auto download = [](std::int64_t completed, std::int64_t total) {
        Progress progress;
        progress.phase = ParakeetModelSetupPhase::downloading;
        progress.completedBytes = completed;
        progress.totalBytes = total;
        return std::optional<Progress>(progress);
    };
    // The pair is a fraction and a whole percentage. 50 of 200 gives 0.25 and 25. 199 of 200 gives
    // 0.995 and 99: the percentage is rounded down, so 100 does not appear early. A total of 0
    // gives 0 and not a division by zero, 300 of 200 is held at 1 and 100, and a negative count at
    // 0. No progress gives no pair, which is different from 0.
    const struct {
        std::optional<Progress> progress;
        std::optional<LocalSpeechSetupCard::DownloadProgress> expected;
    } fractions[] = {
        {download(50, 200), LocalSpeechSetupCard::DownloadProgress{0.25, 25}},
        {download(199, 200), LocalSpeechSetupCard::DownloadProgress{0.995, 99}},
        {download(0, 0), LocalSpeechSetupCard::DownloadProgress{0, 0}},
        {download(300, 200), LocalSpeechSetupCard::DownloadProgress{1, 100}},
        {download(-5, 200), LocalSpeechSetupCard::DownloadProgress{0, 0}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& testCase : fractions) {
        EXPECT_EQ(LocalSpeechSetupCard::downloadProgress(testCase.progress), testCase.expected);
    }
    // All bytes are there, yet no fraction is given: it belongs to the downloading phase alone,
    // and verifying has no measure.
    Progress verifying = *download(200, 200);
    verifying.phase = ParakeetModelSetupPhase::verifying;
    EXPECT_EQ(LocalSpeechSetupCard::downloadProgress(verifying), std::nullopt);

    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::needsDownload);
    // Built after the phase was set, so the card has to be right from the start.
    DashboardView& view = dashboard();
    LocalSpeechSetupCard& card = view.localSpeechSetup();
    ASSERT_TRUE(card.isVisibleTo(&view));
    EXPECT_EQ(card.message().text().toStdString(), text("local_speech.setup.required"));
    EXPECT_EQ(card.setupButton().text().toStdString(), text("local_speech.setup.action"));
    EXPECT_FALSE(card.progressBar().isVisibleTo(&view));

    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::preparing);
    model->setLocalSpeechSetupProgress(download(50, 200));
    EXPECT_FALSE(card.setupButton().isVisibleTo(&view));
    EXPECT_TRUE(card.progressBar().isVisibleTo(&view));
    // A quarter of the range, whatever maximum the bar uses.
    EXPECT_EQ(card.progressBar().maximum() / 4, card.progressBar().value());
    EXPECT_EQ(card.percentLabel().text(), QStringLiteral("25%"));
    EXPECT_EQ(card.byteLine().text(), QStringLiteral("50 bytes / 200 bytes"));
    EXPECT_EQ(card.progressBar().accessibleName().toStdString(), text("local_speech.setup.preparing"));
    // A download of unknown size shows an empty bar at 0 and not the busy one, which is kept for
    // verifying.
    model->setLocalSpeechSetupProgress(download(0, 0));
    EXPECT_EQ(card.progressBar().value(), 0);
    EXPECT_EQ(card.percentLabel().text(), QStringLiteral("0%"));
    EXPECT_EQ(card.byteLine().text(), QStringLiteral("Zero KB / Zero KB"));
    model->setLocalSpeechSetupProgress(verifying);
    // Qt draws a progress bar with a range of 0 to 0 as a busy indicator.
    EXPECT_EQ(card.progressBar().maximum(), 0) << "indeterminate";
    EXPECT_FALSE(card.progressLine().isVisibleTo(&view));

    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::failed);
    EXPECT_EQ(card.heading().symbolName(), "exclamationmark.triangle.fill");
    EXPECT_EQ(card.message().text().toStdString(), text("local_speech.setup.failed"));
    EXPECT_EQ(card.setupButton().text().toStdString(), text("common.retry"));
    // The button that first offered the download now says retry, and its click asks for the same
    // preparation.
    card.setupButton().click();
    EXPECT_EQ(operations.calls, std::vector<std::string>{"prepareLocalSpeechRecognition"});

    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
    EXPECT_FALSE(card.isVisibleTo(&view));
    EXPECT_EQ(view.localSpeechSetupMessage(), "");
}

// Setting the pending item is what opens the question. Any answer clears it again, but just the
// confirming button deletes.
TEST_F(DashboardViewTest, DeleteOneConfirmationCancelClearsAndConfirmDeletes) {
    DashboardView& view = dashboard();
    ASSERT_TRUE(showActive(view));
    const RecoveryItem first = makeItem("first");
    const RecoveryItem second = makeItem("second");
    // Both items are unfolded so that it shows at the end that the deleted one alone is taken out
    // of the set.
    view.expandedHistoryItemIDs() = {first.id(), second.id()};

    view.setPendingDeleteItem(first);
    // The dialog may open from the event loop, so the test waits for it and does not expect it at
    // once.
    ASSERT_TRUE(waitUntil([&] { return view.deleteOneConfirmation()->isVisible(); }));
    EXPECT_EQ(view.deleteOneConfirmation()->text().toStdString(), text("history.delete_one.title"));
    view.deleteOneConfirmation()->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(waitUntil([&] { return !view.deleteOneConfirmation()->isVisible(); }));
    EXPECT_FALSE(view.pendingDeleteItem());
    EXPECT_TRUE(operations.deleted.empty());

    // Closed any other way: nothing pending either.
    view.setPendingDeleteItem(first);
    ASSERT_TRUE(waitUntil([&] { return view.deleteOneConfirmation()->isVisible(); }));
    // The same path as the Escape key. The pending item has to be cleared by the time the call
    // returns, since nothing waits here.
    view.deleteOneConfirmation()->reject();
    EXPECT_FALSE(view.pendingDeleteItem());

    view.setPendingDeleteItem(second);
    ASSERT_TRUE(waitUntil([&] { return view.deleteOneConfirmation()->isVisible(); }));
    // Found by its object name, which does not change with the language as the text does.
    auto* confirm = view.deleteOneConfirmation()->findChild<QAbstractButton*>(QStringLiteral("history-confirm-delete"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text().toStdString(), text("history.delete_one.action"));
    confirm->click();
    ASSERT_TRUE(waitUntil([&] { return !view.deleteOneConfirmation()->isVisible(); }));
    ASSERT_EQ(operations.deleted.size(), 1u);
    // The second item, although the first was asked about twice before: nothing is left over from
    // the cancelled questions.
    EXPECT_EQ(operations.deleted[0].id(), second.id());
    EXPECT_EQ(view.expandedHistoryItemIDs(), std::set<platform::foundation::Uuid>{first.id()});
    EXPECT_FALSE(view.pendingDeleteItem());
}

// The same question for the whole history, driven by a flag. Both answers lower the flag, and the
// request goes out for the confirming one alone.
TEST_F(DashboardViewTest, DeleteAllConfirmationDeletesOnlyWhenConfirmed) {
    DashboardView& view = dashboard();
    ASSERT_TRUE(showActive(view));
    view.setIsConfirmingDeleteAll(true);
    ASSERT_TRUE(waitUntil([&] { return view.deleteAllConfirmation()->isVisible(); }));
    EXPECT_EQ(view.deleteAllConfirmation()->informativeText().toStdString(), text("history.delete_all.message"));
    view.deleteAllConfirmation()->button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(view.isConfirmingDeleteAll());
    // Showing the view may have logged a permission refresh already, so the list is searched for
    // the deletion and not expected to be empty.
    EXPECT_TRUE(operations.calls.empty() || std::find(operations.calls.begin(), operations.calls.end(),
                                                      "deleteAllSessions") == operations.calls.end());

    view.setIsConfirmingDeleteAll(true);
    ASSERT_TRUE(waitUntil([&] { return view.deleteAllConfirmation()->isVisible(); }));
    auto* action =
        view.deleteAllConfirmation()->findChild<QAbstractButton*>(QStringLiteral("history.delete_all.action"));
    ASSERT_NE(action, nullptr);
    action->click();
    EXPECT_FALSE(view.isConfirmingDeleteAll());
    EXPECT_NE(std::find(operations.calls.begin(), operations.calls.end(), "deleteAllSessions"), operations.calls.end());
}

// The version and build number come from the environment's info dictionary. The update button does
// no check itself: it posts a notification, which is counted here in place of an updater.
TEST_F(DashboardViewTest, HeaderShowsVersionAndAsksForUpdates) {
    int requests = 0;
    notifications.addObserver(std::string(velmoraCheckForUpdatesRequested), [&] { ++requests; });
    DashboardView& view = dashboard();
    EXPECT_EQ(view.versionLabel().text(), QStringLiteral("v1.4.2"));
    // The short label leaves the build number out; the tooltip adds it in brackets.
    EXPECT_EQ(view.versionLabel().toolTip(), QStringLiteral("Velmora v1.4.2 (812)"));
    EXPECT_EQ(view.versionLabel().objectName(), QStringLiteral("dashboard.version"));
    EXPECT_EQ(view.iconLabel().size(), QSize(46, 46));
    EXPECT_TRUE(view.titleLabel().font().bold());
    view.checkForUpdatesButton().click();
    EXPECT_EQ(requests, 1);

    // Without a usable version the update button stays.
    DashboardView::Environment bare = dashboardEnvironment();
    bare.infoDictionary = std::nullopt;
    // A view of its own, because dashboard() would return the one that already has a version.
    DashboardView unversioned(*model, bare);
    EXPECT_FALSE(unversioned.versionLabel().isVisibleTo(&unversioned));
    EXPECT_TRUE(unversioned.checkForUpdatesButton().isVisibleTo(&unversioned));
    EXPECT_EQ(unversioned.checkForUpdatesButton().toolTip().toStdString(), text("menu.check_updates"));
}

// The update button's answer reaches the header's update line: under way at
// once, then what the check found, each time it is asked.
TEST_F(DashboardViewTest, TheUpdateLineShowsWhatTheCheckFound) {
    // Follows a request the whole way: the button posts to the notification centre, the controller
    // fetches the feed from a local server and writes the outcome to the status, and the view's
    // line shows it.
    platform::testing::LoopbackHub hub;
    // 9.1.0 against the program's own 1.0.0 below, so the feed offers something newer.
    hub.putResource("/appcast.json", platform::testing::HostedFile{R"({"items": [{"version": "9.1.0"}]})"});
    VelmoraUpdateCheckStatus status;
    // Uses the notification centre that dashboardEnvironment gives the view; with another one the
    // click would not reach the controller.
    VelmoraUpdaterController controller(VelmoraUpdaterController::Environment{
        {{"VelmoraVersion", "1.0.0"}, {"VelmoraUpdateFeedURL", hub.url("/appcast.json")}},
        nullptr,
        &notifications,
        nullptr,
        &status,
        MainThreadExecutor::qt()});
    DashboardView::Environment surroundings = dashboardEnvironment();
    surroundings.updateCheckStatus = &status;
    // Declared after the status and the controller, so it is destroyed before them.
    DashboardView view(*model, surroundings);
    EXPECT_FALSE(view.updateLine().isVisibleTo(&view));

    struct Case {
        const char* what;
        std::vector<platform::testing::HubFault> faults;
        const char* shown;
    };
    const Case cases[] = {
        {"a newer version", {}, "Velmora 9.1.0 is available. Install it with your system's package manager."},
        {"a server error",
         {platform::testing::HubFault::status(500)},
         "The update server answered with error 500. Try again later."},
    };
    for (const Case& c : cases) {
        // No faults let the server give its normal answer. The second case makes the same request
        // fail with 500, on a line that still shows the first result.
        hub.scriptFaults("/appcast.json", c.faults);
        view.checkForUpdatesButton().click();
        EXPECT_TRUE(view.updateLine().isVisibleTo(&view)) << c.what;
        // Checked straight after the click, before any events run, so the line has to change
        // within the click itself.
        EXPECT_EQ(view.updateLine().text().toStdString(), text("update.checking")) << c.what;
        // The answer arrives through the event loop, which the wait keeps running.
        EXPECT_TRUE(waitUntil([&] { return view.updateLine().text().toStdString() == c.shown; }))
            << c.what << ": " << view.updateLine().text().toStdString();
        // Screen readers get the new text too, not the one from the case before.
        EXPECT_EQ(view.updateLine().accessibleName().toStdString(), c.shown) << c.what;
    }
}

// A failed setup's card names the cause the worker gave, in the interface's
// words, instead of the general sentence.
TEST_F(DashboardViewTest, AFailedSetupsCardNamesItsCause) {
    // Pretends that the speech model is missing, so that preparing it starts a setup.
    environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.v3Installed = false; });
    DashboardView& view = dashboard();
    // Called on the model itself. The recorded operations would just note the request and start
    // nothing.
    model->prepareLocalSpeechRecognition();
    // Waits until the setup has reached the fake, because there is nothing to answer before that.
    ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.setups == 1; }));
    using Cause = ipc::ParakeetWorkerFailureCause;
    // The card's sentence is chosen by the cause, slowTransfer. The worker's own message,
    // "Meldung", must not be what the card shows.
    environment.localSpeechModel->answerSetup(
        false, std::make_exception_ptr(ParakeetTranscriptionError::workerFailure(
                   {ipc::ParakeetWorkerFailureKind::modelDownload, "Meldung", Cause{Cause::Kind::slowTransfer, {}}})));
    // The model handles the answer on the test's executor, so that has to run before the phase can
    // be checked.
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLocalSpeechSetupRunning(); }));
    ASSERT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::failed);
    EXPECT_EQ(view.localSpeechSetup().message().text().toStdString(), text("local_speech.setup.failed.too_slow"));
}

// Showing the view reads the login item again and asks for a permission refresh, once per showing.
TEST_F(DashboardViewTest, EachAppearanceRefreshesLoginStateAndAsksOnceForPermissions) {
    DashboardView& view = dashboard();
    // Changed without a refresh, so the state below can be right only if appearing reads the
    // service.
    loginService->status_ = LaunchAtLoginServiceStatus::enabled;
    ASSERT_TRUE(showActive(view));
    EXPECT_TRUE(launchAtLogin->state().isSelected);
    ASSERT_TRUE(waitUntil([&] { return !operations.calls.empty(); }));
    view.hide();
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.isVisible(); }));
    // Gives a surplus request time to arrive. The list must hold exactly two, one for each
    // showing.
    processEventsFor(50);
    EXPECT_EQ(operations.calls,
              (std::vector<std::string>{"scheduleDashboardPermissionRefresh", "scheduleDashboardPermissionRefresh"}));

    // Coming back to the application reads the login item again.
    loginService->status_ = LaunchAtLoginServiceStatus::notRegistered;
    // Emits the application's signal directly, which needs no other window to switch to.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(launchAtLogin->state().isSelected);
}

// The scene creates its window on open and not before. The window does not go below 620 by 620,
// and its dashboard grows with it.
TEST_F(DashboardViewTest, SettingsWindowKeepsItsMinimumAndGrows) {
    VelmoraSettingsScene scene(*model, dashboardEnvironment());
    EXPECT_EQ(scene.window(), nullptr) << "nothing opens at launch";
    scene.open();
    VelmoraSettingsView* window = scene.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    // Well below the minimum on both sides, so the size has to be held and not just happen to fit.
    window->resize(300, 300);
    processEventsFor(50);
    EXPECT_GE(window->width(), 620);
    EXPECT_GE(window->height(), 620);
    window->resize(1100, 900);
    ASSERT_TRUE(waitUntil([&] { return window->width() == 1100; }));
    // The dashboard takes the window's full width, with no margin around it.
    EXPECT_EQ(window->dashboard().width(), 1100);

    // The second dashboard shows the same controller.
    model->setAppearance(AppAppearance::light);
    // The scene was built on the same model, so a change made there has to reach this dashboard
    // too.
    EXPECT_TRUE(window->dashboard().dictationSettings().appearanceButton(1).isChecked());
}

} // namespace
} // namespace velmora::testing
