/*
 * Tests the tray's menu, tooltip, glyph and language submenu against the model and bridge that the
 * fixture provides. Most tests start a controller on the model, change the model, rebuild the menu
 * and read its actions back by position, so the order of the rows is part of what is checked.
 * Triggered actions are judged by what arrives at the other end: the fixture's lists of language
 * requests, a posted notification or the dashboard callback.
 */
#include "Velmora/System/VelmoraUpdaterController.h"
#include "Velmora/UI/AppAppearancePreferencePolicy.h"
#include "Velmora/UI/VelmoraMenuBarController.h"
#include "Velmora/UI/VelmoraMenuBarGlyphView.h"
#include "platform/foundation/NotificationCenter.h"

#include "AppShellTestSupport.h"
#include "UiTestSession.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <filesystem>

namespace velmora {
namespace {

// Both menu helpers rebuild before they read, so a test sees the model as it is at the time of the
// call. Actions or submenus fetched earlier should be fetched again after a rebuild, as the
// language test does.
class VelmoraMenuBarTest : public testing::AppShellTest {
protected:
    std::string english(std::string_view key) { return L10n::string(key, InterfaceLanguage::english); }

    struct Row {
        std::string title;
        bool enabled;
    };
    // A separator has no text of its own to compare, so it is listed as "---" and its place among
    // the rows can be checked like that of a title.
    std::vector<Row> rows(VelmoraMenuBarController& controller) {
        controller.rebuildMenu();
        std::vector<Row> result;
        for (QAction* action : controller.menu().actions()) {
            result.push_back({action->isSeparator() ? "---" : action->text().toStdString(), action->isEnabled()});
        }
        return result;
    }
    // Relies on the language row being the second one, right after the primary action.
    // QAction::menu() is null for a row without a submenu.
    QMenu* languageSubmenu(VelmoraMenuBarController& controller) {
        controller.rebuildMenu();
        return controller.menu().actions().at(1)->menu();
    }
};

TEST_F(VelmoraMenuBarTest, GlyphBarsForFourteenBySixteen) {
    // Five bars of width 2 with gaps of 1 fill the width: 5 * 2 + 4 * 1 = 14. Each is centred in
    // the height of 16, for example 4 + 8 + 4 for the outer bars and 2 + 12 + 2 for the next ones.
    const std::vector<QRect> expected{{0, 4, 2, 8}, {3, 2, 2, 12}, {6, 0, 2, 16}, {9, 2, 2, 12}, {12, 4, 2, 8}};
    EXPECT_EQ(VelmoraMenuBarGlyphView::barRects(14, 16), expected);
    // A size without width or height yields no bars at all, not bars of zero size.
    EXPECT_TRUE(VelmoraMenuBarGlyphView::barRects(0, 16).empty());
    EXPECT_TRUE(VelmoraMenuBarGlyphView::barRects(14, 0).empty());

    const std::filesystem::path gallery = VELMORA_APP_UI_GALLERY_FOLDER;
    std::filesystem::create_directories(gallery);
    // The enlarged picture is only for looking at; the pixel checks below read the glyph at its
    // true size.
    const QImage glyph = VelmoraMenuBarGlyphView::render(QSize(14, 16), Qt::black).toImage();
    ASSERT_TRUE(glyph.scaled(140, 160).save(QString::fromStdString((gallery / "tray-glyph.png").string())));
    // The middle bar runs the full height, the outer ones stop short of it.
    EXPECT_GT(glyph.pixelColor(7, 0).alpha(), 100);
    // The first bar covers x 0 to 1 and y 4 to 11, so (1, 1) lies above it and (1, 8) inside it.
    EXPECT_EQ(glyph.pixelColor(1, 1).alpha(), 0);
    EXPECT_GT(glyph.pixelColor(1, 8).alpha(), 200);
}

// The glyph is drawn in the palette's button-text colour: a switch between
// light and dark while the tray shows it draws it again in the new one,
// though nothing the tray reports has changed.
TEST_F(VelmoraMenuBarTest, TheGlyphFollowsASwitchBetweenLightAndDark) {
    // The preference holds for the whole process, so the destructor gives it back on any way out
    // of the test. Being declared before the controller, this object is destroyed after it.
    struct DesktopAppearance {
        ~DesktopAppearance() { AppAppearancePreferencePolicy::apply(AppAppearance::system, *qApp); }
    } const desktopAppearance;
    // Light is set before the start so that the first turn of the loop, to dark, is a real switch;
    // the second turn checks the way back.
    AppAppearancePreferencePolicy::apply(AppAppearance::light, *qApp);
    VelmoraMenuBarController controller(bridge);
    controller.start(*model);
    for (const AppAppearance appearance : {AppAppearance::dark, AppAppearance::light}) {
        AppAppearancePreferencePolicy::apply(appearance, *qApp);
        // Gives queued change events their turn before the icon is read.
        QApplication::processEvents();
        const QColor expected = QApplication::palette().color(QPalette::ButtonText);
        const QColor glyph = testing::iconTint(controller.statusItem().icon().pixmap(22, 22));
        EXPECT_TRUE(testing::near(glyph, expected)) << static_cast<int>(appearance) << ": " << glyph.name().toStdString()
                                           << " for " << expected.name().toStdString();
    }
}

TEST_F(VelmoraMenuBarTest, TooltipNamesTheProductAndTheStatus) {
    VelmoraMenuBarController controller(bridge);
    EXPECT_EQ(controller.toolTip(), QStringLiteral("Velmora"));
    // Until start hands over a model there is no status to name and no row to show.
    EXPECT_TRUE(controller.menu().actions().isEmpty());
    controller.start(*model);
    EXPECT_EQ(controller.toolTip().toStdString(), "Velmora \u2014 " + model->statusPresentationTitle());
    EXPECT_EQ(controller.statusItem().toolTip(), controller.toolTip());
}

TEST_F(VelmoraMenuBarTest, EightRowsWithTheirEnableRules) {
    VelmoraMenuBarController controller(bridge);
    controller.start(*model);
    // The language changes after the start, so the row's title shows that a rebuild reads the
    // model again.
    model->setLanguageIdentifier("pt-BR");
    auto idle = rows(controller);
    ASSERT_EQ(idle.size(), 8u);
    EXPECT_EQ(idle[0].title, model->primaryActionTitle());
    // The expected state is asked of the model, so this pins the link between row and model and
    // not the model's own rule.
    EXPECT_EQ(idle[0].enabled, !model->primaryActionIsDisabled());
    EXPECT_EQ(idle[1].title, "Portuguese (Brazil)");
    EXPECT_TRUE(idle[1].enabled);
    EXPECT_EQ(idle[2].title, "---");
    EXPECT_EQ(idle[3].title, english("menu.open"));
    EXPECT_EQ(idle[4].title, english("setup.open"));
    EXPECT_EQ(idle[5].title, english("menu.check_updates"));
    EXPECT_EQ(idle[6].title, "---");
    EXPECT_EQ(idle[7].title, english("menu.quit"));
    for (const int row : {3, 4, 5, 7}) EXPECT_TRUE(idle[row].enabled) << row;

    // Each case sets all three inputs, so nothing carries over from the one before. The language
    // row is open while recording and after delivery, and shut while arming, transcribing or
    // inserting. Recovery or draining shuts it even in the idle phase.
    const struct {
        DictationPhase phase;
        bool recovery;
        bool draining;
        bool languageEnabled;
    } states[] = {{DictationPhase::recording, false, false, true},     {DictationPhase::arming, false, false, false},
                  {DictationPhase::transcribing, false, false, false}, {DictationPhase::inserting, false, false, false},
                  {DictationPhase::delivered, false, false, true},     {DictationPhase::idle, true, false, false},
                  {DictationPhase::idle, false, true, false}};
    for (const auto& state : states) {
        model->setPhase(state.phase);
        model->setIsRecoveryProcessing(state.recovery);
        model->setIsAudioDraining(state.draining);
        const auto current = rows(controller);
        EXPECT_EQ(current[1].enabled, state.languageEnabled) << static_cast<int>(state.phase);
        EXPECT_EQ(current[0].enabled, !model->primaryActionIsDisabled()) << static_cast<int>(state.phase);
    }

    model->setPhase(DictationPhase::idle);
    model->setIsRecoveryProcessing(false);
    model->setIsAudioDraining(false);
    // A stored choice the catalog no longer lists; a pick of it is refused.
    model->publishLanguageIdentifier("xx-unknown");
    // With no catalog entry to take a name from, the row falls back to its general label.
    EXPECT_EQ(rows(controller)[1].title, english("dashboard.language"));
}

// The tray's check closes its menu at once, so the outcome is shown where
// the check started it: the dashboard comes forward with its update line.
TEST_F(VelmoraMenuBarTest, CheckingForUpdatesAsksTheUpdaterAndBringsTheDashboard) {
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    int requests = 0;
    const auto observer = center.addObserver(std::string(velmoraCheckForUpdatesRequested), [&] { ++requests; });
    VelmoraMenuBarController controller(bridge);
    int dashboards = 0;
    controller.onOpenDashboard = [&] {
        EXPECT_EQ(requests, 1) << "the check is asked for first";
        ++dashboards;
    };
    controller.start(*model);
    controller.rebuildMenu();
    // The row is found by its title here, not by position; a missing one leaves the pointer null
    // and ends the test before the trigger.
    QAction* check = nullptr;
    for (QAction* action : controller.menu().actions()) {
        if (action->text().toStdString() == english("menu.check_updates")) check = action;
    }
    ASSERT_NE(check, nullptr);
    check->trigger();
    center.removeObserver(observer);
    // No event loop runs between the trigger and these checks, so the request and the callback
    // both have to happen inside trigger(), once each.
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(dashboards, 1);
}

TEST_F(VelmoraMenuBarTest, LanguageSubmenuOffersUsableLanguagesAndAPickFollowsThePhase) {
    VelmoraMenuBarController controller(bridge);
    controller.start(*model);
    model->setLanguageIdentifier("en-US");
    QMenu* submenu = languageSubmenu(controller);
    std::vector<std::string> listed;
    std::string checked;
    // The identifier travels in the action's data; its text is only for display.
    for (QAction* action : submenu->actions()) {
        listed.push_back(action->data().toString().toStdString());
        if (action->isChecked()) checked = action->data().toString().toStdString();
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"velmora-auto", "en-US", "pt-BR"}));
    EXPECT_EQ(checked, "en-US");

    // Outside a recording a pick goes to the dictation language and leaves the recording's list
    // empty.
    submenu->actions().at(2)->trigger();
    EXPECT_EQ(dictationLanguageRequests, std::vector<std::string>{"pt-BR"});
    EXPECT_TRUE(recordingLanguageRequests.empty());

    // While recording the menu follows and changes the recording's language.
    model->setPhase(DictationPhase::recording);
    activeRecordingLanguage = "pt-BR";
    EXPECT_EQ(rows(controller)[1].title, "Portuguese (Brazil)");
    // The submenu is fetched again so that its check marks are those of the recording.
    submenu = languageSubmenu(controller);
    for (QAction* action : submenu->actions()) {
        EXPECT_EQ(action->isChecked(), action->data().toString() == "pt-BR");
    }
    submenu->actions().at(0)->trigger();
    EXPECT_EQ(recordingLanguageRequests, std::vector<std::string>{"velmora-auto"});
    // The count still stands at the one pick made while idle, so a pick during a recording does
    // not also ask for a new dictation language.
    EXPECT_EQ(dictationLanguageRequests.size(), 1u);
}

} // namespace
} // namespace velmora
