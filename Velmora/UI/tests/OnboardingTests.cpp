/*
 * Drives the onboarding guide through its window controller: tests change the app model or the
 * fake permission client, then read the OnboardingState and the widgets the view shows for it. The
 * fixture wires a model on temporary storage, a login item that writes an autostart entry, and a
 * recorder for what the guide asks of the app. A changed permission counts once the state
 * refreshes or its monitor reads it. Steps are reached by going forward, and widgets are looked up
 * again after a change, since a page may have been replaced.
 */
#include "UiTestSession.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/testing/AppModelTestEnvironment.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/Shell/OnboardingPolicy.h"
#include "Velmora/Shell/OnboardingState.h"
#include "Velmora/Shell/testing/FakeOnboardingPermissionClient.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/UI/AppAppearancePreferencePolicy.h"
#include "Velmora/UI/OnboardingDownloadProgressBar.h"
#include "Velmora/UI/OnboardingModelOperations.h"
#include "Velmora/UI/OnboardingView.h"
#include "Velmora/UI/OnboardingWindowController.h"
#include "Velmora/UI/VelmoraActivityIndicator.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSwitchControl.h"
#include "platform/system/XdgAutostartLoginItem.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using platform::system::AuthorizationStatus;

// The desktop's autostart entry of the program, as the login-item service.
class AutostartService final : public LaunchAtLoginServicing {
public:
    // The path is taken by value and moved into the login item, which this class owns. The other
    // methods pass straight through to that item, so tests see the file it really writes rather
    // than a recorded call.
    explicit AutostartService(fs::path executable)
        : item_("com.velmora.app", std::move(executable), "Velmora", "com.velmora.app") {}
    LaunchAtLoginServiceStatus status() const override { return item_.status(); }
    void registerService() override { item_.registerItem(); }
    void unregisterService() override { item_.unregisterItem(); }
    fs::path entryPath() const { return item_.entryPath(); }

private:
    platform::system::XdgAutostartLoginItem item_;
};

// Stands in for the app behind the guide and does no work of its own: a call raises a counter or
// is added to a list. A click on a setup or dictation button therefore changes no phase, and a
// test that needs one sets it on the model itself.
class RecordingOnboardingOperations final : public OnboardingModelOperations {
public:
    std::map<HotKeySlot, GlobalHotKeyTrigger> activeHotKeyTriggers() const override { return installed; }
    void prepareLocalSpeechRecognition() override { ++preparations; }
    void setInterfaceLanguage(InterfaceLanguage language) override { languages.push_back(language); }
    void toggleDictation() override { ++toggles; }
    LaunchAtLoginSettings* launchAtLogin() const override { return settings; }

    std::map<HotKeySlot, GlobalHotKeyTrigger> installed;
    int preparations = 0;
    int toggles = 0;
    std::vector<InterfaceLanguage> languages;
    // Not owned. The fixture points it at its own settings object, which is declared before this
    // recorder and so outlives it.
    LaunchAtLoginSettings* settings = nullptr;
};

// Holds the whole guide for one test. The window is created but not shown, so a test calls
// present() first unless it is about the hidden state.
class OnboardingTest : public ::testing::Test {
protected:
    // Builds from the inside out, since the later objects keep references or pointers to the
    // earlier ones: the login settings need the login controller, and the window controller needs
    // the model, the recorder and the permissions. The UI session and the resource folder come
    // before anything that makes widgets or looks up texts. English is stored in the defaults
    // before the model is made and then set on the model too, so expected texts do not depend on
    // the desktop's language.
    OnboardingTest() {
        UiTestSession::shared();
        L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
        variables.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
        std::ofstream(program) << "#!/bin/sh\n";
        environment.defaults().set(std::string("en"), "interfaceLanguage");
        model = std::make_unique<AppModel>(environment.make());
        model->setInterfaceLanguage(InterfaceLanguage::english);
        model->setToggleHotKeyIsEnabled(true);
        model->setPushToTalkHotKeyIsEnabled(true);
        loginController = std::make_unique<LaunchAtLoginController>(loginService);
        launchAtLogin = std::make_unique<LaunchAtLoginSettings>(*loginController, environment.sharedDefaults());
        operations.settings = launchAtLogin.get();
        controller = std::make_unique<OnboardingWindowController>(
            *model, operations, permissions, nullptr, environment.sharedDefaults(), [this] { ++completions; });
    }

    // The controller goes first, while the model, the recorder and the settings it uses are still
    // alive. Events it left in the queue are then handled before those members are destroyed.
    ~OnboardingTest() override {
        controller.reset();
        QApplication::processEvents();
    }

    std::string text(std::string_view key) const { return L10n::string(key, InterfaceLanguage::english); }
    OnboardingState& state() const { return controller->state(); }
    OnboardingView& view() const { return controller->view(); }
    // A key that was not written reads as false, so an expectation of false holds both for a
    // missing flag and for one stored as false.
    bool flag(const char* key) { return environment.defaults().boolValue(key).value_or(false); }
    // Both steps are needed: changing the fake alone is not noticed until the state reads the
    // permissions again, which the monitor does only after a delay and only while it is on.
    void grantMicrophone() {
        permissions->microphone = AuthorizationStatus::authorized;
        state().refreshPermissions();
    }
    // Works forward only, so the target must be the current step or a later one; a test that needs
    // an earlier step presents the guide again or goes back itself. Going forward has the same
    // effects as in use: leaving the welcome page asks for the local speech recognition to be
    // prepared, which raises the recorder's counter.
    void goTo(OnboardingStep step) {
        while (state().step() != step) state().goForward();
    }
    // Returns the widgets of type W in the view that the current page shows, optionally limited to
    // one object name. Deferred deletions are carried out first, because Qt holds them back until
    // control returns to the event loop, and a replaced page would otherwise still be found and
    // counted. The pointers hold until the page is next rebuilt, so callers ask again after a
    // change or keep a QPointer.
    template <typename W>
    std::vector<W*> shown(const QString& name = {}) const {
        // Pages replaced by a change are deleted once the event is over.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<W*> found;
        // Classes without their own meta-object match as their Qt base:
        // the dynamic cast keeps only the real ones.
        for (QWidget* candidate : view().findChildren<QWidget*>(name)) {
            W* widget = dynamic_cast<W*>(candidate);
            // isVisibleTo asks whether the widget would be visible if the view were, so this also
            // works while the window is closed or was not yet shown. A widget inside a hidden
            // parent is left out as well.
            if (widget && !widget->isHidden() && widget->isVisibleTo(&view())) found.push_back(widget);
        }
        return found;
    }
    // Creates the folder on first use; a folder that exists is left as it is. If it cannot be
    // created, create_directories throws and the test fails there rather than at the save.
    static fs::path galleryFile(const std::string& name) {
        const fs::path gallery = VELMORA_UI_GALLERY_FOLDER;
        fs::create_directories(gallery);
        return gallery / name;
    }

    // The order of these members matters, as they are initialised from top to bottom: program and
    // environment take their paths from folder, and loginService takes program. The members
    // without an initialiser are filled in the constructor's body.
    platform::testing::TemporaryDirectory folder;
    platform::testing::ScopedEnvironment variables;
    fs::path program = folder.path() / "velmora";
    AppModelTestEnvironment environment{folder.path()};
    std::unique_ptr<AppModel> model;
    std::shared_ptr<AutostartService> loginService = std::make_shared<AutostartService>(program);
    std::unique_ptr<LaunchAtLoginController> loginController;
    std::unique_ptr<LaunchAtLoginSettings> launchAtLogin;
    RecordingOnboardingOperations operations;
    // Shared with the controller, so a test can change a permission behind the guide's back, as a
    // user does in the desktop's settings.
    std::shared_ptr<FakeOnboardingPermissionClient> permissions = std::make_shared<FakeOnboardingPermissionClient>();
    std::unique_ptr<OnboardingWindowController> controller;
    // Counts the calls of the completion callback: it rises when the guide is finished or skipped
    // and stays when the window is merely closed.
    int completions = 0;
};

TEST_F(OnboardingTest, AutomaticPresentationRecordsItselfBeforeShowing) {
    // Set to true so that the check below can see it cleared; a flag that was missing from the
    // start would read as false anyway.
    environment.defaults().set(platform::foundation::JsonValue(true), OnboardingPolicy::freshInstallationPendingKey);
    bool recordedWhenShown = false;
    state().addObserver([&] {
        // Monitoring being on is taken as the sign that the guide is being presented. At that
        // moment the presentation must already be recorded and the pending flag gone. A true
        // result sticks, while a false one is read again at the next change.
        if (state().isPermissionMonitoringEnabled() && !recordedWhenShown) {
            recordedWhenShown = flag(OnboardingPolicy::automaticPresentationRecordedKey) &&
                                !flag(OnboardingPolicy::freshInstallationPendingKey);
        }
    });
    EXPECT_TRUE(controller->presentAutomaticallyIfNeeded(OnboardingAutomaticPresentationDecision::freshInstallation,
                                                         environment.sharedDefaults()));
    EXPECT_TRUE(recordedWhenShown);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_FALSE(flag(OnboardingPolicy::completedKey));
    // The next launch is an existing user's, even though nothing was finished.
    EXPECT_EQ(OnboardingPolicy::automaticPresentationDecision(environment.defaults(), true),
              OnboardingAutomaticPresentationDecision::existingUser);
}

// For an existing user the call returns false, leaves the window hidden and turns on the
// launch-at-login prompt instead. No presentation is recorded, since none took place.
TEST_F(OnboardingTest, ExistingUserGetsThePromptInsteadOfTheWindow) {
    EXPECT_FALSE(controller->presentAutomaticallyIfNeeded(OnboardingAutomaticPresentationDecision::existingUser,
                                                          environment.sharedDefaults()));
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_TRUE(launchAtLogin->showsExistingUserPrompt());
    EXPECT_FALSE(flag(OnboardingPolicy::automaticPresentationRecordedKey));
}

TEST_F(OnboardingTest, PresentingAgainStartsOverAndKeepsMonitoring) {
    controller->present();
    ASSERT_TRUE(showActive(*controller->window()));
    goTo(OnboardingStep::ready);
    // The way to the ready page passes several steps, yet the preparation is asked for once per
    // presentation.
    EXPECT_EQ(operations.preparations, 1);
    controller->present();
    EXPECT_EQ(state().step(), OnboardingStep::welcome);
    EXPECT_TRUE(state().isPermissionMonitoringEnabled());
    state().goForward();
    EXPECT_EQ(operations.preparations, 2) << "a new presentation prepares again";

    // A permission granted in the desktop's settings shows without a click.
    permissions->microphone = AuthorizationStatus::authorized;
    // There is no refreshPermissions() call here on purpose: the change has to arrive through the
    // state's own monitoring.
    EXPECT_TRUE(waitUntil([&] { return state().microphoneStatus() == OnboardingMicrophoneStatus::authorized; }));

    controller->window()->close();
    EXPECT_FALSE(state().isPermissionMonitoringEnabled());
    EXPECT_EQ(state().step(), OnboardingStep::microphone) << "closing resets nothing";
    permissions->microphone = AuthorizationStatus::denied;
    // The wait is longer than the monitor's interval of 0.75 seconds, so a monitor still running
    // would have read the denial by now and changed the status.
    processEventsFor(900);
    EXPECT_EQ(state().microphoneStatus(), OnboardingMicrophoneStatus::authorized) << "monitoring ended";
}

TEST_F(OnboardingTest, PracticeCountsOnlyWhileTheWindowIsVisible) {
    // The window has not been presented yet, so this transcript must not count as practice. It
    // goes in first, while nothing else could have set the practice state.
    model->setLatestTranscript("Hidden words");
    EXPECT_FALSE(state().hasReceivedPracticeDictation());

    controller->present();
    ASSERT_TRUE(showActive(*controller->window()));
    goTo(OnboardingStep::tryIt);
    auto fields = shown<QLineEdit>(QStringLiteral("onboarding.try_it.field"));
    ASSERT_EQ(fields.size(), 1u);
    fields.front()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return fields.front()->hasFocus(); }));
    // The white space at both ends is there to be removed: the field must show the sentence
    // without the leading blanks and without the trailing blank and line break.
    model->setLatestTranscript("  Velmora writes what I say. \n");
    EXPECT_TRUE(state().hasPracticeDictation());
    // Looked up again, because receiving the dictation may have rebuilt the page and with it the
    // field.
    fields = shown<QLineEdit>(QStringLiteral("onboarding.try_it.field"));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.front()->text().toStdString(), "Velmora writes what I say.");
    EXPECT_FALSE(fields.front()->hasFocus()) << "the field gives the keyboard up for the dictation";
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.ready")).size(), 1u);

    // Clearing the field takes the confirmation away; typing does not bring it back.
    QTest::keyClick(fields.front(), Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A has selected the whole text, so a single Backspace empties the field. An empty field
    // also resets the mark that a dictation was received, and not just the text.
    QTest::keyClick(fields.front(), Qt::Key_Backspace);
    EXPECT_FALSE(state().hasReceivedPracticeDictation());
    fields = shown<QLineEdit>(QStringLiteral("onboarding.try_it.field"));
    ASSERT_EQ(fields.size(), 1u);
    // Typed text does reach practiceText, but the mark for a received dictation stays off. That
    // keeps the confirmation hidden, as it stands for a working dictation and not for a filled
    // field.
    QTest::keyClicks(fields.front(), "typed");
    EXPECT_EQ(state().practiceText(), "typed");
    EXPECT_FALSE(state().hasPracticeDictation());
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("onboarding.try_it.ready")).empty());
}

TEST_F(OnboardingTest, FinishingWithLaunchAtLoginOffOnlyMarksThePromptSeen) {
    controller->present();
    grantMicrophone();
    goTo(OnboardingStep::ready);
    auto switches = shown<VelmoraSwitchControl>(QStringLiteral("onboarding.launch_at_login"));
    ASSERT_EQ(switches.size(), 1u);
    // The switch starts on, so the click below turns it off. A user who touches nothing gets the
    // autostart entry, as the next test shows.
    EXPECT_TRUE(switches.front()->isOn());
    switches.front()->click();
    // Leaving the page and coming back has to show the choice again, which proves that it is kept
    // in the state and not in the switch widget.
    state().goForward();
    state().goBack();
    switches = shown<VelmoraSwitchControl>(QStringLiteral("onboarding.launch_at_login"));
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_FALSE(switches.front()->isOn()) << "kept across steps";
    state().goForward();

    ASSERT_NE(view().skipButton(), nullptr);
    // Skipping needs the microphone permission but no practice dictation, and it finishes the
    // guide in full: the callback runs, the window closes and the flags are stored. With the
    // switch off no autostart entry is written, though the prompt still counts as seen.
    view().skipButton()->click();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_TRUE(flag(OnboardingPolicy::completedKey));
    EXPECT_TRUE(flag(OnboardingPolicy::automaticPresentationRecordedKey));
    EXPECT_TRUE(flag(LaunchAtLoginSettings::promptSeenKey));
    EXPECT_FALSE(fs::exists(loginService->entryPath()));
}

TEST_F(OnboardingTest, FinishingWithLaunchAtLoginOnWritesTheAutostartEntry) {
    controller->present();
    grantMicrophone();
    goTo(OnboardingStep::tryIt);
    // Called on the state directly, past the buttons, with the launch switch left at its initial
    // on. This is the counterpart to the test above: here the entry's file must exist.
    state().finish();
    EXPECT_TRUE(fs::exists(loginService->entryPath()));
    EXPECT_TRUE(flag(LaunchAtLoginSettings::promptSeenKey));
}

TEST_F(OnboardingTest, PickingALanguageKeepsTheFlowGoing) {
    controller->present();
    ASSERT_TRUE(showActive(*controller->window()));
    auto pickers = shown<QComboBox>(QStringLiteral("onboarding.interface_language"));
    ASSERT_EQ(pickers.size(), 1u);
    const int german = pickers.front()->findData(static_cast<int>(InterfaceLanguage::german));
    ASSERT_GE(german, 0);
    pickers.front()->setCurrentIndex(german);
    // Qt emits activated for a choice made by the user, not for setCurrentIndex, so the signal is
    // sent by hand. Without it the guide would not take the change for a pick.
    emit pickers.front()->activated(german);

    // The pick goes two ways: to the app's operations, which merely record it here, and to the
    // guide's own texts, checked below. The window stays open on the same step, and the header
    // still reports step 1 of 5.
    EXPECT_EQ(operations.languages, std::vector{InterfaceLanguage::german});
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(state().step(), OnboardingStep::welcome);
    EXPECT_EQ(view().leadingButton().text().toStdString(), L10n::string("onboarding.later", InterfaceLanguage::german));
    EXPECT_EQ(view().progressHeader().accessibleDescription().toStdString(),
              L10n::string("onboarding.progress.value", InterfaceLanguage::german, {std::int64_t{1}, std::int64_t{5}}));
}

TEST_F(OnboardingTest, FrameCapsulesFocusAndMinimumSize) {
    controller->present();
    ASSERT_TRUE(showActive(*controller->window()));
    EXPECT_EQ(controller->window()->minimumSize(), QSize(600, 500));
    EXPECT_FALSE(view().headingIsFocused()) << "the first page takes no focus";
    // The list has to be in the order of the guide, because goTo cannot return to an earlier step.
    for (const OnboardingStep step : allOnboardingSteps) {
        goTo(step);
        // Positions count from one while the enum starts at zero. On the step with value 2 the
        // position is 3, so the capsules with values 0, 1 and 2 are filled, including the current
        // one, and those with 3 and 4 are not.
        const int position = static_cast<int>(step) + 1;
        EXPECT_EQ(view().progressHeader().accessibleDescription().toStdString(),
                  L10n::string("onboarding.progress.value", InterfaceLanguage::english,
                               {std::int64_t{position}, std::int64_t{5}}));
        for (const OnboardingStep other : allOnboardingSteps) {
            EXPECT_EQ(view().progressHeader().isFilled(other), static_cast<int>(other) < position);
        }
        EXPECT_GE(view().width(), 600);
        EXPECT_GE(view().height(), 500);
    }
    // The loop has ended on the last step. After a move between pages the heading holds the focus,
    // unlike on the first page, where nothing has been left behind yet.
    EXPECT_TRUE(view().headingIsFocused());
}

TEST_F(OnboardingTest, KeysOfTheControlsRow) {
    controller->present();
    ASSERT_TRUE(showActive(*controller->window()));
    QWidget* window = controller->window();
    // The keys go to the window and not to a button. Return acts as the primary button, Alt+Left
    // goes back, and Escape leaves the guide without completing it.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(state().step(), OnboardingStep::microphone);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(state().step(), OnboardingStep::welcome);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(flag(OnboardingPolicy::completedKey)) << "leaving records nothing";
    EXPECT_EQ(completions, 0);

    // Return does nothing on the last page while finishing is not allowed.
    controller->present();
    ASSERT_TRUE(showActive(*window));
    goTo(OnboardingStep::tryIt);
    // Neither the microphone permission nor a practice dictation is there, so the primary action
    // is not allowed. The window must stay open and the callback must not run.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(completions, 0);
}

TEST_F(OnboardingTest, MicrophoneStepHidesSpeechWhenNotRequired) {
    controller->present();
    goTo(OnboardingStep::microphone);
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("onboarding.speech")).empty());
    // Giving the speech permission a value is what makes it required: as long as the optional is
    // empty, the page has no speech section. The refresh then adds the section while the page is
    // shown.
    permissions->speech = AuthorizationStatus::notDetermined;
    state().refreshPermissions();
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.speech")).size(), 1u);
    auto buttons = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.speech.request"));
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons.front()->text().toStdString(), text("onboarding.speech.allow"));

    // The button remains after the permission is granted, but it changes its text and is disabled,
    // so that the permission cannot be asked for twice.
    grantMicrophone();
    buttons = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.microphone.request"));
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons.front()->text().toStdString(), text("onboarding.allowed"));
    EXPECT_FALSE(buttons.front()->isEnabled());
}

TEST_F(OnboardingTest, ReadyRowsOfferButtonsOnlyForMissingPermissions) {
    // An empty speech value means that the permission is not required and gets no row: microphone
    // and accessibility make 2 rows, and speech makes 3. The buttons are text keys in the order of
    // the rows, since the titles are compared as ordered lists.
    struct Case {
        const char* name;
        AuthorizationStatus microphone;
        std::optional<AuthorizationStatus> speech;
        bool accessibility;
        std::size_t rows;
        std::vector<std::string> buttons;
    };
    const std::vector<Case> cases{
        {"all granted", AuthorizationStatus::authorized, std::nullopt, true, 2, {}},
        {"all granted with speech", AuthorizationStatus::authorized, AuthorizationStatus::authorized, true, 3, {}},
        {"microphone denied", AuthorizationStatus::denied, std::nullopt, true, 2, {"onboarding.microphone.open"}},
        {"nothing yet",
         AuthorizationStatus::notDetermined,
         AuthorizationStatus::notDetermined,
         false,
         3,
         {"onboarding.microphone.allow", "onboarding.speech.allow", "onboarding.accessibility.open"}},
    };
    controller->present();
    goTo(OnboardingStep::ready);
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Each case sets all three permissions, so nothing is carried over from the case before.
        // The page stays open throughout, and the refresh has to update its rows.
        permissions->microphone = item.microphone;
        permissions->speech = item.speech;
        permissions->accessibility = item.accessibility;
        state().refreshPermissions();
        EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.summary_row")).size(), item.rows);
        std::vector<std::string> titles;
        // The title follows from the status: a microphone permission not yet decided can be asked
        // for in place, while a denied one leads to the settings. Accessibility has just two
        // states here and offers the settings whenever it is missing.
        for (auto* button : shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.summary_action"))) {
            titles.push_back(button->text().toStdString());
        }
        std::vector<std::string> expected;
        for (const auto& key : item.buttons) expected.push_back(text(key));
        EXPECT_EQ(titles, expected);
    }
}

TEST_F(OnboardingTest, TryItBadgesHintAndSetupRow) {
    controller->present();
    goTo(OnboardingStep::tryIt);
    struct Case {
        bool toggle;
        bool pushToTalk;
        std::size_t badges;
    };
    // The page shows one badge for each shortcut that is switched on, and follows the model while
    // it is open: two, then one, then none.
    for (const Case item : {Case{true, true, 2}, Case{false, true, 1}, Case{false, false, 0}}) {
        model->setToggleHotKeyIsEnabled(item.toggle);
        model->setPushToTalkHotKeyIsEnabled(item.pushToTalk);
        EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.badge")).size(), item.badges);
    }
    // The last case left both shortcuts off, so one is switched on again before the hints are
    // checked. Without input monitoring the fallback hint is shown; once it is granted, the
    // instruction for the shortcut takes its place.
    model->setToggleHotKeyIsEnabled(true);
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.fallback_hint")).size(), 1u);
    permissions->inputMonitoring = true;
    state().refreshPermissions();
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("onboarding.try_it.fallback_hint")).empty());
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.hotkey_instruction")).size(), 1u);

    // The setup row follows the controller's phase, even while closed.
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::failed);
    auto setup = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.try_it.setup"));
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup.front()->text().toStdString(), text("common.retry"));
    // Asked again, although leaving the welcome page already asked once.
    setup.front()->click();
    // One request came from leaving the welcome page and one from this click. The recorder does no
    // work, so the phase stays at failed until the test changes it below.
    EXPECT_EQ(operations.preparations, 2);

    ipc::ParakeetModelSetupProgress progress;
    progress.completedBytes = 50;
    progress.totalBytes = 200;
    // With the window closed, later changes of the model must still reach the state and the page.
    // The shown() helper finds the widgets all the same, as it does not need the window on screen.
    controller->window()->close();
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::preparing);
    model->setLocalSpeechSetupProgress(progress);
    EXPECT_EQ(state().localSpeechSetupProgress(), progress);
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("onboarding.try_it.setup")).empty());
    auto texts = shown<QLabel>(QStringLiteral("onboarding.try_it.progress_text"));
    ASSERT_EQ(texts.size(), 1u);
    // 50 of 200 bytes is a share of 0.25, which gives 25% in the text and the same share in the
    // bar. A double holds 0.25 exactly, so the bar can be compared without a tolerance.
    EXPECT_EQ(texts.front()->text().toStdString(), "25% \u00B7 50 bytes / 200 bytes");
    auto bars = shown<OnboardingDownloadProgressBar>();
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars.front()->fractionCompleted(), 0.25);

    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.speech_ready")).size(), 1u);
}

// On a desktop that offers no shortcuts (a Wayland desktop without the
// service), every page teaches what works: no page names a shortcut to
// press, the practice page shows none and starts its dictation with a
// button of its own, whose text names the recording panel's Stop button,
// and the practice made so finishes the guide.
TEST_F(OnboardingTest, WithoutAShortcutServiceEveryPageTeachesTheButtons) {
    // The model gets a language and a finished speech setup up front, so the page has no setup
    // left to offer and its dictation button can be expected to be enabled further down.
    model->publishLanguageIdentifier(std::string(AppLanguage::automaticIdentifier));
    model->setAvailableLanguages({model->automaticLanguage()});
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
    model->setDesktopOffersNoShortcuts(true);
    controller->present();
    grantMicrophone();
    // The labels are collected anew on each call, as the loop below changes pages between calls.
    // If a check fails, the same list is printed to show what the page said instead.
    const auto shownTexts = [&] {
        std::vector<std::string> texts;
        for (QLabel* label : shown<QLabel>()) texts.push_back(label->text().toStdString());
        return texts;
    };
    const auto shows = [&](const std::string& wanted) {
        const auto texts = shownTexts();
        return std::find(texts.begin(), texts.end(), wanted) != texts.end();
    };
    // One page with the text that must be absent and the text that must stand in its place. The
    // second is null where the replacement takes arguments and is checked separately after the
    // loop.
    struct Page {
        OnboardingStep step;
        const char* shortcutText;
        const char* buttonText;
    };
    const Page pages[] = {
        {OnboardingStep::welcome, "onboarding.welcome.subtitle", "onboarding.welcome.subtitle.without_shortcut"},
        {OnboardingStep::ready, "launch_at_login.help", "launch_at_login.help.without_shortcut"},
        {OnboardingStep::tryIt, "onboarding.try_it.sample", nullptr},
    };
    // The pages follow the order of the guide, so goTo can walk from one to the next and pass over
    // the steps between them.
    for (const Page& page : pages) {
        SCOPED_TRACE(static_cast<int>(page.step));
        goTo(page.step);
        EXPECT_FALSE(shows(text(page.shortcutText))) << ::testing::PrintToString(shownTexts());
        if (page.buttonText) {
            EXPECT_TRUE(shows(text(page.buttonText))) << ::testing::PrintToString(shownTexts());
        }
    }

    // Both slots are on, but no badge shows a key that does nothing, and
    // the hint says why.
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("onboarding.try_it.badge")).empty());
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("onboarding.try_it.fallback_hint")).empty());
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("onboarding.try_it.hotkey_instruction")).empty());
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.no_shortcuts_hint")).size(), 1u);
    EXPECT_TRUE(shows(L10n::string("onboarding.try_it.sample.without_shortcut", InterfaceLanguage::english,
                                   {text("status.start_dictation"), text("status.stop_dictation")})))
        << ::testing::PrintToString(shownTexts());

    auto buttons = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.try_it.dictate"));
    ASSERT_EQ(buttons.size(), 1u);
    // A QPointer becomes null when its button is deleted. It shows that the same button lives on
    // through the phase changes below and was not replaced by a new one.
    QPointer<VelmoraSettingsBezelButton> dictate = buttons.front();
    EXPECT_EQ(dictate->text().toStdString(), text("status.start_dictation"));
    ASSERT_TRUE(dictate->isEnabled());
    dictate->click();
    EXPECT_EQ(operations.toggles, 1);
    // While it records the panel's button ends it; the page's cannot.
    model->setPhase(DictationPhase::recording);
    ASSERT_TRUE(dictate) << "the page was rebuilt under the button";
    EXPECT_FALSE(dictate->isEnabled());
    // Qt ignores click() on a disabled button, so the counter must stay at 1 although the click is
    // sent.
    dictate->click();
    EXPECT_EQ(operations.toggles, 1);
    model->setPhase(DictationPhase::delivered);
    EXPECT_TRUE(dictate->isEnabled());

    // The microphone is granted already, so the missing practice is what holds the primary button
    // back. The transcript that arrives through the model supplies it, and the click then
    // completes the guide.
    EXPECT_FALSE(view().primaryButton().isEnabled());
    model->setLatestTranscript("Velmora writes what I say.");
    EXPECT_TRUE(view().primaryButton().isEnabled()) << "the practice made with the buttons does not count";
    view().primaryButton().click();
    EXPECT_EQ(completions, 1);

    // Once the desktop offers shortcuts, the page shows them again.
    controller->present();
    model->setDesktopOffersNoShortcuts(false);
    // Presenting again went back to the welcome page, so the steps are walked once more. The
    // fixture left both shortcuts on, which is why two badges are expected now that the desktop
    // offers them.
    goTo(OnboardingStep::tryIt);
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.badge")).size(), 2u);
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("onboarding.try_it.dictate")).empty());
    EXPECT_TRUE(shows(text("onboarding.try_it.sample")));
}

// A failed setup's row names the cause the worker gave, as the dashboard's
// card does.
TEST_F(OnboardingTest, AFailedSetupsRowNamesItsCause) {
    controller->present();
    goTo(OnboardingStep::tryIt);
    // With the model marked as not installed, the preparation has to ask the fake for a setup,
    // which the test can then let fail.
    environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.v3Installed = false; });
    // Called on the real model and not through the recorder, since the failure has to take its
    // whole way from the speech model to the page.
    model->prepareLocalSpeechRecognition();
    // The setup must have reached the fake before it can be answered.
    ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.setups == 1; }));
    using Cause = ipc::ParakeetWorkerFailureCause;
    // The error carries a message and a cause. The row is expected to use the cause, here status
    // 404, in a text of the interface language, and not the message itself.
    environment.localSpeechModel->answerSetup(
        false, std::make_exception_ptr(ParakeetTranscriptionError::workerFailure(
                   {ipc::ParakeetWorkerFailureKind::modelDownload, "Meldung", Cause{Cause::Kind::serverStatus, 404}})));
    // The answer is worked off through the environment's executor, so it is run until the model no
    // longer counts the setup as running. Reading the phase sooner could still show the setup
    // under way.
    ASSERT_TRUE(environment.executor().runUntil([&] { return !model->isLocalSpeechSetupRunning(); }));
    ASSERT_EQ(state().localSpeechSetupPhase(), LocalSpeechSetupPhase::failed);
    const std::string expected =
        L10n::string("local_speech.setup.failed.server_status", InterfaceLanguage::english, {std::int64_t{404}});
    std::vector<std::string> labels;
    for (QLabel* label : shown<QLabel>()) labels.push_back(label->text().toStdString());
    EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end()) << ::testing::PrintToString(labels);
}

// The view's locale is the interface language's, so the launch switch
// speaks its value in that language.
TEST_F(OnboardingTest, TheViewTakesItsLocaleFromTheInterfaceLanguage) {
    controller->present();
    goTo(OnboardingStep::ready);
    // Set on the state directly, without the language picker, while the ready page is open. The
    // page may be rebuilt by this, so the switch is looked up afterwards.
    state().setInterfaceLanguage(InterfaceLanguage::german);
    EXPECT_EQ(view().locale().language(), QLocale::German);
    auto switches = shown<VelmoraSwitchControl>(QStringLiteral("onboarding.launch_at_login"));
    ASSERT_EQ(switches.size(), 1u);
    // Qt keeps and owns the interface it returns, so the test must not delete it.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(switches.front());
    ASSERT_NE(element, nullptr);
    // The expected word depends on the switch's current position, so this check concerns the
    // language alone and not the initial value.
    EXPECT_EQ(element->text(QAccessible::Value).toStdString(), switches.front()->isOn() ? "ein" : "aus");
    state().setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(view().locale().language(), QLocale::English);
}

// Every request, summary-row and setup button draws its symbol beside its
// title, whatever icon theme the desktop has; a request under way shows
// its progress indicator in the symbol's place until it is answered.
TEST_F(OnboardingTest, ButtonsDrawTheirSymbolsAndARequestUnderWayItsIndicator) {
    // An icon that is not null can still draw nothing, for example when a theme has no picture for
    // its name. The icon is therefore drawn at 16 by 16 and searched for a pixel that is not fully
    // transparent; ARGB32 makes sure that the image has an alpha channel to read.
    const auto drawsSomething = [](const QAbstractButton& button) {
        if (button.icon().isNull()) return false;
        const QImage picture = button.icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (qAlpha(picture.pixel(x, y)) > 0) return true;
            }
        }
        return false;
    };
    // Set before the guide is presented, so that the microphone page has a speech section with a
    // request button beside the one for the microphone.
    permissions->speech = AuthorizationStatus::notDetermined;
    controller->present();
    goTo(OnboardingStep::microphone);
    for (const char* name : {"onboarding.microphone.request", "onboarding.speech.request"}) {
        auto buttons = shown<VelmoraSettingsBezelButton>(QString::fromLatin1(name));
        ASSERT_EQ(buttons.size(), 1u) << name;
        EXPECT_TRUE(drawsSomething(*buttons.front())) << name;
    }
    // The fake stores the callback of the request and does not answer it, so the request stays
    // under way until the test calls that callback. This leaves time to check the waiting button.
    shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.microphone.request")).front()->click();
    ASSERT_EQ(permissions->microphoneRequests.size(), 1u);
    auto requesting = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.microphone.request"));
    ASSERT_EQ(requesting.size(), 1u);
    EXPECT_EQ(requesting.front()->text().toStdString(), text("onboarding.microphone.requesting"));
    EXPECT_FALSE(requesting.front()->isEnabled());
    auto* indicator = requesting.front()->findChild<VelmoraActivityIndicator*>();
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->isTurning());
    EXPECT_TRUE(drawsSomething(*requesting.front()));
    EXPECT_EQ(shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.speech.request"))
                  .front()
                  ->findChild<VelmoraActivityIndicator*>(),
              nullptr)
        << "only the request under way";
    // The status has to change before the callback runs, because the callback passes no status
    // along. The guide reads the new one from the client when the answer arrives.
    permissions->microphone = AuthorizationStatus::authorized;
    permissions->microphoneRequests.front()(nullptr);
    auto answered = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.microphone.request"));
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered.front()->findChild<VelmoraActivityIndicator*>(), nullptr);
    EXPECT_EQ(answered.front()->text().toStdString(), text("onboarding.allowed"));

    goTo(OnboardingStep::accessibility);
    auto open = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.accessibility.request"));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(drawsSomething(*open.front()));
    goTo(OnboardingStep::ready);
    auto actions = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.summary_action"));
    // The microphone was granted above and so has no button, which leaves the rows for speech and
    // accessibility.
    ASSERT_EQ(actions.size(), 2u) << "speech and accessibility are missing";
    for (auto* action : actions) EXPECT_TRUE(drawsSomething(*action)) << action->text().toStdString();
    goTo(OnboardingStep::tryIt);
    // This phase makes the page offer its setup button, the last kind of button to be checked for
    // a symbol.
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::needsDownload);
    auto setup = shown<VelmoraSettingsBezelButton>(QStringLiteral("onboarding.try_it.setup"));
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_TRUE(drawsSomething(*setup.front()));
}

// Download progress arrives every few megabytes while the guide is open:
// a button pressed and holding the keyboard focus keeps both, and the
// click ends on it; the progress line changes in place.
TEST_F(OnboardingTest, ProgressRecordsKeepTheFocusAndTheClickOfAPressedButton) {
    controller->present();
    ASSERT_TRUE(showActive(*controller->window()));
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::preparing);
    ipc::ParakeetModelSetupProgress progress;
    progress.phase = ipc::ParakeetModelSetupPhase::downloading;
    progress.totalBytes = 800;
    // Both pages have a button that requests the microphone: the request button itself and the
    // first action of the summary.
    for (const OnboardingStep step : {OnboardingStep::microphone, OnboardingStep::ready}) {
        SCOPED_TRACE(static_cast<int>(step));
        goTo(step);
        const QString name = step == OnboardingStep::microphone ? QStringLiteral("onboarding.microphone.request")
                                                                : QStringLiteral("onboarding.summary_action");
        auto buttons = shown<VelmoraSettingsBezelButton>(name);
        ASSERT_FALSE(buttons.empty());
        QPointer<VelmoraSettingsBezelButton> button = buttons.front();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return button->hasFocus(); }));
        // Taken before the press, so the comparison after the release holds in the second round
        // too, when the list already contains the first round's request.
        const std::size_t requests = permissions->microphoneRequests.size();
        // Press and release are sent apart, so that the progress records arrive while the button
        // is held down. Had the button been replaced in between, the release would find no pressed
        // button and no click would follow.
        QTest::mousePress(button.data(), Qt::LeftButton);
        for (int record = 1; record <= 3; ++record) {
            progress.completedBytes = 100 * record;
            model->setLocalSpeechSetupProgress(progress);
            // The permission monitor's reading, unchanged, as every 0.75 s.
            state().refreshPermissions();
            // Carries out pending deletions at once. Otherwise a replaced button would still exist
            // here, and the QPointer check below could pass wrongly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        ASSERT_TRUE(button) << "the pressed button was replaced";
        EXPECT_TRUE(button->hasFocus());
        EXPECT_TRUE(button->isDown());
        QTest::mouseRelease(button.data(), Qt::LeftButton);
        EXPECT_EQ(permissions->microphoneRequests.size(), requests + 1) << "the click was lost";
        // Answers the request but leaves the permission as it is. The request is no longer under
        // way, and the ready page still has a microphone action for the next round.
        permissions->microphoneRequests.back()(nullptr);
    }

    goTo(OnboardingStep::tryIt);
    auto texts = shown<QLabel>(QStringLiteral("onboarding.try_it.progress_text"));
    ASSERT_EQ(texts.size(), 1u);
    QPointer<QLabel> line = texts.front();
    progress.completedBytes = 400;
    model->setLocalSpeechSetupProgress(progress);
    ASSERT_TRUE(line) << "a new record changes the line in place";
    // 400 of 800 bytes is one half. The text is read through the pointer taken before the record,
    // so it is the old label that has changed.
    EXPECT_EQ(line->text().toStdString(), "50% \u00B7 400 bytes / 800 bytes");
    auto bars = shown<OnboardingDownloadProgressBar>();
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars.front()->fractionCompleted(), 0.5);
}

// Switched from light to dark while shown, every step shows the colours of
// a guide made in the dark appearance, and keeps what the user typed and
// where the keyboard was: a change of appearance recolours the step in
// place rather than building it again.
TEST_F(OnboardingTest, EachStepFollowsASwitchBetweenLightAndDarkWhileShown) {
    // The colours a view shows, in an order that does not depend on which
    // widget was made first.
    const auto colours = [](QWidget& view) {
        // One entry for each colour shown, made of the part's name and the colour with its alpha
        // value. Sorting makes two views comparable, and since repeated entries are kept, a part
        // missing from one view shows up as a difference.
        std::vector<std::string> found;
        for (const auto& [part, colour] : shownColours(view))
            found.push_back(part.toStdString() + " " + colour.name(QColor::HexArgb).toStdString());
        std::sort(found.begin(), found.end());
        return found;
    };
    ipc::ParakeetModelSetupProgress progress;
    progress.phase = ipc::ParakeetModelSetupPhase::downloading;
    progress.completedBytes = 50;
    progress.totalBytes = 200;
    // In the order of the steps, as the guide only goes forward here.
    const struct {
        const char* name;
        // Takes the guide from the state the previous case left to the one this case needs. The
        // cases build on one another and cannot be reordered.
        std::function<void()> reach;
        // The widget that holds the keyboard and takes a few typed letters.
        QString focused;
    } cases[] = {
        {"welcome", [] {}, {}},
        {"microphone and speech recognition to allow",
         [&] {
             permissions->speech = AuthorizationStatus::notDetermined;
             state().refreshPermissions();
             goTo(OnboardingStep::microphone);
         },
         QStringLiteral("onboarding.microphone.request")},
        {"accessibility to allow",
         [&] {
             permissions->accessibility = false;
             state().refreshPermissions();
             goTo(OnboardingStep::accessibility);
         },
         QStringLiteral("onboarding.accessibility.request")},
        {"ready with every permission missing", [&] { goTo(OnboardingStep::ready); },
         QStringLiteral("onboarding.launch_at_login")},
        {"try it with local speech to set up",
         [&] {
             model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::needsDownload);
             goTo(OnboardingStep::tryIt);
         },
         QStringLiteral("onboarding.try_it.field")},
        {"try it while the model downloads",
         [&] {
             model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::preparing);
             model->setLocalSpeechSetupProgress(progress);
         },
         QStringLiteral("onboarding.try_it.field")},
    };
    // The new palette reaches the widgets through the event loop.
    const auto reachesTheView = [&] {
        // The view has caught up once its window colour equals the application's. The events
        // handled after that let the remaining widgets react before colours are read. A timeout
        // returns false, and the caller stops the test.
        const bool reached = waitUntil(
            [&] { return view().palette().color(QPalette::Window) == QApplication::palette().color(QPalette::Window); },
            std::chrono::seconds(20));
        QApplication::processEvents();
        return reached;
    };
    // The desktop's appearance again after the case, however it ends.
    struct DesktopAppearance {
        // Runs in a destructor because a failed ASSERT returns from the test at once. The
        // appearance belongs to the whole application, so a dark one left behind would reach the
        // tests that follow.
        ~DesktopAppearance() { AppAppearancePreferencePolicy::apply(AppAppearance::system, *qApp); }
    } const desktopAppearance;
    controller->present();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended in the dark appearance, so light is set again before the next
        // step is reached.
        AppAppearancePreferencePolicy::apply(AppAppearance::light, *qApp);
        ASSERT_TRUE(reachesTheView());
        c.reach();
        ASSERT_TRUE(showActive(*controller->window()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const std::vector<std::string> light = colours(view());
        // Becomes null if the switch rebuilds the step, which is how the test tells recolouring
        // from building again. It stays empty for the welcome page, where no widget is named to
        // hold the keyboard.
        QPointer<QWidget> focused;
        if (!c.focused.isEmpty()) {
            const auto candidates = shown<QWidget>(c.focused);
            ASSERT_EQ(candidates.size(), 1u);
            focused = candidates.front();
            focused->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitUntil([&] { return focused->hasFocus(); }));
            // Letters are typed into a text field alone; a button or a switch just has to keep the
            // focus.
            if (qobject_cast<QLineEdit*>(focused)) QTest::keyClicks(focused, QStringLiteral("abc"));
        }
        // Read after the typing and before the switch, so it holds whatever text the switch must
        // preserve.
        const std::string typed = state().practiceText();

        AppAppearancePreferencePolicy::apply(AppAppearance::dark, *qApp);
        ASSERT_TRUE(reachesTheView());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const std::vector<std::string> switched = colours(view());
        // Checked before the second window below is shown, as that one may take the keyboard away
        // from the guide.
        if (!c.focused.isEmpty()) {
            ASSERT_TRUE(focused) << "the step was built again";
            EXPECT_TRUE(focused->hasFocus());
        }
        EXPECT_EQ(state().practiceText(), typed);

        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        // A second view on the same state, made while the application is already dark, serves as
        // the reference. The layout hands it to host, which deletes it at the end of the round.
        auto* made = new OnboardingView(state());
        layout->addWidget(made);
        ASSERT_TRUE(showActive(host));
        const std::vector<std::string> dark = colours(*made);
        // Guards the comparison below: if light and dark showed the same colours, a view that
        // ignored the switch would pass as well.
        EXPECT_NE(light, dark) << "nothing to follow";
        EXPECT_EQ(switched, dark);
    }
}

TEST_F(OnboardingTest, SkipNeedsPermissionsAndFinishNeedsPracticeToo) {
    controller->present();
    goTo(OnboardingStep::tryIt);
    ASSERT_NE(view().skipButton(), nullptr);
    // Without the microphone permission neither way out is open. Granting it opens the skip
    // button, while finishing also waits for a practice dictation.
    EXPECT_FALSE(view().skipButton()->isEnabled());
    EXPECT_FALSE(view().primaryButton().isEnabled());
    EXPECT_EQ(view().primaryButton().text().toStdString(), text("onboarding.finish"));

    grantMicrophone();
    EXPECT_TRUE(view().skipButton()->isEnabled());
    EXPECT_FALSE(view().primaryButton().isEnabled());
    state().receivePracticeDictation("Hello");
    EXPECT_TRUE(view().primaryButton().isEnabled());

    // Revoked meanwhile: the refresh inside the action stops it.
    permissions->microphone = AuthorizationStatus::denied;
    // The action is called directly while the button still looks enabled, because the state has
    // not read the denial yet. The action has to read the permissions itself and stop. After the
    // permission returns, the same call completes the guide, as the practice was kept.
    view().primaryAction();
    EXPECT_EQ(completions, 0);
    permissions->microphone = AuthorizationStatus::authorized;
    view().primaryAction();
    EXPECT_EQ(completions, 1);
}

TEST_F(OnboardingTest, ProgressBarFillValueAndSweep) {
    // The fraction is empty while the share is unknown, and sweep then places a moving piece.
    // Expected x and width are for a track of 200; value is the text for assistive technology,
    // which is empty while sweeping.
    struct Case {
        std::optional<double> fraction;
        double sweep;
        double x;
        double width;
        std::string value;
    };
    const std::vector<Case> cases{
        {0.0, 0, 0, 8, "0%"},           {0.5, 0, 0, 100, "50%"},         {0.999, 0, 0, 199.8, "99%"},
        {1.0, 0, 0, 200, "100%"},       {1.7, 0, 0, 200, "170%"},        {std::nullopt, 0, 0, 60, ""},
        {std::nullopt, 1, 140, 60, ""}, {std::nullopt, 0.5, 70, 60, ""},
    };
    for (const Case& item : cases) {
        const OnboardingDownloadProgressBarContent content{item.fraction, item.sweep, "Preparing"};
        // A known share fills fraction times 200 from the left, held between 8 and 200: 0 gives 8
        // and 1.7 gives 200, although the text says 170%. The percentage is cut and not rounded,
        // so 0.999 reads 99%. A sweeping piece is 60 wide and has 140 left to travel, so a sweep
        // of 0.5 puts it at 70.
        const auto fill = content.fill(200);
        EXPECT_NEAR(fill.x, item.x, 1e-9);
        EXPECT_NEAR(fill.width, item.width, 1e-9);
        EXPECT_EQ(content.accessibilityValue(), item.value);
    }
    EXPECT_NEAR(OnboardingDownloadProgressBar::sweepPosition(0), 0, 1e-12);
    EXPECT_NEAR(OnboardingDownloadProgressBar::sweepPosition(0.8), 1, 1e-12);
    // The sweep repeats every 1.6 seconds and reaches the far end at 0.8. After 1000 whole rounds
    // 0.4 seconds remain, halfway to the far end, which gives 0.5. The tolerance is wider here
    // because the large time loses some precision.
    EXPECT_NEAR(OnboardingDownloadProgressBar::sweepPosition(1.6 * 1000 + 0.4), 0.5, 1e-9);

    OnboardingDownloadProgressBar known(0.3, "Preparing");
    OnboardingDownloadProgressBar sweeping(std::nullopt, "Preparing");
    known.resize(300, 40);
    // The resize asked for a height of 40, but the bar keeps its own height of 6.
    EXPECT_EQ(known.height(), 6);
    EXPECT_FALSE(known.isSweeping()) << "a known share is not redrawn on a timer";
    EXPECT_TRUE(sweeping.isSweeping());
    EXPECT_EQ(known.accessibleDescription().toStdString(), "30%");
}

TEST_F(OnboardingTest, Screenshots) {
    controller->present();
    ASSERT_TRUE(showActive(*controller->window()));
    controller->window()->resize(640, 540);
    // Gives the new size time to be laid out and painted before the window is grabbed.
    processEventsFor(100);
    QImage shot = controller->window()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(galleryFile("onboarding-welcome.png").string()), "PNG"));
    // A grabbed picture is measured in device pixels, so this equality expects a screen scale of
    // 1, as do the pixel positions read below.
    EXPECT_EQ(shot.size(), QSize(640, 540));
    // The first capsule is the accent, the last one is not.
    const QWidget& header = view().progressHeader();
    // Both points lie 4 pixels in from an end of the header and 2 below its top, inside the first
    // and the last capsule. They are mapped to the window, since the picture covers all of it.
    const QPoint first = header.mapTo(controller->window(), QPoint(4, 2));
    const QPoint last = header.mapTo(controller->window(), QPoint(header.width() - 4, 2));
    EXPECT_TRUE(near(shot.pixelColor(first), QColor(47, 99, 233), 12));
    // The tolerance is wider than for the first capsule, so the last one has to differ clearly
    // from the accent and not just by a shade.
    EXPECT_FALSE(near(shot.pixelColor(last), QColor(47, 99, 233), 40));
    EXPECT_EQ(shown<QComboBox>(QStringLiteral("onboarding.interface_language")).size(), 1u);
    EXPECT_EQ(view().leadingButton().text().toStdString(), text("onboarding.later"));
    EXPECT_EQ(view().primaryButton().text().toStdString(), text("onboarding.continue"));

    grantMicrophone();
    goTo(OnboardingStep::tryIt);
    ipc::ParakeetModelSetupProgress progress;
    progress.completedBytes = 120;
    progress.totalBytes = 200;
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::preparing);
    model->setLocalSpeechSetupProgress(progress);
    // With the permission granted and a download still running, the practice alone is enough to
    // enable the primary button. The picture thus shows the badges, the progress bar and the
    // confirmation together.
    state().receivePracticeDictation("Velmora writes what I say.");
    processEventsFor(100);
    shot = controller->window()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(galleryFile("onboarding-try-it.png").string()), "PNG"));
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.badge")).size(), 2u);
    EXPECT_EQ(shown<OnboardingDownloadProgressBar>().size(), 1u);
    EXPECT_EQ(shown<QWidget>(QStringLiteral("onboarding.try_it.ready")).size(), 1u);
    EXPECT_TRUE(view().primaryButton().isEnabled());
}

} // namespace
} // namespace velmora::testing
