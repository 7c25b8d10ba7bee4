#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/VelmoraAppDelegate.h"
#include "Velmora/App/tests/AppModelDictationTestSupport.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/UI/ApplicationDashboardContent.h"
#include "Velmora/UI/DashboardDictationSettings.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/DashboardWindowController.h"
#include "Velmora/UI/VelmoraMenuBarController.h"
#include "Velmora/UI/VelmoraRecordButton.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"

#include "AppShellTestSupport.h"
#include "DashboardTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>

// The application's windows over the real controller and the operations
// they are bound to in the running program.

namespace velmora {
namespace {

class ApplicationWiringTest : public testing::AppModelDictationTest {
protected:
    static void SetUpTestSuite() {
        testing::UiTestSession::screen() = "1280x800x24";
        testing::UiTestSession::shared();
    }

    void SetUp() override {
        AppModelDictationTest::SetUp();
        model = makeDictatingModel();
        model->setAvailableLanguages({testing::testLanguage("en-US", "en", "English (United States)", true),
                                      testing::testLanguage("pt-BR", "pt", "Portuguese (Brazil)", true)});
        model->setLanguageIdentifier("en-US");
    }

    // Runs the quit's short waits out until `answered` holds.
    void turnUntil(const std::function<bool()>& answered) {
        auto& clock = environment.clock();
        for (int wait = 0; wait < 600 && !answered(); ++wait) {
            pumpUntil(
                [&] { return answered() || clock.waitForWaiter(clock.uptime() + 0.1, std::chrono::milliseconds(0)); });
            if (!answered()) clock.advance(0.1);
        }
    }

    AppShellBridge bridge = AppShellBridge::live();
    std::unique_ptr<AppModel> model;
};

TEST_F(ApplicationWiringTest, TheDashboardWindowHostsTheDashboardOverTheController) {
    LaunchAtLoginController login(std::make_shared<testing::ScriptedLoginItemService>());
    DashboardWindowController window(*model, bridge, new ApplicationDashboardContent(*model, login));
    window.present();
    auto* dashboard = window.window().findChild<DashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(&dashboard->model(), model.get());

    // The picker offers the controller's languages, automatic first, and a
    // pick is the controller's own.
    QComboBox& picker = dashboard->dictationSettings().languagePicker();
    ASSERT_EQ(picker.count(), 3);
    EXPECT_EQ(picker.itemData(0).toString().toStdString(), AppLanguage::automaticIdentifier);
    EXPECT_EQ(picker.currentIndex(), picker.findData(QStringLiteral("en-US")));
    picker.activated(picker.findData(QStringLiteral("pt-BR")));
    EXPECT_EQ(model->languageIdentifier(), "pt-BR");
    EXPECT_EQ(environment.defaults().boolValue("dictationLanguageWasExplicitlySelected"), true);

    // The record button starts a real dictation.
    dashboard->dictationSettings().recordButton().button().click();
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
    EXPECT_EQ(recorder->starts(), 1);
}

// The login item can change in the desktop's settings while the dashboard
// stays open; bringing the window forward shows it as it is now.
TEST_F(ApplicationWiringTest, EveryPresentationReadsTheLoginItemAgain) {
    auto service = std::make_shared<testing::ScriptedLoginItemService>();
    LaunchAtLoginController login(service);
    DashboardWindowController window(*model, bridge, new ApplicationDashboardContent(*model, login));
    window.present();
    auto* dashboard = window.window().findChild<DashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    EXPECT_FALSE(dashboard->launchAtLogin().state().isSelected);

    service->status_ = LaunchAtLoginServiceStatus::enabled;
    ASSERT_TRUE(window.window().isVisible());
    window.present();
    EXPECT_TRUE(dashboard->launchAtLogin().state().isSelected);
}

TEST_F(ApplicationWiringTest, ATrayPickDuringARecordingSwitchesTheRecordingsLanguage) {
    VelmoraMenuBarController tray(bridge);
    tray.start(*model);
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);

    tray.rebuildMenu();
    QMenu* languages = tray.menu().actions().at(1)->menu();
    ASSERT_NE(languages, nullptr);
    QAction* portuguese = nullptr;
    for (QAction* action : languages->actions()) {
        if (action->data().toString() == QStringLiteral("pt-BR")) portuguese = action;
    }
    ASSERT_NE(portuguese, nullptr);
    portuguese->trigger();

    EXPECT_EQ(model->activeRecordingLanguageIdentifier(), "pt-BR");
    const SessionMetadata stored = testing::readRecord(sessionFolders().front());
    ASSERT_TRUE(stored.languageSegments);
    EXPECT_EQ(stored.languageSegments->back().localeIdentifier, "pt-BR");
    tray.rebuildMenu();
    EXPECT_EQ(tray.menu().actions().at(1)->text(), QStringLiteral("Portuguese (Brazil)"));
    ASSERT_TRUE(bridge.activeRecordingLanguage(*model));
    EXPECT_EQ(bridge.activeRecordingLanguage(*model)->id, "pt-BR");
}

TEST_F(ApplicationWiringTest, TheQuitKeepsTheRecordingAndPreparesTheControllerOnce) {
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    VelmoraAppDelegate delegate(*model, bridge);
    int terminations = 0;
    delegate.terminate = [&] { ++terminations; };

    delegate.applicationShouldTerminate();
    delegate.applicationShouldTerminate();
    turnUntil([&] { return terminations > 0; });
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(model->terminationRequested());
    EXPECT_EQ(recorder->stops(), 1);
    EXPECT_EQ(environment.localSpeechModel->read(&testing::FakeLocalSpeechModel::shutdowns), 1);
    EXPECT_EQ(testing::readRecord(sessionFolders().front()).phase, DictationPhase::recoverable);
    // The process is ending: a late request prepares nothing again.
    delegate.applicationShouldTerminate();
    settle();
    EXPECT_EQ(environment.localSpeechModel->read(&testing::FakeLocalSpeechModel::shutdowns), 1);
}

} // namespace
} // namespace velmora
