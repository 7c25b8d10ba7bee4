/*
 * Acts on the dashboard window, the tray menu and the quit as a user would, and checks that the
 * effect arrives in the AppModel behind them. The fixture builds a dictating model for each test,
 * and the test binds a window, tray or delegate to it by reference. Results are then read from the
 * model, from the scripted services and from the session record on disk, so a control that only
 * redraws itself fails. Work that finishes later is waited for by pumping events until a condition
 * holds, before anything is compared.
 */
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/VelmoraAppDelegate.h"
#include "Velmora/App/tests/AppModelDictationTestSupport.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/UI/ApplicationDashboardContent.h"
#include "Velmora/UI/DashboardDictationSettings.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/DashboardWindowController.h"
#include "Velmora/UI/HistoryItemRow.h"
#include "Velmora/UI/VelmoraMenuBarController.h"
#include "Velmora/UI/VelmoraRecordButton.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"

#include "AppShellTestSupport.h"
#include "DashboardTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QScrollArea>
#include <QTest>

// The application's windows over the real controller and the operations
// they are bound to in the running program.

namespace velmora {
namespace {

// Gives each test a fresh model that knows two languages and has en-US chosen. The base fixture
// supplies the environment, the recorder, the pasteboard and the scripted route that the tests
// inspect.
class ApplicationWiringTest : public testing::AppModelDictationTest {
protected:
    static void SetUpTestSuite() {
        // The screen size is written before the shared session is asked for.
        testing::UiTestSession::screen() = "1280x800x24";
        testing::UiTestSession::shared();
    }

    // The base set-up runs first because the model is built on what it prepares. The languages are
    // given before en-US is chosen from among them.
    void SetUp() override {
        AppModelDictationTest::SetUp();
        model = makeDictatingModel();
        model->setAvailableLanguages({testing::testLanguage("en-US", "en", "English (United States)", true),
                                      testing::testLanguage("pt-BR", "pt", "Portuguese (Brazil)", true)});
        model->setLanguageIdentifier("en-US");
    }

    // Runs the quit's short waits out until `answered` holds.
    void turnUntil(const std::function<bool()>& answered) {
        // Each pass pumps events until the answer holds or something waits on the clock within the
        // next 0.1 s, then moves the clock by that step. At most 600 passes are made, which is 60
        // s of the test clock. Reaching the limit fails nothing here, so the caller has to check
        // the outcome itself.
        auto& clock = environment.clock();
        for (int wait = 0; wait < 600 && !answered(); ++wait) {
            pumpUntil(
                [&] { return answered() || clock.waitForWaiter(clock.uptime() + 0.1, std::chrono::milliseconds(0)); });
            if (!answered()) clock.advance(0.1);
        }
    }

    // Declared before the model, so the model is destroyed first. Windows and trays are locals of
    // the test bodies and are gone before either.
    AppShellBridge bridge = AppShellBridge::live();
    std::unique_ptr<AppModel> model;
};

TEST_F(ApplicationWiringTest, TheDashboardWindowHostsTheDashboardOverTheController) {
    // The login controller is declared before the window so that it outlives the content that
    // holds on to it; locals are destroyed in reverse order.
    LaunchAtLoginController login(std::make_shared<testing::ScriptedLoginItemService>());
    DashboardWindowController window(*model, bridge, new ApplicationDashboardContent(*model, login));
    window.present();
    auto* dashboard = window.window().findChild<DashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(&dashboard->model(), model.get());

    // The picker offers the controller's languages, automatic first, and a
    // pick is the controller's own.
    QComboBox& picker = dashboard->dictationSettings().languagePicker();
    // Two languages from the set-up plus the automatic entry make three.
    ASSERT_EQ(picker.count(), 3);
    EXPECT_EQ(picker.itemData(0).toString().toStdString(), AppLanguage::automaticIdentifier);
    EXPECT_EQ(picker.currentIndex(), picker.findData(QStringLiteral("en-US")));
    // Emits the signal a user's pick would send. Setting the current index from code does not emit
    // activated, so it would leave this connection untested.
    picker.activated(picker.findData(QStringLiteral("pt-BR")));
    EXPECT_EQ(model->languageIdentifier(), "pt-BR");
    EXPECT_EQ(environment.defaults().boolValue("dictationLanguageWasExplicitlySelected"), true);

    // The record button starts a real dictation.
    dashboard->dictationSettings().recordButton().button().click();
    // The click only begins the start; the phase changes while events are pumped.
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

    // Only the service changes here, and the dashboard is told nothing, so the new state can be
    // seen only if it is read again.
    service->status_ = LaunchAtLoginServiceStatus::enabled;
    // The window must still be open, or the second call would test a first showing instead of a
    // repeated one.
    ASSERT_TRUE(window.window().isVisible());
    window.present();
    EXPECT_TRUE(dashboard->launchAtLogin().state().isSelected);
}

// A session kept with only its recording, as one interrupted by a crash is:
// the row's Transcribe button, pressed in the dashboard's window, makes and
// stores its transcript and copies it. The press redraws the history list
// at once (the row's buttons are disabled while the recording is
// transcribed), which replaces the handlers of the very row being pressed.
TEST_F(ApplicationWiringTest, TheHistorysTranscribeButtonRecoversAKeptRecording) {
    SessionMetadata metadata = testing::record(DictationPhase::recoverable);
    metadata.localeIdentifier = "en-US";
    metadata.recoveryDetailCode = RecoveryDetailCode::processingInterrupted();
    const std::filesystem::path session = testing::putSession(environment.sessionRoot(), metadata);
    // The recording lies under its partial name, as the interrupted session left it. After the
    // recovery the record names audio.caf.
    std::filesystem::copy_file(recordingOf(2.0), session / "audio.partial.caf");
    model->refreshLocalState();
    ASSERT_EQ(model->recentItems().size(), 1u);

    LaunchAtLoginController login(std::make_shared<testing::ScriptedLoginItemService>());
    DashboardWindowController window(*model, bridge, new ApplicationDashboardContent(*model, login));
    window.present();
    HistoryItemRow* row = nullptr;
    // Rows are found by their C++ type through dynamic_cast. The last match is kept, which is the
    // right one because the model holds a single recent item.
    for (QWidget* widget : window.window().findChildren<QWidget*>()) {
        if (auto* candidate = dynamic_cast<HistoryItemRow*>(widget)) row = candidate;
    }
    ASSERT_NE(row, nullptr);
    VelmoraSettingsBezelButton& transcribe = row->transcribeButton();
    ASSERT_TRUE(transcribe.isVisibleTo(&window.window()));
    ASSERT_TRUE(transcribe.isEnabled());
    // isVisibleTo above only says that the button would show with its window; this waits until it
    // is really on screen.
    ASSERT_TRUE(testing::waitUntil([&] { return transcribe.isVisible(); }));
    // The history's own list, the one nearest the row.
    QScrollArea* scroll = nullptr;
    // Climbs from the button through its parents and stops at the first scroll area, so an outer
    // one around the whole page is not taken by mistake.
    for (QWidget* parent = transcribe.parentWidget(); parent && !scroll; parent = parent->parentWidget()) {
        scroll = qobject_cast<QScrollArea*>(parent);
    }
    ASSERT_NE(scroll, nullptr);
    // Scrolling is repeated on each poll because the layout may still be moving. A non-empty
    // visible region means that some part of the button is not clipped away.
    ASSERT_TRUE(testing::waitUntil([&] {
        scroll->ensureWidgetVisible(&transcribe);
        return !transcribe.visibleRegion().isEmpty();
    })) << transcribe.isVisible()
        << " " << transcribe.mapTo(&window.window(), QPoint()).y() << " " << window.window().height();
    QTest::mouseClick(&transcribe, Qt::LeftButton);

    // Both conditions are needed: processing may not have begun right after the click, so its
    // being false alone proves nothing.
    ASSERT_TRUE(pumpUntil([&] { return !model->isRecoveryProcessing() && pasteboard->content == "hello world"; }));
    const SessionMetadata stored = testing::readRecord(session);
    EXPECT_EQ(stored.id, metadata.id);
    // A recovered session keeps the recoverable phase; the stored transcript is what tells it from
    // one still waiting.
    EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    EXPECT_EQ(stored.finalTranscript, "hello world");
    EXPECT_EQ(stored.audioFileName, "audio.caf");
    EXPECT_EQ(routeCalls, 1);
    EXPECT_EQ(model->statusDetail(), L10n::string("status.recovered_copied", InterfaceLanguage::english));
    // The row opens on the new transcript.
    ASSERT_TRUE(pumpUntil([&] {
        // Rows are looked up afresh on every pass, since a redraw may have replaced the one that
        // was clicked.
        for (QWidget* widget : window.window().findChildren<QWidget*>()) {
            auto* shown = dynamic_cast<HistoryItemRow*>(widget);
            if (shown && shown->isVisible() && shown->inputs().isExpanded &&
                shown->inputs().presentation.transcript == "hello world")
                return true;
        }
        return false;
    }));
}

// A recording that cannot be transcribed again says so in the status line
// after the attempt, when nothing runs any more.
TEST_F(ApplicationWiringTest, AFailedRecoveryStaysInTheStatusLine) {
    SessionMetadata metadata = testing::record(DictationPhase::recoverable);
    metadata.localeIdentifier = "en-US";
    const std::filesystem::path session = testing::putSession(environment.sessionRoot(), metadata);
    std::filesystem::copy_file(recordingOf(2.0), session / "audio.caf");
    model->refreshLocalState();
    // The route answers with blanks only, which makes the attempt fail although the recording
    // itself is present.
    routeText = "   ";

    LaunchAtLoginController login(std::make_shared<testing::ScriptedLoginItemService>());
    DashboardWindowController window(*model, bridge, new ApplicationDashboardContent(*model, login));
    window.present();
    auto* dashboard = window.window().findChild<DashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    bool finished = false;
    // The callback writes to a local by reference, so the test waits for it before going on. Its
    // argument is ignored; the outcome is read from the record.
    model->recoverAndCopy(model->recentItems().front(), [&](bool) { finished = true; });
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    const std::optional<std::string> message = testing::readRecord(session).errorMessage;
    ASSERT_TRUE(message);
    // The line is built around the very message stored with the session, so the window and the
    // record must agree.
    EXPECT_EQ(dashboard->inlineStatus().text,
              L10n::string("status.recovery_failed", InterfaceLanguage::english, {*message}));
}

// The desktop's settings command, Ctrl+comma, from any window of the
// application brings the dashboard forward: it holds the settings.
TEST_F(ApplicationWiringTest, TheSettingsCommandOpensTheDashboard) {
    LaunchAtLoginController login(std::make_shared<testing::ScriptedLoginItemService>());
    DashboardWindowController window(*model, bridge, new ApplicationDashboardContent(*model, login));
    window.present();
    ASSERT_TRUE(testing::waitUntil([&] { return window.window().isVisible(); }));
    // Closing hides the window but keeps the object, so the command has something to bring back.
    window.window().close();
    QWidget other;
    other.resize(300, 200);
    // Qt matches shortcuts against the active window, so the other window must be active before
    // the key is sent.
    ASSERT_TRUE(testing::showActive(other));
    ASSERT_FALSE(window.window().isVisible());
    QTest::keyClick(&other, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(testing::waitUntil([&] { return window.window().isVisible(); }));
}

TEST_F(ApplicationWiringTest, ATrayPickDuringARecordingSwitchesTheRecordingsLanguage) {
    VelmoraMenuBarController tray(bridge);
    tray.start(*model);
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);

    // The menu is built again after the recording has begun, so that its entries belong to that
    // state.
    tray.rebuildMenu();
    // The second entry carries the languages as its submenu, and each action there holds its
    // identifier as data.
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
    // The pick shows in the last segment of the record, which is the language in force from then
    // on.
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
    // Counts the endings in place of ending the test's own process.
    delegate.terminate = [&] { ++terminations; };

    // Two requests arrive before any event is handled; together they must stop, shut down and
    // terminate once.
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
    // Lets anything the late request might have queued run first; without it the count could be
    // read too early.
    settle();
    EXPECT_EQ(environment.localSpeechModel->read(&testing::FakeLocalSpeechModel::shutdowns), 1);
}

} // namespace
} // namespace velmora
