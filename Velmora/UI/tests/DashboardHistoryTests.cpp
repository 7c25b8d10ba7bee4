/*
 * Drives the history part of the dashboard from its pure presentation rules up to the whole view.
 * Metadata built by the helpers goes through HistoryRowPresentation into a HistoryItemRow, rows
 * are then managed by a HistoryListView fed from a vector, and at last a DashboardView reads the
 * model and passes presses on to it. Fakes for the clock and the recording assessor count their
 * calls, so the cases can tell a row that was updated in place from one that was presented or
 * judged again. Contrast and appearance belong to the process, so the fixtures that change them
 * put them back in their destructors. A list reads its items by reference and notices a change in
 * them only when itemsChanged is called.
 */
#include "DashboardTestSupport.h"

#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/AppAppearancePreferencePolicy.h"
#include "Velmora/UI/CountBadge.h"
#include "Velmora/UI/CustomWordsBoostSettings.h"
#include "Velmora/UI/DashboardDictationSettings.h"
#include "Velmora/UI/DashboardHistorySection.h"
#include "Velmora/UI/DashboardVocabularySettings.h"
#include "Velmora/UI/HistoryEmptyState.h"
#include "Velmora/UI/HistoryItemRow.h"
#include "Velmora/UI/HistoryListView.h"
#include "Velmora/UI/HistoryRowPresentation.h"
#include "Velmora/UI/HistoryShownText.h"
#include "Velmora/UI/HotKeyBindingRow.h"
#include "Velmora/UI/LaunchAtLoginPrompt.h"
#include "Velmora/UI/LaunchAtLoginSettingsRow.h"
#include "Velmora/UI/LocalSpeechSetupCard.h"
#include "Velmora/UI/MenuBarExtraSettingsRow.h"
#include "Velmora/UI/PermissionBanner.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraChevron.h"
#include "Velmora/UI/VelmoraColorSchemeContrast.h"
#include "Velmora/UI/VelmoraMotion.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "platform/input/testing/PortalTestDesktop.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/unicode/UnicodeText.h"

#include <QMessageBox>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace velmora::testing {
namespace {

using Status = HistoryRowPresentation::Status;
using RowTone = HistoryRowPresentation::Tone;
using platform::foundation::Date;

// Looks the text up with English given outright, so an expectation does not depend on the language
// a model or a row happens to be in.
std::string en(std::string_view key) {
    return L10n::string(key, InterfaceLanguage::english);
}

// Each call draws a new random id, so two sessions made here are never the same to a list that
// tells rows apart by session. Only the diagnostic code is set for the delivery; a case that needs
// a description adds it afterwards.
SessionMetadata transcribed(DictationPhase phase, std::optional<std::string> code = std::nullopt) {
    SessionMetadata metadata;
    metadata.id = platform::foundation::Uuid::random();
    metadata.phase = phase;
    metadata.finalTranscript = "Meet me at noon.";
    metadata.deliveryDiagnosticCode = std::move(code);
    return metadata;
}

class HistoryPresentationTest : public DashboardTest {};

// The rules of a row as a table: a usable transcript decides first and the recording counts only
// without one. "Delivered into the field" has a transcribable recording, yet it offers copying and
// not transcribing.
TEST_F(HistoryPresentationTest, StatusToneSymbolAndActionsFollowTranscriptPhaseAndDelivery) {
    struct Case {
        const char* name;
        SessionMetadata metadata;
        bool transcribable;
        Status status;
        RowTone tone;
        const char* symbol;
        bool canCopy;
        bool canTranscribe;
    };
    // The final transcript is blank space, not absent: a text of nothing but spaces and line
    // breaks has to count as no transcript, or the last two cases would offer to copy it.
    SessionMetadata empty;
    empty.phase = DictationPhase::recoverable;
    empty.finalTranscript = " \n ";
    // The table holds copies of the metadata, so giving the empty session a raw transcript further
    // down changes none of these cases.
    const std::vector<Case> cases{
        {"delivered, paste unverified", transcribed(DictationPhase::delivered, "paste-unverified"), false,
         Status::copied, RowTone::success, "checkmark", true, false},
        {"delivered into the field", transcribed(DictationPhase::delivered), true, Status::inserted, RowTone::success,
         "checkmark", true, false},
        {"recoverable, copied", transcribed(DictationPhase::recoverable, "paste-unverified"), false, Status::copied,
         RowTone::neutral, "text.quote", true, false},
        {"recoverable, secured", transcribed(DictationPhase::recoverable), true, Status::secured, RowTone::neutral,
         "text.quote", true, false},
        {"only the recording", empty, true, Status::recordingAvailable, RowTone::warning, "waveform", false, true},
        {"nothing usable", empty, false, Status::unavailable, RowTone::neutral, "xmark", false, false},
    };
    // The name of the case goes with each expectation, since a failure inside the loop would
    // otherwise not tell which session it was about.
    for (const Case& testCase : cases) {
        const HistoryRowPresentation presentation =
            HistoryRowPresentation::make(testCase.metadata, testCase.transcribable, "now", InterfaceLanguage::english);
        EXPECT_EQ(presentation.status, testCase.status) << testCase.name;
        EXPECT_EQ(presentation.tone, testCase.tone) << testCase.name;
        EXPECT_EQ(presentation.symbolName, testCase.symbol) << testCase.name;
        EXPECT_EQ(presentation.canCopy, testCase.canCopy) << testCase.name;
        EXPECT_EQ(presentation.canTranscribe, testCase.canTranscribe) << testCase.name;
    }
    // Without a transcript the title says what is left: saved audio while the recording can be
    // transcribed, no data when it cannot.
    EXPECT_EQ(HistoryRowPresentation::make(empty, true, "", InterfaceLanguage::english).title,
              en("history.saved_audio"));
    EXPECT_EQ(HistoryRowPresentation::make(empty, false, "", InterfaceLanguage::english).title, en("history.no_data"));
    // With the final transcript blank the raw one takes its place, trimmed at both ends: "  raw
    // words \n" becomes "raw words". The recording is still transcribable here, but having text
    // makes the session secured and no longer "recording available".
    empty.rawTranscript = "  raw words \n";
    const HistoryRowPresentation raw = HistoryRowPresentation::make(empty, true, "", InterfaceLanguage::english);
    EXPECT_EQ(raw.transcript, std::optional<std::string>("raw words"));
    EXPECT_EQ(raw.status, Status::secured);
}

// The limit counts what a reader sees as one character. Cutting by bytes or code points would
// split the joined emoji and leave a broken one before the ellipsis.
TEST_F(HistoryPresentationTest, TitlesAreCutAfter240UserPerceivedCharacters) {
    const std::string coder = "\U0001F469\u200D\U0001F4BB"; // one character of three code points
    // 240 emoji are 720 code points and 2,640 bytes of UTF-8, so a limit of 240 in either of those
    // units would already cut this text.
    std::string exact;
    for (int i = 0; i < 240; ++i) exact += coder;
    SessionMetadata metadata = transcribed(DictationPhase::delivered);
    metadata.finalTranscript = exact;
    // Exactly 240 characters stay whole and get no ellipsis; the next one, the 241st, is dropped
    // and the ellipsis stands in its place.
    EXPECT_EQ(HistoryRowPresentation::make(metadata, false, "", InterfaceLanguage::english).title, exact);
    metadata.finalTranscript = exact + coder;
    EXPECT_EQ(HistoryRowPresentation::make(metadata, false, "", InterfaceLanguage::english).title, exact + "\u2026");
}

// Two ways lead to "copied": an exact diagnostic code, or a description carrying the German status
// text. Either is enough, so a matching code wins over a description that speaks of an insertion.
TEST_F(HistoryPresentationTest, CopiedOnlyByCodeOrByTheGermanDescription) {
    const std::string germanCopied = L10n::string("history.status.copied", InterfaceLanguage::german);
    // The code is compared with its case, so "Clipboard-Only" does not count. The description may
    // go on after the status text, as with " (Mail)". The English status text counts only if it
    // happens to equal the German one, and the expectation is computed from that comparison.
    const struct {
        std::optional<std::string> code;
        std::optional<std::string> description;
        bool copied;
    } cases[] = {
        {"clipboard-only", "Inserted into Mail", true},
        {"paste-unverified", std::nullopt, true},
        {"Clipboard-Only", std::nullopt, false},
        {"inserted", germanCopied + " (Mail)", true},
        {std::nullopt, germanCopied, true},
        {std::nullopt, en("history.status.copied"), en("history.status.copied") == germanCopied},
        {std::nullopt, "Eingefügt", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& testCase : cases) {
        SessionMetadata metadata = transcribed(DictationPhase::delivered, testCase.code);
        metadata.deliveryDescription = testCase.description;
        EXPECT_EQ(HistoryRowPresentation::wasCopiedWithoutVerifiedInsertion(metadata), testCase.copied)
            << testCase.code.value_or("-") << " / " << testCase.description.value_or("-");
    }
}

// Formatters are kept by locale, and the timestamp keeps itself current with a timer that runs
// from its construction.
TEST_F(HistoryPresentationTest, OneFormatterPerLocaleAndTicksEveryMinuteFromConstruction) {
    const Date noon = Date::fromTimeIntervalSince1970(1'800'000'000);
    // The count belongs to the process and may already be above zero, so only the growth is
    // checked. The two locales must not have been formatted earlier in the same process, or they
    // would add nothing.
    const std::size_t before = HistoryRowTimestampFormatter::formatterCount();
    HistoryRowTimestampFormatter::string(noon, noon, "de-CH");
    HistoryRowTimestampFormatter::string(noon, noon, "en-AU");
    HistoryRowTimestampFormatter::string(noon, noon, "de-CH");
    // Three calls with two locales make two formatters: the second "de-CH" finds the first one's.
    EXPECT_EQ(HistoryRowTimestampFormatter::formatterCount(), before + 2);

    // Thirty seconds after noon, which is the age the first text shows.
    Date now = Date::fromTimeIntervalSince1970(1'800'000'030);
    // The clock reads the local variable by reference, so moving that variable on moves the time
    // the label sees, without any waiting.
    HistoryRelativeTimestamp timestamp(noon, InterfaceLanguage::german, [&] { return now; });
    EXPECT_EQ(timestamp.text(), QStringLiteral("vor 30 Sek."));
    EXPECT_EQ(timestamp.timer().interval(), 60'000);
    EXPECT_TRUE(timestamp.timer().isActive());
    // The age is now 90 seconds and is written as one minute: the part of a minute left over is
    // dropped, not rounded up to two.
    now.timeIntervalSinceReferenceDate += 60;
    // The timer's own signal is raised by hand, so the tick that would come after a minute runs at
    // once and through the same connection.
    QMetaObject::invokeMethod(&timestamp.timer(), "timeout");
    EXPECT_EQ(timestamp.text(), QStringLiteral("vor 1 Min."));
}

// Rows on their own, without a list: the test plays the list by giving the inputs and counting
// what the row asks for.
class HistoryRowTest : public DashboardTest {
protected:
    // Whether the recording can be transcribed is passed in as a plain flag, so no audio file has
    // to exist for a row to offer transcription. The time text is left empty.
    HistoryItemRow::Inputs rowInputs(const SessionMetadata& metadata, bool transcribable = false) {
        HistoryItemRow::Inputs inputs;
        inputs.item.metadata = metadata;
        inputs.item.directoryURL = folder.path();
        inputs.presentation = HistoryRowPresentation::make(metadata, transcribable, "", InterfaceLanguage::english);
        return inputs;
    }
    // The callbacks count on the fixture, so rows made in one case share their counters. The
    // result of a copy is read when the button is pressed, which lets a case make copying fail
    // after the row was built.
    HistoryItemRow::Actions countingActions() {
        return {[this] {
                    ++copies;
                    return copySucceeds;
                },
                [this] { ++toggles; }, [this] { ++transcriptions; }, [this] { ++deletions; }, [this] { ++reveals; }};
    }
    // Presses per action since the case began; each case has a fixture of its own, so they start
    // from zero.
    int copies = 0, toggles = 0, transcriptions = 0, deletions = 0, reveals = 0;
    // What the next copy reports back to the row: false stands for a clipboard that did not take
    // the text.
    bool copySucceeds = true;
};

// The three flags are separate switches, and a control answers only to those that concern it.
// Deleting is the one action here that two of them can block.
TEST_F(HistoryRowTest, EachDisablingFlagDisablesItsOwnControls) {
    SessionMetadata withText = transcribed(DictationPhase::delivered);
    // A session with neither a final nor a raw transcript, so that the transcribable flag alone
    // decides that its row offers transcription.
    SessionMetadata audioOnly;
    audioOnly.id = platform::foundation::Uuid::random();
    // No flag at first, then each one alone: a control wired to the wrong flag shows up in at
    // least one of the four steps.
    const struct {
        bool interaction;
        bool transcription;
        bool deletion;
    } flags[] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}};
    for (const auto& flag : flags) {
        HistoryItemRow::Inputs copyInputs = rowInputs(withText);
        HistoryItemRow::Inputs transcribeInputs = rowInputs(audioOnly, true);
        // Both rows get the same flags, because no single row shows both buttons: one with text
        // offers copying, one with only audio offers transcribing.
        for (HistoryItemRow::Inputs* inputs : {&copyInputs, &transcribeInputs}) {
            inputs->interactionIsDisabled = flag.interaction;
            inputs->transcriptionIsDisabled = flag.transcription;
            inputs->deletionIsDisabled = flag.deletion;
        }
        HistoryItemRow copyRow(copyInputs, countingActions());
        HistoryItemRow transcribeRow(transcribeInputs, countingActions());
        EXPECT_EQ(copyRow.copyButton().isEnabled(), !flag.interaction);
        EXPECT_EQ(copyRow.menuButton().isEnabled(), !flag.interaction);
        // With the deletion flag alone the delete button goes while copy and the menu stay; with
        // the interaction flag all three go.
        EXPECT_EQ(copyRow.deleteButton().isEnabled(), !flag.interaction && !flag.deletion);
        // These rows are never put on the screen, so isVisible would be false for every button.
        // isVisibleTo asks whether the button would show if its row did.
        EXPECT_FALSE(copyRow.transcribeButton().isVisibleTo(&copyRow));
        EXPECT_TRUE(transcribeRow.transcribeButton().isVisibleTo(&transcribeRow));
        EXPECT_FALSE(transcribeRow.copyButton().isVisibleTo(&transcribeRow));
        // Transcribing follows its own flag only: in the step where interaction alone is disabled
        // this button stays enabled.
        EXPECT_EQ(transcribeRow.transcribeButton().isEnabled(), !flag.transcription);
    }

    // The three identifiers of a row carry its session.
    HistoryItemRow row(rowInputs(withText), countingActions());
    // The object names are built from the session's id, so two rows never share a name and a tool
    // can address the button of one session.
    const QString uuid = QString::fromStdString(withText.id.uuidString());
    EXPECT_EQ(row.copyButton().objectName(), QStringLiteral("history.") + uuid + QStringLiteral(".copy"));
    EXPECT_EQ(row.summaryButton().objectName(), QStringLiteral("history.") + uuid + QStringLiteral(".text_toggle"));
    EXPECT_EQ(row.deleteButton().objectName(), QStringLiteral("history-delete-") + uuid);
    // A row with text opens on a press of its summary, so the press reaches the callback; a row
    // without text swallows it, as the expansion case checks.
    row.summaryButton().click();
    row.deleteButton().click();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(deletions, 1);
    // With no target application given the line starts at the dot and the status.
    EXPECT_EQ(row.metadataLine().text().toStdString(), "\u00B7 " + en("history.status.inserted"));
}

// The confirmation is a visible flag with a generation number. Each successful copy and each hide
// of a confirming row raises the number, so a reset belonging to an earlier copy can be told from
// the current one.
TEST_F(HistoryRowTest, CopyConfirmationLastsUntilAfterTheLastCopyAndEndsWhenHidden) {
    HistoryItemRow row(rowInputs(transcribed(DictationPhase::delivered)), countingActions());
    row.resize(600, 60);
    ASSERT_TRUE(showActive(row));
    EXPECT_EQ(row.copyButton().text().toStdString(), en("common.copy"));

    // Measured before the press, since the longer or shorter confirmation text must not move the
    // controls beside the button.
    const int idleWidth = row.copyButton().width();
    // Taken before the press, so the time measured from it can only be longer than the
    // confirmation's own.
    const auto start = std::chrono::steady_clock::now();
    row.copyButton().click();
    processEventsFor(20);
    EXPECT_EQ(row.copyButton().width(), idleWidth) << "the confirmation keeps the button's width";
    EXPECT_EQ(row.copyFeedback(), (HistoryCopyFeedbackState{true, 1}));
    EXPECT_EQ(row.copyButton().text().toStdString(), en("common.copied"));
    // Long enough to be a separate press and short enough that the first confirmation is still
    // showing when the second copy comes.
    processEventsFor(500);
    row.copyButton().click();
    // Taken after the press, so the time measured from here can only be shorter than what has
    // really passed since the second copy.
    const auto second = std::chrono::steady_clock::now();
    EXPECT_EQ(row.copyFeedback(), (HistoryCopyFeedbackState{true, 2}));
    // Some 1,420 ms after the first press (20 + 500 + 900) but only 900 ms after the second: the
    // least length checked below, 1,150 ms, is over for the first copy and not for the second.
    processEventsFor(900);
    // On a slow machine the waiting above can overrun and the confirmation may rightly be gone.
    // The check is made only while the second copy's time has certainly not passed.
    if (std::chrono::steady_clock::now() - second < std::chrono::milliseconds(1150)) {
        EXPECT_TRUE(row.copyFeedback().isVisible) << "the first hide changes nothing";
    }
    ASSERT_TRUE(waitUntil([&] { return !row.copyFeedback().isVisible; }));
    // The time runs anew from the last copy. From the first press that makes at least 1,650 ms,
    // the 500 ms between the two presses and the 1,150 ms after the second.
    EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(1150));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1650));
    EXPECT_EQ(row.copyButton().text().toStdString(), en("common.copy"));
    // Ending by itself leaves the generation alone; it still tells of two copies.
    EXPECT_EQ(row.copyFeedback().generation, 2);

    // A failed copy changes nothing; a hidden row drops its confirmation.
    copySucceeds = false;
    row.copyButton().click();
    // The failed copy neither shows the confirmation nor raises the generation, and it leaves no
    // reset waiting that could end a later confirmation early.
    EXPECT_EQ(row.copyFeedback(), (HistoryCopyFeedbackState{false, 2}));
    EXPECT_FALSE(row.hasPendingCopyFeedbackReset());
    copySucceeds = true;
    row.copyButton().click();
    processEventsFor(300);
    row.hide();
    // From 2 the successful copy makes 3 and the hide makes 4. Raising the number on the hide also
    // puts the reset of copy 3 out of date.
    EXPECT_EQ(row.copyFeedback(), (HistoryCopyFeedbackState{false, 4}));
    EXPECT_FALSE(row.hasPendingCopyFeedbackReset());
    row.show();
    // Shown again, the row starts with its plain label: the confirmation was ended by the hide,
    // not merely covered by it.
    EXPECT_EQ(row.copyButton().text().toStdString(), en("common.copy"));
}

// Being expanded and showing a transcript are two things: the flag alone shortens the headline,
// but the area opens only when there is a text to put in it.
TEST_F(HistoryRowTest, ExpansionShowsTheTranscriptOnlyWhenThereIsOne) {
    HistoryItemRow::Inputs inputs = rowInputs(transcribed(DictationPhase::delivered));
    inputs.isExpanded = true;
    HistoryItemRow row(inputs, countingActions());
    EXPECT_TRUE(row.transcriptArea().isVisibleTo(&row));
    // The area is bounded so that a long transcript scrolls inside its row and does not push the
    // other rows away.
    EXPECT_LE(row.transcriptArea().maximumHeight(), 240);
    // Opened, the headline needs one line because the full text stands below it; closed, it takes
    // two.
    EXPECT_EQ(row.headline().property("lineLimit").toInt(), 1);
    inputs.isExpanded = false;
    // The same row is given new inputs, as a list does it, so this also covers a row going back
    // from open to closed.
    row.set(inputs, countingActions());
    EXPECT_FALSE(row.transcriptArea().isVisibleTo(&row));
    EXPECT_EQ(row.headline().property("lineLimit").toInt(), 2);

    SessionMetadata audioOnly;
    audioOnly.id = platform::foundation::Uuid::random();
    HistoryItemRow::Inputs bare = rowInputs(audioOnly, false);
    // Marked as expanded although it has no text: the headline still goes to one line, while the
    // area stays hidden.
    bare.isExpanded = true;
    HistoryItemRow plain(bare, countingActions());
    EXPECT_FALSE(plain.transcriptArea().isVisibleTo(&plain));
    EXPECT_EQ(plain.headline().property("lineLimit").toInt(), 1);
    // The row checks for a transcript itself before it calls the callback, so the owner's set of
    // expanded sessions never hears of a row with nothing to open.
    plain.summaryButton().click();
    EXPECT_EQ(toggles, 0) << "nothing to open";

    // Details, with the fallback text when there are none.
    plain.showDetails();
    // showDetails returns while the row still holds its alert, so its text can be read without
    // answering it.
    ASSERT_NE(plain.detailsAlert(), nullptr);
    EXPECT_EQ(plain.detailsAlert()->informativeText().toStdString(), en("history.details.none"));
}

// Opened or closed by its own press, a row turns its chevron and opens or
// closes its transcript over 0.16 s; opened by the list (a new transcript)
// it opens at once. A copy fades to its confirmation over 0.12 s. Where
// motion is reduced everything changes at once.
TEST_F(HistoryRowTest, PressedChangesAreAnimatedUnlessMotionIsReduced) {
    HistoryItemRow::Inputs inputs = rowInputs(transcribed(DictationPhase::delivered));
    HistoryItemRow row(inputs, countingActions());
    // As the list does it: the press comes back as the row's new inputs.
    HistoryItemRow::Actions listActions = countingActions();
    // The callback hands the row the same actions again, so a later press works like the first.
    // Inputs and actions are captured by reference and must stay alive while the row can be
    // pressed.
    listActions.onToggleExpansion = [&] {
        inputs.isExpanded = !inputs.isExpanded;
        row.set(inputs, listActions);
    };
    // The row was built with actions that only count. Without this call a press would raise a
    // counter and the row would never open.
    row.set(inputs, listActions);
    row.resize(600, 320);
    ASSERT_TRUE(showActive(row));
    // Checks the duration and the curve of each animation and gives back the names of the animated
    // properties. The names form a set, so two animations of one property appear once and their
    // order does not matter.
    const auto properties = [](const std::vector<QPropertyAnimation*>& animations, int duration) {
        std::set<QByteArray> names;
        for (QPropertyAnimation* animation : animations) {
            names.insert(animation->propertyName());
            EXPECT_EQ(animation->duration(), duration) << animation->propertyName().constData();
            EXPECT_EQ(animation->easingCurve(), VelmoraMotion::easeInOut());
        }
        return names;
    };

    row.summaryButton().click();
    // The press changes two things together, the height of the transcript and the turn of the
    // chevron, both over 160 ms with the same curve.
    EXPECT_EQ(properties(runningAnimations(row), 160), (std::set<QByteArray>{"maximumHeight", "rotation"}));
    finishAnimations(row);
    // Closed the chevron stands at 90 degrees and open at 270.
    EXPECT_EQ(row.chevron().rotation(), 270) << "half a turn, pointing up";
    EXPECT_TRUE(row.transcriptArea().isVisibleTo(&row));
    // The animation drives maximumHeight, so at its end the area has to be back at its normal
    // bound of 240; a smaller value left behind would clip the transcript.
    EXPECT_EQ(row.transcriptArea().maximumHeight(), 240);
    row.summaryButton().click();
    EXPECT_FALSE(runningAnimations(row).empty());
    finishAnimations(row);
    EXPECT_FALSE(row.transcriptArea().isVisibleTo(&row));
    EXPECT_EQ(row.chevron().rotation(), 90);

    inputs.isExpanded = true;
    // The same change of inputs as after a press, but with no press before it: that is how the row
    // tells a change of its user from one of the list.
    row.set(inputs, listActions);
    EXPECT_TRUE(runningAnimations(row).empty()) << "opened by the list";
    EXPECT_TRUE(row.transcriptArea().isVisibleTo(&row));

    row.copyButton().click();
    EXPECT_EQ(row.copyButton().text().toStdString(), en("common.copied"));
    // The copy animates the button alone, so its animations are looked for there. It is shorter
    // than the opening, 120 ms against 160 ms.
    EXPECT_EQ(properties(runningAnimations(row.copyButton()), 120), std::set<QByteArray>{"labelTransition"});
    finishAnimations(row);
    // The transition ends at 1, with the new label fully shown.
    EXPECT_EQ(row.copyButton().labelTransition(), 1);

    // Holds until the end of the case, so the press after it runs with motion reduced.
    ReducedMotion reduced;
    // The row is open at this point, so the press closes it. The end state must be the one the
    // animation would reach: area hidden, chevron at 90 degrees.
    row.summaryButton().click();
    EXPECT_TRUE(runningAnimations(row).empty());
    EXPECT_FALSE(row.transcriptArea().isVisibleTo(&row));
    EXPECT_EQ(row.chevron().rotation(), 90);
}

// The program's contrast is one for the process: each case leaves it as
// it found it, standard and not following the desktop.
class HistoryRowContrastTest : public HistoryRowTest {
protected:
    // Following ends first. Were the standard contrast set while the desktop is still followed, a
    // late change from there could set it to something else for the next case.
    ~HistoryRowContrastTest() override {
        VelmoraColorSchemeContrast::shared().stopFollowingDesktop();
        VelmoraColorSchemeContrast::shared().setContrast(platform::ui::ColorSchemeContrast::standard);
    }
};

// Black in the light appearance and white in the dark one, in full
// strength while the contrast is increased and at 0.85 otherwise.
TEST_F(HistoryRowContrastTest, TheHeadlineIsInFullStrengthOnlyWhileTheContrastIsIncreased) {
    using platform::ui::ColorSchemeContrast;
    // The appearance gives the colour and the contrast gives only its alpha, so each of the two is
    // varied against the other.
    const struct {
        bool dark;
        ColorSchemeContrast contrast;
        QColor expected;
    } cases[] = {
        {false, ColorSchemeContrast::standard, QColor::fromRgbF(0, 0, 0, 0.85f)},
        {false, ColorSchemeContrast::increased, QColor::fromRgbF(0, 0, 0, 1)},
        {true, ColorSchemeContrast::standard, QColor::fromRgbF(1, 1, 1, 0.85f)},
        {true, ColorSchemeContrast::increased, QColor::fromRgbF(1, 1, 1, 1)},
    };
    for (const auto& c : cases) {
        // Set before the row is made, so the row meets this contrast from its beginning.
        VelmoraColorSchemeContrast::shared().setContrast(c.contrast);
        const HistoryItemRow::Inputs inputs = rowInputs(transcribed(DictationPhase::delivered));
        HistoryItemRow row(inputs, countingActions());
        QPalette palette = row.palette();
        // The row is told of its appearance only through the background: a window colour near
        // black makes it dark, one near white makes it light. The application's appearance is not
        // touched.
        palette.setColor(QPalette::Window, c.dark ? QColor(40, 40, 42) : QColor(246, 246, 246));
        row.setPalette(palette);
        // The inputs are set again once the background is in place, so the headline's colour is
        // settled against the new palette and not the one the row was built with.
        row.set(inputs, countingActions());
        EXPECT_EQ(row.headline().palette().color(QPalette::WindowText), c.expected)
            << (c.dark ? "dark, " : "light, ") << static_cast<int>(c.contrast);
    }
}

// The desktop's setting reaches a row on the screen while the program runs,
// through the desktop's settings portal (GNOME's high-contrast switch, and
// the portal's own contrast, which counts over it once given).
TEST_F(HistoryRowContrastTest, AShownRowFollowsTheDesktopsContrastSetting) {
    // A bus of the test's own keeps the real desktop's settings out. Its address must be in the
    // environment before the contrast starts following, and the objects go in reverse order, the
    // portal before the bus it speaks on.
    platform::testing::DBusTestBus bus;
    platform::testing::ScopedEnvironment session;
    session.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    using Desktop = platform::input::testing::PortalTestDesktop;
    Desktop::Options options;
    options.offersSettings = true;
    // High contrast is on before anything follows the desktop, so the first change the row sees
    // comes from reading the setting and not from a signal of its change.
    options.settings = {{"org.gnome.desktop.a11y.interface", "high-contrast", "b:true"}};
    Desktop desktop(options);

    HistoryItemRow row(rowInputs(transcribed(DictationPhase::delivered)), countingActions());
    row.resize(600, 60);
    ASSERT_TRUE(showActive(row));
    // Reads the palette anew on each call, so the waits below see the row's current colour.
    const auto alpha = [&] { return row.headline().palette().color(QPalette::WindowText).alphaF(); };
    // The desktop already asks for high contrast, but nothing reads it before followDesktop is
    // called.
    EXPECT_NEAR(alpha(), 0.85, 1e-3) << "standard until the desktop said otherwise";
    VelmoraColorSchemeContrast::shared().followDesktop();
    EXPECT_TRUE(waitUntil([&] { return alpha() == 1.0f; }, std::chrono::seconds(20))) << "high contrast at start";

    // GNOME's switch stays on throughout. The headline can fall back to 0.85 only if the portal's
    // own value, "no preference", counts over it.
    ASSERT_TRUE(desktop.changeSetting({"org.freedesktop.appearance", "contrast", "u:0"}));
    // The change arrives through the event loop, so the case waits for any drop and then checks
    // the value itself.
    EXPECT_TRUE(waitUntil([&] { return alpha() < 1.0f; }, std::chrono::seconds(20)));
    EXPECT_NEAR(alpha(), 0.85, 1e-3);
    ASSERT_TRUE(desktop.changeSetting({"org.freedesktop.appearance", "contrast", "u:1"}));
    EXPECT_TRUE(waitUntil([&] { return alpha() == 1.0f; }, std::chrono::seconds(20)));

    // A row made while the contrast is increased starts in full strength.
    HistoryItemRow later(rowInputs(transcribed(DictationPhase::delivered)), countingActions());
    // It gets no change signal after its construction, so it must read the shared contrast when it
    // is made.
    EXPECT_FLOAT_EQ(later.headline().palette().color(QPalette::WindowText).alphaF(), 1.0f);
}

// The application's appearance as the settings or the desktop set it; each
// case hands the desktop's back.
class HistoryAppearanceTest : public HistoryRowTest {
protected:
    ~HistoryAppearanceTest() override { AppAppearancePreferencePolicy::apply(AppAppearance::system, *qApp); }
};

// Switched from light to dark while shown, the history's texts and the
// symbols tinted from the palette turn light: none keeps the light
// appearance's dark colour on the dark background.
TEST_F(HistoryAppearanceTest, TheHistoryFollowsASwitchBetweenLightAndDarkWhileShown) {
    // Valid only for the entries whose widget was made as a HistoryItemRow; the others bring a
    // reader that casts to their own type or looks for a child.
    const auto row = [](QWidget& widget) -> HistoryItemRow& { return static_cast<HistoryItemRow&>(widget); };
    const auto deliveredRow = [&] {
        return std::make_unique<HistoryItemRow>(rowInputs(transcribed(DictationPhase::delivered)), countingActions());
    };
    // Each entry makes a widget and says where its colour is to be read: from a palette for texts,
    // from the drawn pixels for a symbol, which has to be drawn again to change.
    const struct {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        std::function<QColor(QWidget&)> colour;
    } cases[] = {
        {"headline", deliveredRow, [&](QWidget& w) { return row(w).headline().palette().color(QPalette::WindowText); }},
        {"time", deliveredRow, [&](QWidget& w) { return row(w).timestamp().palette().color(QPalette::WindowText); }},
        {"status symbol of a secured session",
         [&] {
             // A secured session is used for its neutral tone, which is tinted from the palette. A
             // delivered one has the success tone, which would say nothing about following the
             // palette.
             return std::make_unique<HistoryItemRow>(rowInputs(transcribed(DictationPhase::recoverable)),
                                                     countingActions());
         },
         [&](QWidget& w) { return iconTint(row(w).badge().iconLabel().pixmap()); }},
        {"empty history's message", [] { return std::make_unique<HistoryEmptyState>(InterfaceLanguage::english); },
         [](QWidget& w) {
             // The label is found by its object name, so the empty state has to keep the name
             // "message".
             return w.findChild<QLabel*>(QStringLiteral("message"))->palette().color(QPalette::WindowText);
         }},
        {"symbol label in the text colour",
         [] {
             auto label = std::make_unique<SymbolLabel>();
             label->set("Ready", "checkmark");
             return label;
         },
         [](QWidget& w) { return static_cast<SymbolLabel&>(w).color(); }},
    };
    for (const auto& c : cases) {
        // Set before the widget is made, and set again for each entry because the one before ended
        // in the dark appearance.
        AppAppearancePreferencePolicy::apply(AppAppearance::light, *qApp);
        const std::unique_ptr<QWidget> widget = c.make();
        widget->resize(600, 120);
        ASSERT_TRUE(showActive(*widget)) << c.name;
        const QColor light = c.colour(*widget);
        // An invalid colour reads as black and would pass for a dark text, so validity is checked
        // along with the lightness.
        EXPECT_TRUE(light.isValid() && light.lightnessF() < 0.5) << c.name << ": " << light.name().toStdString();
        AppAppearancePreferencePolicy::apply(AppAppearance::dark, *qApp);
        // The new palette reaches the widgets through the event loop.
        ASSERT_TRUE(waitUntil(
            [&] {
                // The window colour serves as the sign that the new palette has arrived: once the
                // widget's equals the application's, its texts can be judged.
                return widget->palette().color(QPalette::Window) == QApplication::palette().color(QPalette::Window);
            },
            std::chrono::seconds(20)))
            << c.name;
        const QColor dark = c.colour(*widget);
        EXPECT_TRUE(dark.isValid() && dark.lightnessF() > 0.5) << c.name << ": " << dark.name().toStdString();
    }
}

// The other parts of the dashboard, each shown on its own: after the switch
// to dark no text, symbol or chevron in it keeps the light appearance's dark
// colour. Dark means near black; the fixed tones (green, orange, the accent)
// sit in the middle and pass either way.
TEST_F(HistoryAppearanceTest, TheDashboardsOtherPartsFollowASwitchBetweenLightAndDarkWhileShown) {
    // Fully transparent colours are left out, since nothing of them is seen. The bound is 0.3 and
    // not the middle, so the fixed tones do not count as dark.
    const auto dark = [](const QColor& colour) { return colour.alpha() > 0 && colour.lightnessF() < 0.3; };
    const struct {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    } cases[] = {
        {"permission banner",
         [] {
             auto banner = std::make_unique<PermissionBanner>();
             banner->set("mic", "Microphone", "Allow the microphone.", "Allow", {});
             return banner;
         }},
        {"launch-at-login row",
         [&] { return std::make_unique<LaunchAtLoginSettingsRow>(*launchAtLogin, InterfaceLanguage::english); }},
        {"menu bar row",
         [] {
             auto row = std::make_unique<MenuBarExtraSettingsRow>();
             row->set("Menu bar", "Show", "Shows the icon.", true);
             return row;
         }},
        {"shortcut row",
         [] {
             auto row = std::make_unique<HotKeyBindingRow>();
             HotKeyBindingRow::Inputs inputs;
             inputs.title = "Toggle";
             inputs.instruction = "Press to start.";
             row->set(inputs);
             return row;
         }},
        {"chevron", [] { return std::make_unique<VelmoraChevron>(8); }},
        {"count badge",
         [] {
             auto badge = std::make_unique<CountBadge>();
             badge->setCount(3);
             return badge;
         }},
        {"launch-at-login prompt",
         [&] {
             // The parts built on the dashboard are updated once by hand, as no view around them
             // does it here; the same goes for the entries that follow.
             auto part = std::make_unique<LaunchAtLoginPrompt>(dashboard());
             part->update();
             return part;
         }},
        {"local speech card",
         [&] {
             auto part = std::make_unique<LocalSpeechSetupCard>(dashboard());
             part->update();
             return part;
         }},
        {"custom words boost",
         [&] {
             auto part = std::make_unique<CustomWordsBoostSettings>(dashboard());
             part->update();
             return part;
         }},
        {"vocabulary",
         [&] {
             auto vocabulary = std::make_unique<DashboardVocabularySettings>(dashboard());
             vocabulary->update();
             return vocabulary;
         }},
        {"history section",
         [&] {
             auto section = std::make_unique<DashboardHistorySection>(dashboard());
             section->update();
             return section;
         }},
        {"dictation settings",
         [&] {
             auto settings = std::make_unique<DashboardDictationSettings>(dashboard());
             settings->update();
             return settings;
         }},
        {"dashboard", [&] { return std::make_unique<DashboardView>(*model, dashboardEnvironment()); }},
    };
    // Each part goes through light first and dark afterwards in one life, since a part made in the
    // dark appearance could be right without following anything.
    for (const auto& c : cases) {
        AppAppearancePreferencePolicy::apply(AppAppearance::light, *qApp);
        // In a window of its own, so that a part reading the palette around
        // it has one.
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        std::unique_ptr<QWidget> made = c.make();
        // The part is released before it joins the layout, because the host becomes its parent and
        // deletes it. Kept in the pointer as well, it would be deleted twice.
        QWidget& widget = *made.release();
        layout->addWidget(&widget);
        host.resize(700, 400);
        ASSERT_TRUE(showActive(host)) << c.name;
        // Without a dark colour in the light appearance the check after the switch would pass on a
        // part that shows nothing at all, so at least one is required first.
        bool anyDark = false;
        for (const auto& [part, colour] : shownColours(widget)) anyDark = anyDark || dark(colour);
        EXPECT_TRUE(anyDark) << c.name << ": nothing to follow in the light appearance";
        AppAppearancePreferencePolicy::apply(AppAppearance::dark, *qApp);
        ASSERT_TRUE(waitUntil(
            [&] { return widget.palette().color(QPalette::Window) == QApplication::palette().color(QPalette::Window); },
            std::chrono::seconds(20)))
            << c.name;
        // The palette has arrived, but work it set off in the parts may still be queued; one more
        // turn of the loop lets that finish before the colours are read.
        QApplication::processEvents();
        for (const auto& [part, colour] : shownColours(widget))
            EXPECT_FALSE(dark(colour)) << c.name << ", " << part.toStdString() << ": " << colour.name().toStdString();
    }
}

class HistoryListTest : public DashboardTest {
protected:
    // A session with a real file on disk, as the list looks for the file before it asks for a
    // judgement. The content is no audio: an assessor of the test's own never reads it, and the
    // real one must turn it down.
    RecoveryItem itemWithAudio(bool withTranscript) {
        RecoveryItem item = makeItem(withTranscript ? "words" : "");
        if (!withTranscript) item.metadata.finalTranscript.reset();
        std::filesystem::create_directories(item.directoryURL);
        std::ofstream(item.directoryURL / "audio.caf") << "not really audio";
        return item;
    }
};

// Opening a recording is the costly step, so the cheaper questions come first: is there a
// transcript, final or raw, and is there a file. The counter shows that the assessor is reached
// only when both leave it open.
TEST_F(HistoryListTest, TheRecordingIsOpenedOnlyWithoutATranscript) {
    int opened = 0;
    const HistoryListView::AudioAssessor counting = [&](const std::filesystem::path&) {
        ++opened;
        return CapturedAudioAssessment::usable(2);
    };
    EXPECT_FALSE(HistoryListView::hasTranscribableAudio(itemWithAudio(true), counting));
    RecoveryItem rawOnly = itemWithAudio(false);
    rawOnly.metadata.rawTranscript = "raw";
    EXPECT_FALSE(HistoryListView::hasTranscribableAudio(rawOnly, counting));
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(HistoryListView::hasTranscribableAudio(itemWithAudio(false), counting));
    EXPECT_EQ(opened, 1);
    // The same session without a transcript, but with no file written for it.
    RecoveryItem missing = makeItem("");
    missing.metadata.finalTranscript.reset();
    EXPECT_FALSE(HistoryListView::hasTranscribableAudio(missing, counting));
    EXPECT_EQ(opened, 1) << "no file, nothing opened";
    // The real check judges a file that is no audio unusable.
    EXPECT_FALSE(HistoryListView::hasTranscribableAudio(
        itemWithAudio(false), [](const std::filesystem::path& file) { return CapturedAudioPolicy::assess(file); }));
}

// Works the list without a window: rows and dividers follow the items, and set tells by its result
// whether anything changed for the list.
TEST_F(HistoryListTest, RowsDividersDeletionAndEquality) {
    HistoryListView list;
    std::vector<RecoveryItem> items{makeItem("one"), makeItem("two"), makeItem("three")};
    // The list gets a reference to the test's own vector. A change in the vector is not noticed by
    // itself; itemsChanged must be called after it.
    list.setItemSource([&]() -> const std::vector<RecoveryItem>& { return items; });
    HistoryListView::Inputs inputs;
    // The middle session is the active one, so its row alone has deletion disabled.
    inputs.activeSessionID = items[1].id();
    // Callbacks cannot be compared with one another, so their owner stands for them: the same
    // owner with equal inputs means there is nothing new.
    inputs.actionOwner = model.get();
    std::vector<std::string> calls;
    HistoryListView::Actions actions;
    actions.onCopy = [&](const RecoveryItem& item) {
        calls.push_back("copy " + *item.metadata.finalTranscript);
        return true;
    };
    actions.onReveal = [&](const RecoveryItem& item) { calls.push_back("reveal " + *item.metadata.finalTranscript); };
    EXPECT_TRUE(list.set(inputs, actions));
    list.itemsChanged();
    ASSERT_EQ(list.rows().size(), 3u);
    // A divider stands between two rows and none after the last: three rows have two, a single row
    // has none.
    EXPECT_EQ(list.dividerCount(), 2);
    EXPECT_TRUE(list.rows()[0]->deleteButton().isEnabled());
    EXPECT_FALSE(list.rows()[1]->deleteButton().isEnabled());
    list.rows()[2]->copyButton().click();
    EXPECT_EQ(calls, std::vector<std::string>{"copy three"});

    HistoryItemRow* copiedRow = list.rows()[2];
    // The inputs and the owner are the same as before, so set reports no change even though these
    // actions are empty.
    EXPECT_FALSE(list.set(inputs, HistoryListView::Actions{})) << "new actions of the same owner";
    inputs.expandedItemIDs = {items[0].id()};
    EXPECT_TRUE(list.set(inputs, actions));
    // Compares the pointers: the row object itself has to survive, because its copy confirmation
    // lives in it and nowhere else.
    EXPECT_EQ(list.rows()[2], copiedRow) << "a row keeps its state while its session stays";
    EXPECT_TRUE(list.rows()[2]->copyFeedback().isVisible);
    EXPECT_TRUE(list.rows()[0]->inputs().isExpanded);

    // Two sessions leave at once, one of them the active one, which is then cleared from the
    // inputs as well.
    items = {items[2]};
    list.itemsChanged();
    inputs.activeSessionID.reset();
    EXPECT_TRUE(list.set(inputs, actions));
    EXPECT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.dividerCount(), 0);
}

// A list over sessions of the test's own. Every presentation of a row reads
// the clock and every judgement of a recording goes through the assessor,
// so the counts tell what the list did.
class HistoryPagingTest : public HistoryListTest {
protected:
    // The callbacks read and count on the fixture itself, so a case changes what the list sees by
    // changing the members.
    HistoryPagingTest() {
        list.setItemSource([this]() -> const std::vector<RecoveryItem>& { return items; });
        list.setAudioAssessor([this](const std::filesystem::path& file) {
            ++judged[file];
            return CapturedAudioAssessment::usable(2);
        });
        list.setNow([this] {
            ++clockReads;
            return Date::now();
        });
    }
    // The sessions of the given rows, in the order the list shows them.
    static std::vector<platform::foundation::Uuid> idsOf(const std::vector<HistoryItemRow*>& rows) {
        std::vector<platform::foundation::Uuid> ids;
        for (const HistoryItemRow* row : rows) ids.push_back(row->inputs().item.id());
        return ids;
    }
    // The sessions expected on the screen: the first ones of the items, in order. The count must
    // not exceed the number of items.
    std::vector<platform::foundation::Uuid> idsOf(std::size_t count) const {
        std::vector<platform::foundation::Uuid> ids;
        for (std::size_t i = 0; i < count; ++i) ids.push_back(items[i].id());
        return ids;
    }
    // How often this session's recording was judged, zero if never; asking adds a zero entry to
    // the map. The session must have a recording on disk, since its path is the key.
    int judgedCount(const RecoveryItem& item) { return judged[*item.audioURL()]; }

    std::vector<RecoveryItem> items;
    // Keyed by the file, so a count stays with its session when the session moves in the list.
    std::map<std::filesystem::path, int> judged;
    int clockReads = 0;
    // Declared last and so destroyed first, while the items and counters its callbacks refer to
    // still exist.
    HistoryListView list;
};

TEST_F(HistoryPagingTest, RowsAreMadeForTheShownPageOnlyAndShowMoreAddsTheNext) {
    // Far more sessions than a page, so making a row for each would be felt in the running time as
    // well as seen in the row count.
    for (int i = 0; i < 50'000; ++i) items.push_back(makeItem("session " + std::to_string(i)));
    list.itemsChanged();
    const std::size_t page = HistoryListView::pageSize;
    std::vector<HistoryItemRow*> firstPage = list.rows();
    ASSERT_EQ(firstPage.size(), page);
    EXPECT_EQ(idsOf(firstPage), idsOf(page));
    EXPECT_EQ(list.dividerCount(), static_cast<int>(page) - 1);
    ASSERT_TRUE(list.showMoreButton().isVisibleTo(&list));
    EXPECT_EQ(list.showMoreButton().text().toStdString(), en("history.show_more"));

    list.showMoreButton().click();
    const std::vector<HistoryItemRow*> twoPages = list.rows();
    ASSERT_EQ(twoPages.size(), 2 * page);
    EXPECT_EQ(idsOf(twoPages), idsOf(2 * page));
    // The pointers are compared, not only the ids: showing more adds rows below and builds none of
    // the earlier ones again.
    EXPECT_TRUE(std::equal(firstPage.begin(), firstPage.end(), twoPages.begin())) << "the first page's rows stay";
    EXPECT_EQ(list.dividerCount(), static_cast<int>(2 * page) - 1);

    // The last page holds what is left, and nothing more is offered.
    items.resize(2 * page + 7);
    // The items shrink but still exceed two pages, so the same rows stay, and the button remains
    // for the seven that are left.
    list.itemsChanged();
    EXPECT_EQ(list.rows(), twoPages);
    EXPECT_TRUE(list.showMoreButton().isVisibleTo(&list));
    // Only the seven remaining sessions are added, not a full page, and with nothing behind them
    // the button goes.
    list.showMoreButton().click();
    EXPECT_EQ(list.rows().size(), 2 * page + 7);
    EXPECT_FALSE(list.showMoreButton().isVisibleTo(&list));
    // Below one page the list falls back to a row for each session.
    items.resize(3);
    list.itemsChanged();
    EXPECT_EQ(idsOf(list.rows()), idsOf(3));
    EXPECT_EQ(list.dividerCount(), 2);
}

// Goes through the changes a history meets one after another; each step builds on the items the
// one before left, so the positions shift along the way.
TEST_F(HistoryPagingTest, AChangedEnteringOrLeavingSessionTouchesOnlyItsOwnRow) {
    const std::size_t page = HistoryListView::pageSize;
    // None has a transcript, so each row shown needs its recording judged. The five beyond the
    // page must stay unjudged until they are shown.
    for (std::size_t i = 0; i < page + 5; ++i) items.push_back(itemWithAudio(false));
    list.itemsChanged();
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(judgedCount(items[i]), i < page ? 1 : 0) << "recording " << i;
    const std::vector<HistoryItemRow*> before = list.rows();

    // The same sessions read again: nothing is judged or presented again.
    const int reads = clockReads;
    list.itemsChanged();
    EXPECT_EQ(list.rows(), before);
    EXPECT_EQ(clockReads, reads);

    // One session changed: its row is updated in place and only its
    // recording is judged again.
    items[3].metadata.updatedAt.timeIntervalSinceReferenceDate += 60;
    // The error text is what the row offers as technical details, so the new presentation can be
    // told from the old one.
    items[3].metadata.errorMessage = "The recording ended early.";
    list.itemsChanged();
    EXPECT_EQ(list.rows(), before);
    EXPECT_EQ(list.rows()[3]->inputs().item, items[3]);
    EXPECT_TRUE(list.rows()[3]->inputs().presentation.technicalDetails.has_value());
    // The changed session has been judged twice and the others once: the judgements are kept by
    // session and dropped only for the one that changed.
    for (std::size_t i = 0; i < page; ++i) EXPECT_EQ(judgedCount(items[i]), i == 3 ? 2 : 1) << "recording " << i;

    // A session enters at the top: one new row; the page's last session
    // moves beyond the page and its row goes.
    items.insert(items.begin(), itemWithAudio(false));
    list.itemsChanged();
    const std::vector<HistoryItemRow*> after = list.rows();
    ASSERT_EQ(after.size(), page);
    EXPECT_EQ(idsOf(after), idsOf(page));
    EXPECT_EQ(std::find(before.begin(), before.end(), after[0]), before.end()) << "a new row for the new session";
    // Apart from the last row, which went, the earlier rows are the same objects one place further
    // down.
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 1, after.begin() + 1));
    EXPECT_EQ(judgedCount(items[0]), 1);
    for (std::size_t i = 1; i < page; ++i) EXPECT_EQ(judgedCount(items[i]), i == 4 ? 2 : 1) << "recording " << i;

    // A session leaves: its row goes and the others stay where they were.
    const RecoveryItem leaving = items[10];
    // Position 10 leaves, and the page is filled again from below by the session that the
    // insertion had pushed off it.
    items.erase(items.begin() + 10);
    list.itemsChanged();
    EXPECT_EQ(idsOf(list.rows()), idsOf(page));
    for (HistoryItemRow* row : list.rows()) EXPECT_NE(row->inputs().item.id(), leaving.id());
    // The ten rows above the gap keep their places, and those below it move up by one: what was at
    // 11 is now at 10. The last row is not compared, as it is made for the returning session.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 10, list.rows().begin()));
    EXPECT_TRUE(std::equal(after.begin() + 11, after.end(), list.rows().begin() + 10));

    // Another interface language presents the shown rows again in it, with
    // the judgements already made.
    const std::map<std::filesystem::path, int> judgedBefore = judged;
    HistoryListView::Inputs german;
    german.interfaceLanguage = InterfaceLanguage::german;
    // These inputs differ from the earlier ones in their language, which changes the texts but
    // says nothing about the recordings.
    list.set(german, {});
    const std::string savedAudio = L10n::string("history.saved_audio", InterfaceLanguage::german);
    // No session here has a transcript and their recordings were judged usable, so each title is
    // the one for saved audio.
    for (HistoryItemRow* row : list.rows()) EXPECT_EQ(row->inputs().presentation.title, savedAudio);
    EXPECT_EQ(list.showMoreButton().text().toStdString(), L10n::string("history.show_more", InterfaceLanguage::german));
    // The whole map is compared, so a recording judged again or for the first time would both
    // show.
    EXPECT_EQ(judged, judgedBefore);
}

// A step of a dictation changes the flags: they reach every row shown, and
// no row is presented again.
TEST_F(HistoryPagingTest, AFlagChangeSetsTheFlagsOnTheShownRowsAndPresentsNothingAgain) {
    for (int i = 0; i < 60; ++i) items.push_back(makeItem("session " + std::to_string(i)));
    HistoryListView::Inputs inputs;
    // The owner stays the same in each step below, so it is the flags alone that make set report a
    // change.
    inputs.actionOwner = model.get();
    list.set(inputs, {});
    list.itemsChanged();
    const std::vector<HistoryItemRow*> before = list.rows();
    const int reads = clockReads;

    // The steps go back and forth: flags set, widened, cleared and set again with another active
    // session, so a flag that is only ever switched on would be found out.
    const struct {
        bool interaction;
        bool transcription;
        std::optional<std::size_t> active;
    } steps[] = {{false, true, 2}, {true, true, 2}, {false, false, std::nullopt}, {false, true, 0}};
    for (const auto& step : steps) {
        inputs.interactionIsDisabled = step.interaction;
        inputs.transcriptionIsDisabled = step.transcription;
        inputs.activeSessionID.reset();
        if (step.active) inputs.activeSessionID = items[*step.active].id();
        // Each step differs from the one before it, so set has to report a change each time.
        EXPECT_TRUE(list.set(inputs, {}));
        ASSERT_EQ(list.rows(), before);
        for (std::size_t i = 0; i < before.size(); ++i) {
            const HistoryItemRow& row = *before[i];
            EXPECT_EQ(row.copyButton().isEnabled(), !step.interaction) << i;
            EXPECT_EQ(row.menuButton().isEnabled(), !step.interaction) << i;
            // Without an active session the optional is unequal to each index, so only the
            // interaction flag decides then.
            EXPECT_EQ(row.deleteButton().isEnabled(), !step.interaction && step.active != i) << i;
            // Read from the inputs, since these sessions have transcripts and their rows show no
            // transcribe button to look at.
            EXPECT_EQ(row.inputs().transcriptionIsDisabled, step.transcription) << i;
        }
    }
    EXPECT_EQ(clockReads, reads) << "no row was presented again";

    // Opening one row presents that row alone.
    inputs.expandedItemIDs = {items[5].id()};
    list.set(inputs, {});
    EXPECT_EQ(list.rows(), before);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i]->inputs().isExpanded, i == 5) << i;
    // Presenting one row may read the clock once or twice; presenting the whole page would go well
    // past this bound.
    EXPECT_LE(clockReads - reads, 2);
}

// Sessions entering and leaving around a row leave its own state alone:
// its copy confirmation, its expansion (kept by session) and its place in
// the order; only the active session's row cannot be deleted.
TEST_F(HistoryPagingTest, RowsKeepTheirStateWhileTheirSessionsStayListed) {
    items = {makeItem("one"), makeItem("two"), makeItem("three")};
    HistoryListView::Inputs inputs;
    // Expansion and activity are given by session and not by position, which is what lets them
    // move with their rows below.
    inputs.expandedItemIDs = {items[1].id()};
    inputs.activeSessionID = items[2].id();
    inputs.actionOwner = model.get();
    HistoryListView::Actions actions;
    actions.onCopy = [](const RecoveryItem&) { return true; };
    list.set(inputs, actions);
    list.itemsChanged();
    list.resize(600, 400);
    // The list has to be on the screen: a hidden row ends its copy confirmation, and this case
    // needs one that lasts.
    ASSERT_TRUE(showActive(list));
    HistoryItemRow* copied = list.rows()[0];
    copied->copyButton().click();
    ASSERT_TRUE(copied->copyFeedback().isVisible);

    // The new session at the top moves the others down by one: the copied row to 1, the expanded
    // one to 2 and the active one to 3.
    items.insert(items.begin(), makeItem("zero"));
    list.itemsChanged();
    const std::vector<HistoryItemRow*> rows = list.rows();
    ASSERT_EQ(idsOf(rows), idsOf(4));
    EXPECT_EQ(rows[1], copied);
    EXPECT_TRUE(copied->copyFeedback().isVisible) << "kept while its session stays listed";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->inputs().isExpanded, i == 2) << i;
        EXPECT_EQ(rows[i]->deleteButton().isEnabled(), i != 3) << i;
        EXPECT_TRUE(rows[i]->isVisibleTo(&list)) << i;
    }
    EXPECT_EQ(list.dividerCount(), 3);
    EXPECT_FALSE(list.showMoreButton().isVisibleTo(&list));
}

// Hand-written sessions whose transcripts would stall every layout: a row
// lays out a bounded prefix, each line isolated for direction, control
// characters as symbols; the record and the copy keep the whole text.
TEST_F(HistoryPagingTest, HostileTranscriptsShowABoundedPrefixIsolatedForDirection) {
    const std::string fsi = "\u2068", pdi = "\u2069", more = "\u2026";
    // One letter with 10,000 marks is a single character to a reader, so a limit on characters
    // alone would let it through whole.
    std::string marks = "a";
    for (int i = 0; i < 10'000; ++i) marks += "\u0301";
    // The number of marks a letter keeps in a row; further ones are dropped.
    std::string fifteenMarks;
    for (int i = 0; i < 15; ++i) fifteenMarks += "\u0301";
    // 20,000 words of five characters each, the space included, make the hundred thousand.
    std::string words;
    for (int i = 0; i < 20'000; ++i) words += "word ";
    // 300 letters with 40 marks each are 12,300 code points in 300 characters: the marks are too
    // many for each letter and the letters too many for the headline.
    std::string piled;
    for (int i = 0; i < 300; ++i) {
        piled += "x";
        for (int mark = 0; mark < 40; ++mark) piled += "\u0336";
    }
    std::string piledShown;
    // 62 letters with 15 marks each are 992 code points. That is well below 240 characters, so the
    // headline is ended here by its bound on code points.
    for (int i = 0; i < 62; ++i) {
        piledShown += "x";
        for (int mark = 0; mark < 15; ++mark) piledShown += "\u0336";
    }
    std::string firstWords;
    // 48 words of five characters are 240, the length at which a title is cut.
    for (int i = 0; i < 48; ++i) firstWords += "word ";
    const char rawControls[] = "nul\0bell\a esc\x1b[2J del\x7f nel\u0085 tab\tend";
    // The length is given, less the closing null: the text has a null of its own after "nul", and
    // a string made from the bare pointer would end there.
    const std::string controls(rawControls, sizeof rawControls - 1);
    // The ellipsis tells which limit cut the headline. It stands inside the isolate when the title
    // was cut at 240 characters and after the isolate when marks or code points were dropped, as
    // in the first and the last case.
    const struct {
        const char* name;
        std::string transcript;
        // The expanded row's one-line headline.
        std::string headline;
        // The start of the expanded transcript, and whether it is cut.
        std::string transcriptStart;
        // Only whether an ellipsis ends the text is checked for the cut; the exact place of the
        // cut is left to the bound on code points.
        bool transcriptIsCut;
    } cases[] = {
        {"ten thousand combining marks on one letter", marks + " ok", fsi + "a" + fifteenMarks + " ok" + pdi + more,
         fsi + "a" + fifteenMarks + " ok" + pdi, true},
        {"a hundred thousand characters", words, fsi + firstWords + more + pdi, fsi + firstWords, true},
        // The text's own direction controls show as symbols: none turns
        // around or hides what follows it.
        {"a right-to-left override", "\u202Eesrever", fsi + "\uFFFDesrever" + pdi, fsi + "\uFFFDesrever" + pdi, false},
        {"a close that would leave the isolate", "\u2069\u202Eevil", fsi + "\uFFFD\uFFFDevil" + pdi,
         fsi + "\uFFFD\uFFFDevil" + pdi, false},
        {"an isolate left open", "\u2067open", fsi + "\uFFFDopen" + pdi, fsi + "\uFFFDopen" + pdi, false},
        {"marks of direction and invisible characters", "\u200Fa\u200Eb\u202Ac\u202Cd\u200B\uFEFF",
         fsi + "\uFFFDa\uFFFDb\uFFFDc\uFFFDd\uFFFD\uFFFD" + pdi, fsi + "\uFFFDa\uFFFDb\uFFFDc\uFFFDd\uFFFD\uFFFD" + pdi,
         false},
        // Joiners within an emoji shape it and stay.
        {"a joined emoji", "\U0001F469\u200D\U0001F4BB ok", fsi + "\U0001F469\u200D\U0001F4BB ok" + pdi,
         fsi + "\U0001F469\u200D\U0001F4BB ok" + pdi, false},
        {"control characters", controls, fsi + "nul\u2400bell\u2407 esc\u241B[2J del\u2421 nel\uFFFD tab end" + pdi,
         fsi + "nul\u2400bell\u2407 esc\u241B[2J del\u2421 nel\uFFFD tab\tend" + pdi, false},
        {"line breaks of every kind", "one\r\ntwo\u2029three\rfour\u202E",
         fsi + "one" + pdi + " " + fsi + "two" + pdi + " " + fsi + "three" + pdi + " " + fsi + "four\uFFFD" + pdi,
         fsi + "one" + pdi + "\n" + fsi + "two" + pdi + "\n" + fsi + "three" + pdi + "\n" + fsi + "four\uFFFD" + pdi,
         false},
        {"marks piled on every letter", piled, fsi + piledShown + pdi + more, fsi + piledShown, true},
    };
    HistoryListView::Inputs inputs;
    HistoryListView::Actions actions;
    std::vector<std::string> copiedTexts;
    actions.onCopy = [&](const RecoveryItem& item) {
        copiedTexts.push_back(*item.metadata.finalTranscript);
        return true;
    };
    for (const auto& c : cases) {
        RecoveryItem item = makeItem(c.transcript);
        // The name carries an override that would turn the text after it around, and a line break
        // that could start a line of its own in the metadata.
        item.metadata.targetApplicationName = "\u202EliaM\r\nforged";
        // Each row is opened, so that headline and transcript can be read from the same row.
        inputs.expandedItemIDs.insert(item.id());
        items.push_back(item);
    }
    list.set(inputs, actions);
    list.itemsChanged();
    list.resize(640, 900);
    ASSERT_TRUE(showActive(list));
    const std::vector<HistoryItemRow*> rows = list.rows();
    // The rows are matched to the cases by position below, so the cases must fit on one page.
    ASSERT_EQ(rows.size(), std::size(cases));

    // Counts code points, leaving out the isolate marks and the ellipsis: the row adds those
    // itself, and they are not part of the text the bounds are meant for.
    const auto shownCodePoints = [](const QString& text) {
        std::size_t count = 0;
        for (const char32_t scalar : platform::unicode::unicodeScalars(text.toStdString()))
            count += scalar != 0x2068 && scalar != 0x2069 && scalar != 0x2026 ? 1 : 0;
        return count;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& c = cases[i];
        HistoryItemRow& row = *rows[i];
        const QString headline = row.headline().text();
        const QString transcript = row.transcriptLabel().text();
        EXPECT_EQ(headline.toStdString(), c.headline) << c.name;
        // Only the start is compared, since a cut transcript goes on beyond the given part; the
        // bound below limits the rest.
        EXPECT_TRUE(transcript.toStdString().starts_with(c.transcriptStart)) << c.name;
        EXPECT_EQ(transcript.endsWith(QChar(0x2026)), c.transcriptIsCut) << c.name;
        EXPECT_LE(shownCodePoints(headline), HistoryShownText::headlineCodePoints) << c.name;
        EXPECT_LE(shownCodePoints(transcript), HistoryShownText::transcriptCodePoints) << c.name;
        for (const QString& shown : {headline, transcript}) {
            for (const QChar character : shown) {
                // The list shows nothing of a raw control character but line breaks and tabs;
                // those two are layout and stay in the transcript.
                EXPECT_TRUE(character == u'\n' || character == u'\t' || character.category() != QChar::Other_Control)
                    << c.name << ": U+" << std::hex << static_cast<unsigned>(character.unicode());
            }
        }
        // The record and what is copied keep the whole text.
        EXPECT_EQ(row.inputs().item.metadata.finalTranscript, c.transcript) << c.name;
        // The copy goes through the list's action, which gets the session itself and so the full
        // text, not what the labels show.
        row.copyButton().click();
        ASSERT_EQ(copiedTexts.size(), i + 1) << c.name;
        EXPECT_EQ(copiedTexts.back(), c.transcript) << c.name;

        // The application's name cannot turn the status after it around:
        // its letters are laid out left to right, on the row's one line.
        const QString line = row.metadataLine().text();
        // The override becomes a replacement character and the line break a space, with each part
        // of the name in an isolate of its own.
        EXPECT_TRUE(line.contains(QString::fromStdString(fsi + "\uFFFDliaM" + pdi + " " + fsi + "forged" + pdi)))
            << c.name << ": " << line.toStdString();
        EXPECT_FALSE(line.contains(u'\n') || line.contains(u'\r')) << c.name;
        const QString status = QString::fromStdString(en("history.status.saved"));
        // Searched from the end, because the status stands after the application's name.
        const int start = line.lastIndexOf(status);
        ASSERT_GE(start, 0) << c.name << ": " << line.toStdString();
        // The line is laid out once more on its own to see where the letters really land: an
        // override still at work would leave the text as it is and only change its positions.
        QTextLayout layout(line, row.metadataLine().font());
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        // Wide enough for the whole line, as positions can only be compared while the letters
        // stand on one line.
        textLine.setLineWidth(10'000);
        layout.endLayout();
        // Compares each place in the status with the next. Read left to right the positions must
        // grow; a status turned around would make them fall.
        for (int position = start; position + 1 < start + status.size(); ++position) {
            EXPECT_LT(textLine.cursorToX(position), textLine.cursorToX(position + 1)) << c.name << " at " << position;
        }
    }

    // Closed, a row's headline wraps onto its two lines: a line break of
    // the text starts none of its own.
    inputs.expandedItemIDs.clear();
    // Closing the rows sets their headlines again, now for two lines, so the texts are read anew
    // and not taken from above.
    list.set(inputs, actions);
    for (std::size_t i = 0; i < list.rows().size(); ++i) {
        const QString headline = list.rows()[i]->headline().text();
        EXPECT_FALSE(headline.contains(u'\n') || headline.contains(u'\r') || headline.contains(QChar(0x2029)))
            << cases[i].name << ": " << headline.toStdString();
    }
}

// The history as a part of the whole dashboard: the cases change the model and look at the
// section, or press in the section and look at the view and the fake operations.
class DashboardHistoryTest : public DashboardTest {
protected:
    // makeQuiet comes before the view is built, so the view starts from the model in that state.
    void SetUp() override {
        makeQuiet();
        view = std::make_unique<DashboardView>(*model, dashboardEnvironment());
    }
    // Belongs to the view and is gone with it, so it is asked for each time and not kept.
    DashboardHistorySection& section() { return view->history(); }
};

// The header has two sources, the number of sessions and the stored bytes, and they can disagree:
// bytes may be left with no session listed.
TEST_F(DashboardHistoryTest, HeaderFollowsSessionsAndStoredBytes) {
    model->setRecentItems({});
    model->setStorageBytes(0);
    EXPECT_FALSE(section().deleteAllButton().isEnabled());
    EXPECT_FALSE(section().countBadge().isVisibleTo(view.get()));
    EXPECT_EQ(section().storageLabel().text().toStdString(), "Zero KB " + en("common.local"));
    ASSERT_NE(section().emptyState(), nullptr);
    EXPECT_TRUE(section().emptyState()->isVisibleTo(view.get()));

    model->setStorageBytes(2'500'000);
    EXPECT_TRUE(section().deleteAllButton().isEnabled()) << "stored audio is left";
    // Sizes are decimal: 2,500,000 bytes are 2.5 MB.
    EXPECT_EQ(section().storageLabel().text().toStdString(), "2.5 MB " + en("common.local"));
    model->setRecentItems({makeItem("one"), makeItem("two")});
    EXPECT_EQ(section().countBadge().text(), QStringLiteral("2"));
    EXPECT_TRUE(section().list().isVisibleTo(view.get()));
    model->setPhase(DictationPhase::recording);
    // Deleting everything would take the session being recorded with it, so the button goes
    // although there are sessions. The rows lose only transcribing and can still be copied.
    EXPECT_FALSE(section().deleteAllButton().isEnabled());
    EXPECT_TRUE(section().list().inputs().transcriptionIsDisabled);
    EXPECT_FALSE(section().list().inputs().interactionIsDisabled);
    model->setPhase(DictationPhase::idle);

    section().header().click();
    EXPECT_FALSE(section().list().isVisibleTo(view.get()));
    // The press is saved at once under the section's key, so the next dashboard can open in the
    // same state.
    EXPECT_EQ(environment.defaults().boolValue(DashboardHistorySection::expandedKey), false);
    // Bytes change while the section is closed; the header stays visible then and has to keep up.
    model->setStorageBytes(3'000'000);
    EXPECT_EQ(section().storageLabel().text().toStdString(), "3 MB " + en("common.local")) << "collapsed, still live";
}

// A large history takes a while to list at a launch: until it is listed the
// card says it is being counted, not that there are no dictations and no
// bytes.
TEST_F(DashboardHistoryTest, UntilTheHistoryIsListedTheCardSaysItIsBeingCounted) {
    // The model has no sessions here, which is just the state that could be mistaken for an empty
    // history. The empty state already exists and is only kept hidden.
    model->setHistoryIsListed(false);
    EXPECT_TRUE(section().countingNote().isVisibleTo(view.get()));
    EXPECT_EQ(section().countingNote().text().toStdString(), en("history.counting"));
    ASSERT_NE(section().emptyState(), nullptr);
    EXPECT_FALSE(section().emptyState()->isVisibleTo(view.get()));
    EXPECT_FALSE(section().storageLabel().isVisibleTo(view.get()));
    EXPECT_FALSE(section().countBadge().isVisibleTo(view.get()));

    model->setHistoryIsListed(true);
    EXPECT_FALSE(section().countingNote().isVisibleTo(view.get()));
    // Listed and still without sessions: only now is it true that there are none, so the note
    // gives way to the empty state.
    EXPECT_TRUE(section().emptyState()->isVisibleTo(view.get()));
    EXPECT_TRUE(section().storageLabel().isVisibleTo(view.get()));
}

// Sizes are written as the interface language writes them.
TEST_F(DashboardHistoryTest, TheStoredSizeIsInTheInterfaceLanguage) {
    // The language changes on the same dashboard and model, so the label also has to follow a
    // switch while it exists.
    for (const InterfaceLanguage language : {InterfaceLanguage::russian, InterfaceLanguage::french}) {
        model->publishInterfaceLanguage(language);
        model->setStorageBytes(0);
        const std::string zero = section().storageLabel().text().toStdString();
        // The expected text below comes from the same formatter as the label, so both could be
        // wrong alike. Looking for the English word is the check that does not depend on it.
        EXPECT_EQ(zero.find("Zero"), std::string::npos) << zero;
        EXPECT_EQ(zero, L10n::fileByteCount(0, language) + " " + L10n::string("common.local", language));
        model->setStorageBytes(2'500'000);
        EXPECT_EQ(section().storageLabel().text().toStdString(),
                  L10n::fileByteCount(2'500'000, language) + " " + L10n::string("common.local", language));
    }
}

TEST_F(DashboardHistoryTest, TheSectionOpensAndClosesOverAnAnimation) {
    model->setRecentItems({makeItem("one")});
    ASSERT_TRUE(showActive(*view));
    section().header().click();
    std::set<QByteArray> animated;
    // The names are collected in a set, so the order in which the animations were started does not
    // matter.
    for (QPropertyAnimation* animation : runningAnimations(section())) {
        animated.insert(animation->propertyName());
        EXPECT_EQ(animation->duration(), 160);
        EXPECT_EQ(animation->easingCurve(), VelmoraMotion::easeInOut());
    }
    EXPECT_EQ(animated, (std::set<QByteArray>{"maximumHeight", "rotation"}));
    finishAnimations(*view);
    EXPECT_FALSE(section().list().isVisibleTo(view.get()));
    // The section's chevron makes a quarter turn, 0 closed and 90 open, while a row's makes half a
    // turn between 90 and 270.
    EXPECT_EQ(section().chevron().rotation(), 0);
    section().header().click();
    finishAnimations(*view);
    EXPECT_TRUE(section().list().isVisibleTo(view.get()));
    EXPECT_EQ(section().chevron().rotation(), 90);
}

// Follows a press from the row through the list to its receiver: expansion and deletion end in the
// view's state, transcribing and copying in the operations behind the model.
TEST_F(DashboardHistoryTest, RowActionsReachTheDashboardAndTheController) {
    const RecoveryItem first = makeItem("first");
    const RecoveryItem second = makeItem("second");
    model->setRecentItems({first, second});
    auto rows = section().list().rows();
    ASSERT_EQ(rows.size(), 2u);

    rows[0]->summaryButton().click();
    // The view keeps the open sessions by id, so the state does not depend on the row objects.
    EXPECT_EQ(view->expandedHistoryItemIDs(), std::set<platform::foundation::Uuid>{first.id()});
    section().list().rows()[0]->summaryButton().click();
    EXPECT_TRUE(view->expandedHistoryItemIDs().empty()) << "twice leaves the set as it was";

    section().list().rows()[1]->deleteButton().click();
    // A press on delete only marks the session as waiting for an answer; clearing the mark, as
    // done below, takes the request back.
    ASSERT_TRUE(view->pendingDeleteItem());
    EXPECT_EQ(view->pendingDeleteItem()->id(), second.id());
    view->setPendingDeleteItem(std::nullopt);

    // A new transcript opens its row, even one closed meanwhile.
    RecoveryItem audioOnly = makeItem("");
    audioOnly.metadata.finalTranscript.reset();
    std::filesystem::create_directories(audioOnly.directoryURL);
    // Set before the session is listed, because its recording is judged when its row is made. The
    // file is still written, since a session without one is never judged.
    section().list().setAudioAssessor([](const std::filesystem::path&) { return CapturedAudioAssessment::usable(3); });
    std::ofstream(audioOnly.directoryURL / "audio.caf") << "x";
    model->setRecentItems({first, second, audioOnly});
    auto* row = section().list().rows()[2];
    ASSERT_TRUE(row->transcribeButton().isVisibleTo(row));
    row->transcribeButton().click();
    ASSERT_EQ(operations.recovered.size(), 1u);
    // The fake holds the answer back until the test gives it. A failed transcription brings no
    // text, so the row stays closed.
    operations.pendingRecovery(false);
    EXPECT_FALSE(view->expandedHistoryItemIDs().contains(audioOnly.id()));
    row->transcribeButton().click();
    // The second try succeeds, and the view opens the row by the session's id without a press on
    // its summary.
    operations.pendingRecovery(true);
    EXPECT_TRUE(view->expandedHistoryItemIDs().contains(audioOnly.id()));

    section().list().rows()[0]->copyButton().click();
    ASSERT_EQ(operations.copied.size(), 1u);
    // The copy arrives with the session of the row pressed, not merely as some copy.
    EXPECT_EQ(operations.copied[0].id(), first.id());
}

// However many sessions are stored, the badge counts them all, the list
// shows a page, and a step of a dictation presents no row again.
TEST_F(DashboardHistoryTest, TheBadgeCountsEverySessionWhileAStepOfADictationPresentsNoRow) {
    int clockReads = 0;
    // Set before the sessions are listed, so the count covers the clock from the first
    // presentation on.
    section().list().setNow([&] {
        ++clockReads;
        return Date::now();
    });
    std::vector<RecoveryItem> items;
    for (int i = 0; i < 50'000; ++i) items.push_back(makeItem("session " + std::to_string(i)));
    model->setRecentItems(items);
    // The count is written without a separator between the thousands, and it comes from all
    // sessions although one page of rows exists.
    EXPECT_EQ(section().countBadge().text(), QStringLiteral("50000"));
    const std::vector<HistoryItemRow*> rows = section().list().rows();
    ASSERT_EQ(rows.size(), HistoryListView::pageSize);
    EXPECT_EQ(rows[0]->inputs().item.id(), items[0].id());

    const int reads = clockReads;
    // The phases of a full dictation in their order, each with a new status text, so both kinds of
    // change reach the dashboard.
    for (const DictationPhase phase : {DictationPhase::arming, DictationPhase::recording, DictationPhase::transcribing,
                                       DictationPhase::delivered, DictationPhase::idle}) {
        model->setPhase(phase);
        model->setStatusDetail(std::string(rawValue(phase)));
        // The rows and the settings are blocked by the same rule, so the two cannot drift apart
        // from phase to phase.
        EXPECT_EQ(section().list().inputs().transcriptionIsDisabled, view->settingsAreDisabled());
    }
    EXPECT_EQ(section().list().rows(), rows);
    EXPECT_EQ(clockReads, reads) << "no row was presented again";
}

// A closed dashboard reads nothing of the controller; shown again, it
// catches up with everything that changed meanwhile.
TEST_F(DashboardHistoryTest, AClosedDashboardReadsNothingAndCatchesUpWhenShown) {
    int judged = 0;
    // The first two sessions have transcripts and are never judged, so a count above zero can only
    // come from the one added later.
    section().list().setAudioAssessor([&](const std::filesystem::path&) {
        ++judged;
        return CapturedAudioAssessment::usable(3);
    });
    const RecoveryItem first = makeItem("first");
    const RecoveryItem second = makeItem("second");
    model->setRecentItems({first, second});
    ASSERT_TRUE(showActive(*view));
    const std::vector<HistoryItemRow*> rows = section().list().rows();
    ASSERT_EQ(rows.size(), 2u);

    view->hide();
    RecoveryItem audioOnly = makeItem("");
    audioOnly.metadata.finalTranscript.reset();
    std::filesystem::create_directories(audioOnly.directoryURL);
    std::ofstream(audioOnly.directoryURL / "audio.caf") << "x";
    // Three changes of different kinds, to the sessions, the phase and the bytes, so that none of
    // them slips through while the view is closed.
    model->setRecentItems({audioOnly, first, second});
    model->setPhase(DictationPhase::recording);
    model->setStorageBytes(2'500'000);
    // The section still shows what it had when it was closed: two rows, the old count and
    // transcribing allowed.
    EXPECT_EQ(section().list().rows(), rows);
    EXPECT_EQ(judged, 0) << "no recording opened while closed";
    EXPECT_FALSE(section().list().inputs().transcriptionIsDisabled);
    EXPECT_EQ(section().countBadge().text(), QStringLiteral("2"));

    // Opened again as the tray opens it; the desktop need not give it the
    // focus.
    view->show();
    // Only being visible is required; waiting for the window to become active could fail on a
    // desktop that keeps the focus elsewhere.
    ASSERT_TRUE(view->isVisible());
    const std::vector<HistoryItemRow*> shown = section().list().rows();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0]->inputs().item.id(), audioOnly.id());
    // Catching up makes a row for the new session alone; the two earlier rows are the same
    // objects, now one place down.
    EXPECT_EQ(std::vector<HistoryItemRow*>(shown.begin() + 1, shown.end()), rows);
    // The recording that came while the view was closed is judged once, however many changes were
    // made in between.
    EXPECT_EQ(judged, 1);
    EXPECT_TRUE(section().list().inputs().transcriptionIsDisabled);
    // The row is new but takes on the phase set in the meantime: recording blocks transcribing.
    EXPECT_FALSE(shown[0]->transcribeButton().isEnabled());
    EXPECT_EQ(section().countBadge().text(), QStringLiteral("3"));
    EXPECT_EQ(section().storageLabel().text().toStdString(), "2.5 MB " + en("common.local"));
}

// Saves a picture of the section with three typical rows for looking at, and checks the symbols
// and the time of those rows besides.
TEST_F(DashboardHistoryTest, HistoryScreenshot) {
    SessionMetadata delivered = transcribed(DictationPhase::delivered);
    delivered.targetApplicationName = "Mail";
    SessionMetadata copied = transcribed(DictationPhase::delivered, "paste-unverified");
    copied.finalTranscript = "Copied because the field could not be verified, a longer text that wraps onto a "
                             "second line of the headline in the collapsed row.";
    // Neither text nor recording: nothing is written into its folder, so the row has to show that
    // there is nothing to use.
    SessionMetadata failed;
    failed.id = platform::foundation::Uuid::random();
    failed.phase = DictationPhase::recoverable;
    failed.errorMessage = "The recording ended early.";
    const Date now = Date::now();
    std::vector<RecoveryItem> items;
    // The loop works on copies, so the sessions above keep their own times.
    for (SessionMetadata metadata : {delivered, copied, failed}) {
        // 300 seconds before now, which the rows write as five minutes.
        metadata.updatedAt = Date::fromTimeIntervalSince1970(now.timeIntervalSince1970() - 300);
        items.push_back(RecoveryItem{metadata, folder.path() / metadata.id.uuidString()});
    }
    model->setStorageBytes(12'400'000);
    model->setRecentItems(items);
    // High enough that the whole section lies inside the window and is laid out in full for the
    // picture.
    view->resize(700, 2600);
    ASSERT_TRUE(showActive(*view));
    processEventsFor(100);
    QImage shot = section().grab().toImage();
    // The folder is fixed when the tests are built. Creating it is no error if it is there
    // already, so a later run replaces the picture.
    const std::filesystem::path gallery = VELMORA_UI_GALLERY_FOLDER;
    std::filesystem::create_directories(gallery);
    ASSERT_TRUE(shot.save(QString::fromStdString((gallery / "dashboard-history.png").string()), "PNG"));
    const auto rows = section().list().rows();
    ASSERT_EQ(rows.size(), 3u);
    // The inserted and the copied session share the checkmark; only the status text tells them
    // apart.
    EXPECT_EQ(rows[0]->badge().symbolName(), "checkmark");
    EXPECT_EQ(rows[1]->badge().symbolName(), "checkmark");
    EXPECT_EQ(rows[2]->badge().symbolName(), "xmark");
    EXPECT_EQ(rows[0]->timestamp().text(), QStringLiteral("5 min. ago"));
}

} // namespace
} // namespace velmora::testing
