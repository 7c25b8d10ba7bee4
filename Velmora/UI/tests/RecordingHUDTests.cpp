/*
 * Drives the recording HUD through real Qt widgets: a test sets the dictation phase and related
 * values on the model, then reads what the view or controller made of them. The view tests cover
 * content, texts, focus, the language menu and rendered pixels. The controller tests run under a
 * window manager and check the panel's place on the desktop, the terminal's focus and the delayed
 * hides. Layout and window changes arrive through the event loop, so most checks on them wait for
 * a condition first. Bridge callbacks count presses instead of ending a recording, so the model
 * changes phase only when a test says so.
 */
#include "Velmora/HUD/NonactivatingRecordingHUDPanel.h"
#include "Velmora/HUD/RecordingHUDController.h"
#include "Velmora/HUD/RecordingHUDInteractionRegistry.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/FirstMouseRecordingLanguageButton.h"
#include "Velmora/UI/LiveWaveformView.h"
#include "Velmora/UI/MeteredWaveformView.h"
#include "Velmora/UI/RecordingHUDView.h"

#include "AppShellTestSupport.h"
#include "ClippedTextCheck.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"

#include "platform/dispatch/ManualClock.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <thread>

namespace velmora {
namespace {

using testing::activeWindow;
using testing::processEventsFor;
using testing::waitUntil;

// Fixed to English whatever the model's interface language is, so comparisons with the view's
// titles hold only while the model is in English too.
std::string english(std::string_view key) {
    return L10n::string(key, InterfaceLanguage::english);
}

class RecordingHUDViewTest : public testing::AppShellTest {};

// A single view lives through the whole table, so every row after the first also checks that
// nothing of the row before it lingers.
TEST_F(RecordingHUDViewTest, ThePhaseChoosesTheContentTitleAndSymbol) {
    RecordingHUDView view(*model, bridge);
    // The first five fields go into the model, the last three are what the view must answer.
    struct Case {
        DictationPhase phase;
        bool lastCycleFailed;
        std::string latestTranscript;
        bool copied;
        std::string statusDetail;
        RecordingHUDView::Content content;
        std::string title;
        std::string symbol;
    };
    // Two groups of rows differ in one input. Recoverable, copied both times, names the copy only
    // if there is a transcript. Cancelled says "too short" only if the detail equals the retry
    // text exactly: the same text with a trailing space falls back to "not recorded". Recording
    // has an empty title, as the waveform takes its place.
    const std::vector<Case> cases{
        {DictationPhase::idle, true, "", false, "", RecordingHUDView::Content::result,
         english("status.recording_not_started"), "exclamationmark.triangle.fill"},
        {DictationPhase::idle, false, "", false, "", RecordingHUDView::Content::result, english("status.ready"),
         "checkmark"},
        {DictationPhase::arming, false, "", false, "", RecordingHUDView::Content::processing,
         english("status.microphone_preparing"), "mic.fill"},
        {DictationPhase::recording, false, "", false, "", RecordingHUDView::Content::recording, "", "mic.fill"},
        {DictationPhase::captured, false, "", false, "", RecordingHUDView::Content::processing,
         english("status.transcribing"), "waveform"},
        {DictationPhase::transcribing, false, "", false, "", RecordingHUDView::Content::processing,
         english("status.transcribing"), "waveform"},
        {DictationPhase::transcribed, false, "", false, "", RecordingHUDView::Content::processing,
         english("status.inserting"), "text.cursor"},
        {DictationPhase::inserting, false, "", false, "", RecordingHUDView::Content::processing,
         english("status.inserting"), "text.cursor"},
        {DictationPhase::recoverable, false, "Hello", true, "", RecordingHUDView::Content::result,
         english("status.copied_history_saved"), "tray.and.arrow.down.fill"},
        {DictationPhase::recoverable, false, "", true, "", RecordingHUDView::Content::result,
         english("status.history_saved"), "tray.and.arrow.down.fill"},
        {DictationPhase::cancelled, false, "", false, english("status.too_short_retry"),
         RecordingHUDView::Content::result, english("status.recording_too_short"), "xmark"},
        {DictationPhase::cancelled, false, "", false, english("status.too_short_retry") + " ",
         RecordingHUDView::Content::result, english("status.not_recorded"), "xmark"},
        {DictationPhase::cancelled, false, "", false, "", RecordingHUDView::Content::result,
         english("status.not_recorded"), "xmark"},
    };
    for (const Case& entry : cases) {
        // The phase goes in last, so the other four values already belong to this row when the
        // view takes up the new phase.
        model->setLastCycleFailed(entry.lastCycleFailed);
        model->setLatestTranscript(entry.latestTranscript);
        model->setLatestTranscriptWasCopied(entry.copied);
        model->setStatusDetail(entry.statusDetail);
        model->setPhase(entry.phase);
        // Phase number and detail do not tell all rows apart: the two idle rows share a label, as
        // do the two recoverable ones, so look at the expected values as well.
        const std::string label = std::to_string(static_cast<int>(entry.phase)) + " " + entry.statusDetail;
        EXPECT_EQ(view.content(), entry.content) << label;
        EXPECT_EQ(view.title(), entry.title) << label;
        EXPECT_EQ(view.symbol(), entry.symbol) << label;
    }
    // Delivered takes its title from the phase, not from the longer status detail that is set at
    // the same time.
    model->setStatusDetail(english("delivery.inserted_and_copied"));
    model->setPhase(DictationPhase::delivered);
    EXPECT_EQ(view.title(), english("phase.delivered"));
    EXPECT_EQ(view.symbol(), "checkmark");
}

TEST_F(RecordingHUDViewTest, TheBadgeNamesTheRecordingLanguage) {
    RecordingHUDView view(*model, bridge);
    // Checked before any identifier is assigned, so this is the badge for the fixture's starting
    // language.
    EXPECT_EQ(view.languageBadge(), "AUTO");
    // The badge is the first non-empty part between hyphens, in capitals: "pt-BR" gives "PT", and
    // "-fr-CA" skips the empty part before its first hyphen and gives "FR". With no such part, as
    // in "--" or "", a dash stands in.
    const struct {
        std::string identifier;
        std::string badge;
    } identifiers[] = {{"pt-BR", "PT"}, {"de-AT", "DE"}, {"--", "\u2014"}, {"", "\u2014"}, {"-fr-CA", "FR"}};
    for (const auto& entry : identifiers) {
        // No events run between this assignment and the check, so the badge must follow the new
        // identifier at once.
        activeRecordingLanguage = entry.identifier;
        EXPECT_EQ(view.languageBadge(), entry.badge) << entry.identifier;
    }
    // The overload that takes a language must not let the spaces around " pt " reach the badge,
    // and with an empty second argument it falls back to the identifier, so "es-419" gives "ES".
    EXPECT_EQ(RecordingHUDView::languageBadge(testing::testLanguage("pt-BR", " pt ", "Portuguese", true)), "PT");
    EXPECT_EQ(RecordingHUDView::languageBadge(testing::testLanguage("es-419", "", "Spanish", true)), "ES");
}

TEST_F(RecordingHUDViewTest, RecordingContentGivesTheWaveformTheWidthBetweenMicrophoneAndLanguageButton) {
    RecordingHUDView view(*model, bridge);
    model->setPhase(DictationPhase::recording);
    view.show();
    // The waveform gets its final width only when the layout has run, so the width is waited for.
    // The message prints -1 if there is no waveform at all.
    ASSERT_TRUE(waitUntil([&] { return view.waveform() && view.waveform()->width() == 270; }))
        << (view.waveform() ? view.waveform()->width() : -1);
    EXPECT_EQ(view.waveform()->waveform().height(), 44);
    EXPECT_EQ(view.languageButton()->size(), QSize(82, 32));
    EXPECT_EQ(view.languageButton()->text(), QStringLiteral("AUTO \u2304"));
    QMenu* menu = view.languageCoordinator()->menu.get();
    // A new status line while recording keeps the waveform and the menu.
    LiveWaveformView* waveform = &view.waveform()->waveform();
    model->setStatusDetail("Listening");
    // Addresses are compared, not contents: a rebuilt waveform would lose the bars it has drawn,
    // and a rebuilt menu would go from under an open one.
    EXPECT_EQ(&view.waveform()->waveform(), waveform);
    EXPECT_EQ(view.languageCoordinator()->menu.get(), menu);

    // The level is read back through the pointer taken before the status change and with no event
    // loop turn in between, so it must reach that same waveform directly.
    model->audioLevelMeter().setLevel(0.5f);
    EXPECT_FLOAT_EQ(waveform->level(), 0.5f);
}

// Where no shortcut can end the recording (no shortcut service on the
// desktop, a key another program took), the panel offers the button that
// does; a held shortcut or a toggle shortcut that works needs none.
TEST_F(RecordingHUDViewTest, WhereNoShortcutCanEndTheRecordingThePanelOffersTheStopButton) {
    int toggles = 0;
    // The callback counts and leaves the phase alone, so the button is still there after the
    // click.
    bridge.toggleDictation = [&](AppModel&) { ++toggles; };
    RecordingHUDView view(*model, bridge);
    model->setPhase(DictationPhase::recording);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.waveform() && view.waveform()->width() == 270; }));
    // While a shortcut works the button exists but is hidden, and the waveform has the full 270
    // points.
    ASSERT_NE(view.stopButton(), nullptr);
    EXPECT_FALSE(view.stopButton()->isVisible());

    model->setToggleHotKeyIsAvailable(false);
    ASSERT_TRUE(waitUntil([&] { return view.stopButton() && view.stopButton()->isVisible(); }));
    EXPECT_EQ(view.stopButton()->text().toStdString(), english("status.stop_dictation"));
    // The panel's own width: the waveform gives up the room.
    EXPECT_TRUE(waitUntil([&] { return view.waveform()->width() < 270; }));
    // QRect::right() is the last column inside the button, so it may at most touch the start of
    // the right padding.
    EXPECT_LE(view.stopButton()->geometry().right(), view.width() - RecordingHUDView::Constants::horizontalPadding);
    QTest::mouseClick(view.stopButton(), Qt::LeftButton);
    EXPECT_EQ(toggles, 1);

    // A panel that shows after the recording started shows it too.
    model->setPhase(DictationPhase::captured);
    // Leaving the recording phase takes the button away at once, without an event loop turn.
    // Coming back makes one again, so a pointer from before must not be kept across a phase
    // change.
    EXPECT_EQ(view.stopButton(), nullptr);
    model->setPhase(DictationPhase::recording);
    ASSERT_NE(view.stopButton(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return view.stopButton()->isVisible(); }));
    // The enabled flag goes off and on while the shortcut is still unavailable. What is checked is
    // the end state, enabled and available, in which the button has to hide.
    model->setToggleHotKeyIsEnabled(false);
    model->setToggleHotKeyIsEnabled(true);
    model->setToggleHotKeyIsAvailable(true);
    EXPECT_TRUE(waitUntil([&] { return !view.stopButton()->isVisible(); }));

    // The longest names of the button stay whole inside the capsule, and the
    // level still shows beside them.
    model->setToggleHotKeyIsAvailable(false);
    // The full height of the view, but narrowed by the padding on both sides: the area in which
    // texts count as whole.
    const QRect capsule = view.rect().adjusted(RecordingHUDView::Constants::horizontalPadding, 0,
                                               -RecordingHUDView::Constants::horizontalPadding, 0);
    for (const InterfaceLanguage language : {InterfaceLanguage::bulgarian, InterfaceLanguage::greek,
                                             InterfaceLanguage::ukrainian, InterfaceLanguage::hungarian}) {
        SCOPED_TRACE(std::string(rawValue(language)));
        model->publishInterfaceLanguage(language);
        // Gives the new texts time to be laid out before their positions are measured.
        processEventsFor(50);
        // Looked up again for each language, so the check does not depend on the button surviving
        // a language change.
        ASSERT_NE(view.stopButton(), nullptr);
        EXPECT_EQ(view.stopButton()->text().toStdString(), L10n::string("status.stop_dictation", language));
        EXPECT_EQ(testing::clippedTexts(view, capsule), std::vector<std::string>{});
        // A long button name takes its room from the waveform, and this is the least that must
        // remain for it.
        EXPECT_GE(view.waveform()->width(), 60);
    }
    // Kept for a person to look at.
    const std::filesystem::path gallery = VELMORA_APP_UI_GALLERY_FOLDER;
    std::filesystem::create_directories(gallery);
    EXPECT_TRUE(
        testing::renderAlone(view).save(QString::fromStdString((gallery / "hud-recording-stop-button.png").string())));
}

// A desktop that gives the panel the keys (a Wayland compositor focuses
// every new window) gives them to its Stop button, which Space and Return
// press, as a keyboard user stops there. Here the panel's content is a
// window of its own that the X server makes active.
TEST_F(RecordingHUDViewTest, WhereThePanelGetsTheKeysItsStopButtonHasThem) {
    int toggles = 0;
    bridge.toggleDictation = [&](AppModel&) { ++toggles; };
    // Set before the view exists, so the Stop button belongs to the first content and is there
    // when the window becomes active.
    model->setToggleHotKeyIsAvailable(false);
    model->setPhase(DictationPhase::recording);
    RecordingHUDView view(*model, bridge);
    ASSERT_TRUE(testing::showActive(view));
    ASSERT_NE(view.stopButton(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return view.stopButton()->hasFocus(); }))
        << "the keys went to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    // Keys are sent through the X server rather than to the widget, so they arrive only if the
    // window really has the keyboard focus.
    const auto& display = testing::UiTestSession::shared().xvfb;
    // Return and the keypad's Enter are different keys to Qt, so both are tried.
    for (const char* key : {"space", "Return", "KP_Enter"}) {
        SCOPED_TRACE(key);
        // Counted from the state before this key, so a press that failed for one key does not
        // spoil the check of the next.
        const int before = toggles;
        display.sendKey(key, true);
        display.sendKey(key, false);
        EXPECT_TRUE(waitUntil([&] { return toggles == before + 1; })) << toggles - before << " presses";
    }
    // A panel that was showing before the button came (no shortcut lost
    // yet) gives it the keys as it comes.
    model->setToggleHotKeyIsAvailable(true);
    ASSERT_TRUE(waitUntil([&] { return !view.stopButton()->isVisible(); }));
    model->setToggleHotKeyIsAvailable(false);
    // Being visible is not enough: the focus must move to the button too, though the window was
    // already active when it came.
    EXPECT_TRUE(waitUntil([&] { return view.stopButton()->isVisible() && view.stopButton()->hasFocus(); }));
}

// The language menu runs its own loop inside the press on the button. The
// recording ends (the content is rebuilt) or the panel goes while it is
// open: the menu closes, the press returns into a button that still
// exists, and the old content goes after it.
TEST_F(RecordingHUDViewTest, TheLanguageMenuOutlivesNeitherItsContentNorItsPanel) {
    for (const bool panelGoes : {false, true}) {
        SCOPED_TRACE(panelGoes ? "the panel goes" : "the content is rebuilt");
        // The first round leaves the model in the captured phase, so the second needs this reset
        // to start from the same state.
        model->setPhase(DictationPhase::idle);
        // Held by pointer so that the timer below can destroy the view while the press on its
        // button is still running.
        auto view = std::make_unique<RecordingHUDView>(*model, bridge);
        model->setPhase(DictationPhase::recording);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->languageButton() && view->languageButton()->isVisible(); }));
        // A QPointer turns null when its object is destroyed, which lets the checks below ask
        // whether the button and the menu still exist without touching freed memory.
        QPointer<FirstMouseRecordingLanguageButton> button = view->languageButton();
        QPointer<QMenu> menu = view->languageCoordinator()->menu.get();
        bool changedWhileOpen = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The timer may fire before the menu is up. It keeps polling until then, and stops
            // before making the change so that the change happens once.
            if (!menu || !menu->isVisible()) return;
            poll.stop();
            changedWhileOpen = true;
            if (panelGoes) {
                // Destroys the view from inside the menu's loop, with the button's press handler
                // still on the call stack below.
                view.reset();
            } else {
                model->setPhase(DictationPhase::captured);
            }
            // Only a menu left open by the change is closed here.
            QTimer::singleShot(2000, [menu] {
                // The menu pointer is captured by value, because this can fire after the round and
                // its local variables are gone. If the menu has been destroyed by then, the
                // pointer is null and nothing happens.
                if (menu) menu->close();
            });
        });
        poll.start();
        // Does not return until the menu has closed, so everything the timer does happens within
        // this call.
        QTest::mousePress(button.data(), Qt::LeftButton);

        EXPECT_TRUE(changedWhileOpen);
        // The button must outlive the handler it is running, even when its view is gone: deleting
        // it at once would return into a destroyed object.
        EXPECT_TRUE(button) << "the button went inside its own press";
        EXPECT_TRUE(!menu || !menu->isVisible());
        // When the panel went, the view pointer is null and there is no content to ask for.
        if (!panelGoes) {
            EXPECT_EQ(view->content(), RecordingHUDView::Content::processing);
        }
        ASSERT_TRUE(waitUntil([&] {
            // Objects given to deleteLater() go when their DeferredDelete event is delivered,
            // which plain event processing outside a running loop may not do. Sending these events
            // here lets the button go.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !button;
        })) << "the old content stays";
    }
}

// Screenshots of the three looks, kept for a person to look at, with the
// colours and sizes that matter read back from them.
TEST_F(RecordingHUDViewTest, ScreenshotsOfRecordingTranscribingAndDelivered) {
    const std::filesystem::path gallery = VELMORA_APP_UI_GALLERY_FOLDER;
    std::filesystem::create_directories(gallery);
    RecordingHUDView view(*model, bridge);
    view.show();

    model->setPhase(DictationPhase::recording);
    model->audioLevelMeter().setLevel(0.5f);
    ASSERT_TRUE(waitUntil([&] { return view.waveform() && view.waveform()->width() == 270; }));
    // Ticks by hand instead of waiting for real time. The 96 ticks are more than the 60 bars
    // expected below, so the whole width can show the level just set.
    for (int tick = 0; tick < 96; ++tick) view.waveform()->waveform().tick();
    processEventsFor(50);
    QImage recording = testing::renderAlone(view);
    ASSERT_TRUE(recording.save(QString::fromStdString((gallery / "hud-recording.png").string())));
    // The dark capsule, clear outside its round ends.
    EXPECT_TRUE(testing::near(recording.pixelColor(230, 12), QColor(10, 10, 10, 209), 12))
        << recording.pixelColor(230, 12).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(recording.pixelColor(1, 1).alpha(), 0);
    // White bars along the middle line of the waveform (x 84 to 354).
    const QPoint waveformOrigin = view.waveform()->mapTo(&view, QPoint(0, 0));
    int bars = 0;
    bool inBar = false;
    // Counts the changes from dark to light, so a bar several pixels wide counts once. With 60
    // bars across 270 points, one starts every 4.5 points. The tolerance of one allows for a bar
    // cut at an edge.
    for (int x = waveformOrigin.x(); x < waveformOrigin.x() + 270; ++x) {
        const bool white = recording.pixelColor(x, 45).lightness() > 180;
        if (white && !inBar) ++bars;
        inBar = white;
    }
    EXPECT_NEAR(bars, 60, 1);
    // A bar of 22 points, centred on the middle line.
    const int barX = waveformOrigin.x() + 2;
    int barTop = -1;
    int barBottom = -1;
    // Scans the column from top to bottom and keeps the first and the last light row. Both rows
    // belong to the bar, hence the one added below: rows 34 to 55 make 55 - 34 + 1 = 22.
    for (int y = 0; y < 90; ++y) {
        if (recording.pixelColor(barX, y).lightness() > 180) {
            if (barTop < 0) barTop = y;
            barBottom = y;
        }
    }
    EXPECT_NEAR(barBottom - barTop + 1, 22, 1);
    // The microphone at the left is white.
    int whiteMicrophonePixels = 0;
    for (int y = 30; y < 60; ++y) {
        // Each comparison adds 0 or 1. Counting light pixels over the whole area, rather than
        // testing one, keeps the check independent of the symbol's exact outline.
        for (int x = 22; x < 50; ++x) whiteMicrophonePixels += recording.pixelColor(x, y).lightness() > 200;
    }
    EXPECT_GT(whiteMicrophonePixels, 40);

    model->setPhase(DictationPhase::transcribing);
    processEventsFor(50);
    QImage transcribing = testing::renderAlone(view);
    ASSERT_TRUE(transcribing.save(QString::fromStdString((gallery / "hud-transcribing.png").string())));
    // The accent circle's tint at its edge, over the dark capsule.
    const QColor circle = transcribing.pixelColor(22 + 4, 45);
    EXPECT_GT(circle.blue(), circle.red() + 30) << circle.name().toStdString();

    model->setStatusDetail(english("delivery.inserted_and_copied"));
    model->setPhase(DictationPhase::delivered);
    processEventsFor(50);
    QImage delivered = testing::renderAlone(view);
    ASSERT_TRUE(delivered.save(QString::fromStdString((gallery / "hud-delivered.png").string())));
    // The centre of the 40 by 40 area scanned below. Its colour appears in the failure message but
    // decides nothing.
    const QColor check = delivered.pixelColor(22 + 20, 45);
    int greenPixels = 0;
    for (int y = 25; y < 65; ++y) {
        for (int x = 22; x < 62; ++x) {
            const QColor pixel = delivered.pixelColor(x, y);
            // Green must be strong while red and blue stay low, so white or grey pixels of the
            // symbol are not counted.
            greenPixels += pixel.green() > 150 && pixel.red() < 120 && pixel.blue() < 140;
        }
    }
    EXPECT_GT(greenPixels, 20) << check.name().toStdString();
}

// Russian, with some of the longest texts of the panel: every look keeps its
// texts whole and inside the capsule's padding, the language button too.
TEST_F(RecordingHUDViewTest, RussianTextsStayWholeInsideTheCapsule) {
    const std::filesystem::path gallery = VELMORA_APP_UI_GALLERY_FOLDER;
    std::filesystem::create_directories(gallery);
    model->publishInterfaceLanguage(InterfaceLanguage::russian);
    // The details must be in the interface's language: as the phase table shows, the "too short"
    // title depends on the detail matching the localized text exactly.
    const auto russian = [](std::string_view key) { return L10n::string(key, InterfaceLanguage::russian); };
    RecordingHUDView view(*model, bridge);
    view.show();
    const struct {
        DictationPhase phase;
        bool lastCycleFailed;
        std::string statusDetail;
        const char* file;
    } looks[] = {
        {DictationPhase::recording, false, "", "hud-recording-ru.png"},
        {DictationPhase::arming, false, "", "hud-preparing-ru.png"},
        {DictationPhase::transcribing, false, "", "hud-transcribing-ru.png"},
        {DictationPhase::inserting, false, "", "hud-inserting-ru.png"},
        {DictationPhase::delivered, false, russian("delivery.inserted_and_copied"), "hud-delivered-ru.png"},
        {DictationPhase::recoverable, false, "", "hud-saved-ru.png"},
        {DictationPhase::cancelled, false, russian("status.too_short_retry"), "hud-too-short-ru.png"},
        {DictationPhase::idle, true, "", "hud-not-started-ru.png"},
    };
    const QRect capsule =
        QRect(QPoint(0, 0), QSize(RecordingHUDView::Constants::width, RecordingHUDView::Constants::height))
            .adjusted(RecordingHUDView::Constants::horizontalPadding, 0,
                      -RecordingHUDView::Constants::horizontalPadding, 0);
    for (const auto& look : looks) {
        model->setLastCycleFailed(look.lastCycleFailed);
        // Set for every look, though it is the recoverable one whose title depends on it: with a
        // transcript and a copy it names both the copy and the history.
        model->setLatestTranscript("Привет");
        model->setLatestTranscriptWasCopied(true);
        model->setStatusDetail(look.statusDetail);
        model->setPhase(look.phase);
        processEventsFor(50);
        // Long texts must not make the panel grow. The capsule above is built from the same
        // constants, so with another size the check for clipped texts would measure the wrong
        // area.
        ASSERT_EQ(view.size(), QSize(RecordingHUDView::Constants::width, RecordingHUDView::Constants::height));
        QImage shot = testing::renderAlone(view);
        ASSERT_TRUE(shot.save(QString::fromStdString((gallery / look.file).string()))) << look.file;
        // The recording look has no title, so its language button is checked instead, mapped into
        // the view's coordinates because it may sit inside other widgets.
        if (look.phase == DictationPhase::recording) {
            ASSERT_NE(view.languageButton(), nullptr);
            const QWidget& button = *view.languageButton();
            EXPECT_TRUE(capsule.contains(QRect(button.mapTo(&view, QPoint(0, 0)), button.size())));
        } else {
            EXPECT_FALSE(view.title().empty()) << look.file;
        }
        // Reports every clipped text and goes on, so one run shows the faults of all the looks.
        for (const std::string& fault : testing::clippedTexts(view, capsule))
            ADD_FAILURE() << look.file << ": " << fault;
    }
}

// Nothing here waits for a fixed stretch of real time: delays run on a
// hand-turned clock, and what the desktop does is waited for with a limit
// generous enough for a machine that is busy with other work.
class RecordingHUDControllerTest : public testing::AppShellTest {
protected:
    // The base class prepares its part first, and the window manager starts after it.
    void SetUp() override {
        AppShellTest::SetUp();
        windowManager = std::make_unique<testing::WindowManager>();
    }
    void TearDown() override { windowManager.reset(); }

    // The limit is reached only when the condition stays false; a condition that becomes true ends
    // the wait early.
    static bool eventually(const std::function<bool()>& condition) {
        return waitUntil(condition, std::chrono::seconds(60));
    }

    std::unique_ptr<testing::WindowManager> windowManager;
    // Shared with the controller, so advancing it here is what lets the controller's delays run
    // out. Each test gets its own clock.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
};

TEST_F(RecordingHUDControllerTest, ShowingLeavesTheFocusedTerminalActiveAndTheLanguageMenuOpensOverIt) {
    // A separate program holds the focus, so the test can tell whether the panel took it away from
    // another application.
    testing::StartedProgram terminal({"xterm", "-geometry", "60x10+20+20", "-title", "dictation-target"});
    std::string terminalWindow;
    ASSERT_TRUE(eventually([&] {
        // The window appears some time after the program starts, so the search repeats until it
        // finds one. Activation is also asked for again in every round, until the window really is
        // the active one.
        terminalWindow = testing::commandOutput("xdotool search --name '^dictation-target$' 2>/dev/null").value_or("");
        if (terminalWindow.empty()) return false;
        testing::commandOutput("xdotool windowactivate " + terminalWindow + " 2>/dev/null");
        return activeWindow() == terminalWindow;
    }));

    model->setPhase(DictationPhase::recording);
    RecordingHUDController controller(*model, bridge, clock);
    controller.show();
    ASSERT_TRUE(eventually([&] { return controller.panel().isVisible(); }));
    // Given in screen coordinates, so it fits the test display alone. As the frame geometry is
    // compared, a title bar or border from the window manager would fail this too.
    const QRect expected(410, 668, 460, 90);
    EXPECT_TRUE(eventually([&] { return controller.panel().frameGeometry() == expected; }))
        << "the panel sits at " << controller.panel().frameGeometry().x() << ","
        << controller.panel().frameGeometry().y();
    EXPECT_EQ(activeWindow(), terminalWindow);
    // While shown, the panel's native window number is in the shared registry; hiding it takes the
    // number out again, as the end of this test checks.
    EXPECT_EQ(RecordingHUDInteractionRegistry::shared().windowNumber(),
              static_cast<int64_t>(controller.panel().winId()));

    FirstMouseRecordingLanguageButton* button = controller.view().languageButton();
    ASSERT_NE(button, nullptr);
    const QPoint centre = button->mapToGlobal(button->rect().center());
    bool menuOpened = false;
    std::string activeWhileOpen;
    // The menu runs its own loop inside the press; a timer that fires in
    // that loop looks at it while it is open and then closes it.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) return;
        // Compared with the coordinator's own menu, so some other popup would not pass for it.
        menuOpened = popup == controller.view().languageCoordinator()->menu.get();
        activeWhileOpen = activeWindow();
        // Stopped before the popup closes. The wait below takes a stopped timer as the sign that
        // the menu was seen, since "no popup" alone is also true before the menu opens.
        watch.stop();
        popup->close();
    });
    watch.start();
    testing::UiTestSession::shared().xvfb.movePointer(centre.x(), centre.y());
    // The click goes where the X server puts it: until the window manager
    // has mapped the panel in its frame, that is the desktop behind it. The
    // button hears the pointer enter only once the panel is really there.
    ASSERT_TRUE(eventually([&] { return button->underMouse(); }));
    testing::UiTestSession::shared().xvfb.click(1);
    EXPECT_TRUE(eventually([&] { return !watch.isActive() && QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(menuOpened);
    EXPECT_EQ(activeWhileOpen, terminalWindow);
    EXPECT_EQ(activeWindow(), terminalWindow);

    controller.hideImmediately();
    EXPECT_FALSE(controller.panel().isVisible());
    EXPECT_EQ(RecordingHUDInteractionRegistry::shared().windowNumber(), std::nullopt);
}

// On X11 the panel takes no focus: a press on its Stop button ends the
// recording and leaves the focus where the text will go.
TEST_F(RecordingHUDControllerTest, TheStopButtonLeavesTheFocusedTerminalActiveAtItsPress) {
    testing::StartedProgram terminal({"xterm", "-geometry", "60x10+20+20", "-title", "dictation-target"});
    std::string terminalWindow;
    ASSERT_TRUE(eventually([&] {
        // An empty result means the terminal has no window yet, and the next round searches again.
        terminalWindow = testing::commandOutput("xdotool search --name '^dictation-target$' 2>/dev/null").value_or("");
        if (terminalWindow.empty()) return false;
        testing::commandOutput("xdotool windowactivate " + terminalWindow + " 2>/dev/null");
        return activeWindow() == terminalWindow;
    }));
    int toggles = 0;
    bridge.toggleDictation = [&](AppModel&) { ++toggles; };
    model->setToggleHotKeyIsAvailable(false);
    model->setPhase(DictationPhase::recording);
    RecordingHUDController controller(*model, bridge, clock);
    controller.show();
    ASSERT_TRUE(eventually([&] { return controller.panel().isVisible(); }));
    // This pointer stays usable to the end because the phase does not change: the callback above
    // only counts.
    QPushButton* stop = controller.view().stopButton();
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(eventually([&] { return stop->isVisible(); }));
    EXPECT_EQ(activeWindow(), terminalWindow);
    const QPoint centre = stop->mapToGlobal(stop->rect().center());
    testing::UiTestSession::shared().xvfb.movePointer(centre.x(), centre.y());
    // As with the language button, the pointer entering proves that the panel is in place, so the
    // click cannot land on what lies behind it.
    ASSERT_TRUE(eventually([&] { return stop->underMouse(); }));
    testing::UiTestSession::shared().xvfb.click(1);
    EXPECT_TRUE(eventually([&] { return toggles == 1; }));
    EXPECT_EQ(activeWindow(), terminalWindow);
    controller.hideImmediately();
}

TEST_F(RecordingHUDControllerTest, DelayedHidesGiveWayToALaterShowAndOnlyTheLastDelayCounts) {
    RecordingHUDController controller(*model, bridge, clock);
    controller.show();
    controller.hide(0.8);
    // The clock may move only once the delay is waiting on it. Advanced earlier, the delay would
    // be reckoned from the later time and the steps below would no longer fit.
    ASSERT_TRUE(clock->waitForWaiter(clock->uptime() + 0.8));
    controller.show();
    EXPECT_FALSE(controller.hideIsPending());
    // Goes past the 0.8 s deadline of the hide that the second show cancelled.
    clock->advance(1.0);
    processEventsFor(50);
    EXPECT_TRUE(controller.panel().isVisible()) << "the earlier delay does nothing";

    // Taken before either hide, so that the deadline of the second one is exactly this plus 0.6.
    const double start = clock->uptime();
    controller.hide(0.2);
    controller.hide(0.6);
    ASSERT_TRUE(clock->waitForWaiter(start + 0.6));
    // 0.35 s lies beyond the replaced 0.2 s delay and short of the 0.6 s one. The next step of 0.3
    // s brings the total to 0.65 s and passes it.
    clock->advance(0.35);
    processEventsFor(50);
    EXPECT_TRUE(controller.panel().isVisible()) << "0.35 s into a 0.6 s delay, after a 0.2 s one was replaced";
    EXPECT_TRUE(controller.hideIsPending());
    clock->advance(0.3);
    EXPECT_TRUE(eventually([&] { return !controller.panel().isVisible(); }));
    EXPECT_FALSE(controller.hideIsPending());

    controller.show();
    // A negative delay hides within the call, with no clock step or event processing.
    controller.hide(-1);
    EXPECT_FALSE(controller.panel().isVisible());
    controller.show();
    // NaN compares false with every number, so a plain "not greater than zero" test in the form
    // delay <= 0 would miss it. It must hide at once like a negative delay.
    controller.hide(std::nan(""));
    EXPECT_FALSE(controller.panel().isVisible());
    EXPECT_FALSE(controller.hideIsPending());
}

TEST_F(RecordingHUDControllerTest, HidingWithdrawsOnlyThePanelsOwnWindowNumber) {
    RecordingHUDController controller(*model, bridge);
    controller.show();
    // Stands for another window that registered after this panel was shown. Hiding must compare
    // the number with its own and leave a foreign one in place.
    RecordingHUDInteractionRegistry::shared().setWindowNumber(987654);
    controller.hideImmediately();
    EXPECT_EQ(RecordingHUDInteractionRegistry::shared().windowNumber(), 987654);
    // The registry is shared by the whole process, so the made-up number is taken out before other
    // tests read it.
    RecordingHUDInteractionRegistry::shared().setWindowNumber(std::nullopt);
}

} // namespace
} // namespace velmora
