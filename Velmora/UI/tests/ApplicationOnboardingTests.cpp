#include "DashboardTestSupport.h"
#include "UiTestSession.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/VelmoraAppDelegate.h"
#include "Velmora/App/testing/AppModelTestEnvironment.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/Shell/OnboardingLaunchContext.h"
#include "Velmora/Shell/OnboardingPolicy.h"
#include "Velmora/Shell/OnboardingState.h"
#include "Velmora/Shell/testing/FakeOnboardingPermissionClient.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/UI/AppModelOnboardingOperations.h"
#include "Velmora/UI/OnboardingView.h"
#include "Velmora/UI/OnboardingWindowController.h"
#include "Velmora/UI/VelmoraMenuBarController.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// The shared first-run guide over the real controller, reached as the
// running program reaches it: the launch's first-run decision, the tray's
// setup entry and the interface-language change while it is on screen.

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class ApplicationOnboardingTest : public ::testing::Test {
protected:
    ApplicationOnboardingTest() {
        UiTestSession::shared();
        L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
        // Session folders of the user running the tests are no evidence here.
        variables.set("XDG_DATA_HOME", (folder.path() / "data").string());
        variables.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
    }

    // The controller, the login-item settings and the shared guide as the
    // application binds them; the guide's visibility is what the controller
    // asks before restarting for a new interface language.
    void build() {
        AppModelEnvironment made = environment.make();
        made.onboardingIsShown = [] { return OnboardingWindowController::sharedWindowIsVisible(); };
        made.relaunchApplication = [this] { ++relaunches; };
        model = std::make_unique<AppModel>(std::move(made));
        launchAtLogin = std::make_unique<LaunchAtLoginSettings>(loginController, environment.sharedDefaults());
        operations = std::make_unique<AppModelOnboardingOperations>(*model, launchAtLogin.get());
        OnboardingWindowController::sharedFactory() = [this] {
            return std::make_unique<OnboardingWindowController>(*model, *operations, permissions, nullptr,
                                                                environment.sharedDefaults(), [] {});
        };
    }

    bool flag(const char* key) { return environment.defaults().boolValue(key).value_or(false); }
    OnboardingWindowController& onboarding() { return OnboardingWindowController::shared(); }

    platform::testing::TemporaryDirectory folder;
    platform::testing::ScopedEnvironment variables;
    AppModelTestEnvironment environment{folder.path()};
    std::unique_ptr<AppModel> model;
    LaunchAtLoginController loginController{std::make_shared<ScriptedLoginItemService>()};
    std::unique_ptr<LaunchAtLoginSettings> launchAtLogin;
    std::unique_ptr<AppModelOnboardingOperations> operations;
    std::shared_ptr<FakeOnboardingPermissionClient> permissions = std::make_shared<FakeOnboardingPermissionClient>();
    AppShellBridge bridge = AppShellBridge::live();
    int relaunches = 0;
};

TEST_F(ApplicationOnboardingTest, AFreshLaunchShowsTheGuideOverTheDashboardOnceAndRecordsIt) {
    // Taken before the controller writes preferences of its own.
    OnboardingLaunchContext::captureAutomaticPresentationDecisionIfNeeded(environment.defaults());
    ASSERT_EQ(OnboardingLaunchContext::automaticPresentationDecision(),
              OnboardingAutomaticPresentationDecision::freshInstallation);
    build();
    ASSERT_FALSE(model->applicationLanguageRequiresRelaunch());

    std::vector<std::string> steps;
    bridge.startRuntime = [&](AppModel&) { steps.push_back("runtime"); };
    VelmoraAppDelegate delegate(*model, bridge);
    delegate.presentDashboard = [&] { steps.push_back("dashboard"); };
    delegate.presentOnboardingAutomatically = [&] {
        steps.push_back("onboarding");
        onboarding().presentAutomaticallyIfNeeded(OnboardingLaunchContext::automaticPresentationDecision(),
                                                  environment.sharedDefaults());
    };
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(steps, (std::vector<std::string>{"runtime", "dashboard", "onboarding"}));
    ASSERT_TRUE(OnboardingWindowController::sharedWindowIsVisible());
    EXPECT_EQ(onboarding().state().step(), OnboardingStep::welcome);
    EXPECT_TRUE(flag(OnboardingPolicy::automaticPresentationRecordedKey));
    EXPECT_FALSE(environment.defaults().object(OnboardingPolicy::freshInstallationPendingKey));
    EXPECT_FALSE(flag(OnboardingPolicy::completedKey));

    // Closed without finishing: the same run does not show it again, and
    // the next launch counts as an existing user's.
    onboarding().window()->close();
    EXPECT_FALSE(OnboardingWindowController::sharedWindowIsVisible());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(steps.size(), 3u);
    EXPECT_FALSE(OnboardingWindowController::sharedWindowIsVisible());
    EXPECT_EQ(OnboardingPolicy::automaticPresentationDecision(environment.defaults(), false),
              OnboardingAutomaticPresentationDecision::existingUser);
}

// A home whose settings hold nothing but an interface language (set by
// hand, or by a distribution) is a new user's: the guide opens, in that
// language, and the dashboard's invitation for existing users does not.
TEST_F(ApplicationOnboardingTest, AHomeHoldingOnlyAnInterfaceLanguageGetsTheGuideInIt) {
    environment.defaults().set(std::string("de"), "interfaceLanguage");
    OnboardingLaunchContext::captureAutomaticPresentationDecisionIfNeeded(environment.defaults());
    ASSERT_EQ(OnboardingLaunchContext::automaticPresentationDecision(),
              OnboardingAutomaticPresentationDecision::freshInstallation);
    build();
    // As the launch presents it once the main experience has started (the
    // relaunch a new interface language asks for keeps the decision, as a
    // pending fresh installation).
    EXPECT_TRUE(onboarding().presentAutomaticallyIfNeeded(*OnboardingLaunchContext::automaticPresentationDecision(),
                                                          environment.sharedDefaults()));
    ASSERT_TRUE(OnboardingWindowController::sharedWindowIsVisible());
    EXPECT_EQ(onboarding().state().interfaceLanguage(), InterfaceLanguage::german);
    launchAtLogin->offerExistingUserPrompt(*OnboardingLaunchContext::automaticPresentationDecision());
    EXPECT_FALSE(launchAtLogin->showsExistingUserPrompt());
}

TEST_F(ApplicationOnboardingTest, AnExistingUserGetsNoGuideButTheLoginPromptTheDashboardShows) {
    // An earlier build's home: dictations in the history, no flag of the
    // guide's.
    environment.defaults().set(std::string("en"), "interfaceLanguage");
    fs::create_directories(folder.path() / "data" / "Velmora" / "Sessions" / "A1B2");
    std::ofstream(folder.path() / "data" / "Velmora" / "Sessions" / "A1B2" / "metadata.json") << "{}";
    OnboardingLaunchContext::captureAutomaticPresentationDecisionIfNeeded(environment.defaults());
    build();
    EXPECT_FALSE(onboarding().presentAutomaticallyIfNeeded(OnboardingLaunchContext::automaticPresentationDecision(),
                                                           environment.sharedDefaults()));
    EXPECT_FALSE(OnboardingWindowController::sharedWindowIsVisible());
    // The settings handed to the guide are those of the dashboard's switch.
    EXPECT_TRUE(launchAtLogin->showsExistingUserPrompt());
    EXPECT_FALSE(flag(OnboardingPolicy::automaticPresentationRecordedKey));
}

TEST_F(ApplicationOnboardingTest, TheTraysSetupEntryOpensTheGuideFromTheStart) {
    environment.defaults().set(std::string("en"), "interfaceLanguage");
    build();
    VelmoraMenuBarController tray(bridge);
    tray.onOpenSetup = [] { OnboardingWindowController::shared().present(); };
    tray.start(*model);
    tray.rebuildMenu();
    QAction* setup = nullptr;
    for (QAction* action : tray.menu().actions()) {
        if (action->text().toStdString() == L10n::string("setup.open", InterfaceLanguage::english)) setup = action;
    }
    ASSERT_NE(setup, nullptr);

    setup->trigger();
    ASSERT_TRUE(OnboardingWindowController::sharedWindowIsVisible());
    EXPECT_EQ(onboarding().state().step(), OnboardingStep::welcome);
    EXPECT_TRUE(onboarding().state().isPermissionMonitoringEnabled());

    // Asked again from a later page, it starts over.
    onboarding().state().goForward();
    ASSERT_NE(onboarding().state().step(), OnboardingStep::welcome);
    setup->trigger();
    EXPECT_TRUE(OnboardingWindowController::sharedWindowIsVisible());
    EXPECT_EQ(onboarding().state().step(), OnboardingStep::welcome);
    // Opening it by hand records no automatic showing.
    EXPECT_FALSE(flag(OnboardingPolicy::automaticPresentationRecordedKey));
}

TEST_F(ApplicationOnboardingTest, PickingAnInterfaceLanguageKeepsTheShownGuideOpenAndTranslatesIt) {
    // A stored language other than the new one: the change must reach the
    // platform's texts, which only a new process reads.
    environment.defaults().set(std::string("fr"), "interfaceLanguage");
    build();
    environment.defaults().removeObject("AppleLanguages");
    onboarding().present();
    ASSERT_TRUE(showActive(*onboarding().window()));
    QComboBox* picker = nullptr;
    for (QComboBox* candidate :
         onboarding().view().findChildren<QComboBox*>(QStringLiteral("onboarding.interface_language"))) {
        if (candidate->isVisibleTo(&onboarding().view())) picker = candidate;
    }
    ASSERT_NE(picker, nullptr);
    const int german = picker->findData(static_cast<int>(InterfaceLanguage::german));
    ASSERT_GE(german, 0);
    picker->setCurrentIndex(german);
    emit picker->activated(german);

    EXPECT_EQ(model->interfaceLanguage(), InterfaceLanguage::german);
    EXPECT_EQ(environment.defaults().string("interfaceLanguage"), std::string("de"));
    EXPECT_TRUE(model->applicationLanguageRequiresRelaunch());
    EXPECT_EQ(relaunches, 0);
    EXPECT_TRUE(OnboardingWindowController::sharedWindowIsVisible());
    EXPECT_EQ(onboarding().view().leadingButton().text().toStdString(),
              L10n::string("onboarding.later", InterfaceLanguage::german));

    // Once it is closed, a change restarts the program as usual.
    onboarding().window()->close();
    environment.defaults().removeObject("AppleLanguages");
    model->setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(relaunches, 1);
}

} // namespace
} // namespace velmora::testing
