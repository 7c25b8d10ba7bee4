/*
 * Drives the dashboard's vocabulary section inside a real DashboardView and compares what its
 * widgets show with what reaches the model. The tests work in two directions: they set the model
 * and read the widgets, or they type and click and then read the model, the saved defaults and the
 * log of calls kept in operations. Rows are looked up by object name in the live lists, so several
 * tests let the event loop run first. State that is reached over an animation is read after
 * finishAnimations, or with motion reduced.
 */
#include "DashboardTestSupport.h"

#include "Velmora/Cleanup/TextSnippets.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/CountBadge.h"
#include "Velmora/UI/CustomWordsBoostSettings.h"
#include "Velmora/UI/DashboardVocabularySettings.h"
#include "Velmora/UI/SettingsSwitchHeader.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraChevron.h"
#include "Velmora/UI/VelmoraMotion.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSwitchControl.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <set>

namespace velmora::testing {
namespace {

// The model, the view, the environment and the recorded operations come from DashboardTest. This
// class adds only the set-up of a shown view and short ways to its vocabulary section.
class DashboardVocabularyTest : public DashboardTest {
protected:
    // The window has to be shown and active because several tests check keyboard focus. A failed
    // assertion here makes GoogleTest skip the test body, so the bodies may use the view without
    // checking it.
    void SetUp() override {
        makeQuiet();
        view = std::make_unique<DashboardView>(*model, dashboardEnvironment());
        ASSERT_TRUE(showActive(*view));
    }
    DashboardVocabularySettings& section() { return view->vocabularySettings(); }
    // Asks for English by name, so the expected texts do not depend on the interface language that
    // is set. The arguments fill the places in the text, such as the word in the message about a
    // duplicate.
    std::string en(std::string_view key, std::vector<FormatArgument> arguments = {}) {
        return L10n::string(key, InterfaceLanguage::english, arguments);
    }
    // Replaces the whole draft and calls the add method directly. The button is passed by, so
    // drafts for which it is disabled, such as spaces alone, can be submitted too.
    void typeAndAdd(const std::string& draft) {
        section().vocabularyField().setText(QString::fromStdString(draft));
        section().addVocabularyEntry();
    }
};

// One view serves all the cases, and each add has to replace the feedback of the case before it.
TEST_F(DashboardVocabularyTest, FeedbackFollowsTheControllersAnswerAndOnlyAnAdditionClearsTheDraft) {
    // Holds word0 to word249, exactly the 250 entries named in the message about the limit. The
    // last case relies on word7 being among them.
    std::vector<std::string> full;
    for (int i = 0; i < 250; ++i) full.push_back("word" + std::to_string(i));
    // The flag isError decides three expectations at once: the section's own error flag, the
    // orange colour of the label, and whether the draft stays in the field.
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::string draft;
        std::string feedback;
        bool isError;
    };
    // The drafts also pin down how a word is compared: outer spaces are dropped, letter case is
    // ignored, and the message names the stored spelling, so " kubernetes " is answered with
    // Kubernetes. 81 letters are one more than the 80 allowed. WORD7 against the full list has to
    // be reported as a duplicate and not as the limit, so the search for duplicates takes
    // precedence.
    const std::vector<Case> cases{
        {"added, as stored", {}, "  Kubernetes  ", en("vocabulary.added", {"Kubernetes"}), false},
        {"duplicate names the stored entry",
         {"Kubernetes"},
         " kubernetes ",
         en("vocabulary.duplicate", {"Kubernetes"}),
         true},
        {"empty", {}, "   ", en("vocabulary.invalid.empty"), true},
        {"separator", {}, "one, two", en("vocabulary.invalid.separator"), true},
        {"too long", {}, std::string(81, 'a'), en("vocabulary.invalid.too_long", {std::int64_t{80}}), true},
        {"limit", full, "one more", en("vocabulary.invalid.limit", {std::int64_t{250}}), true},
        {"duplicate in a full list", full, "WORD7", en("vocabulary.duplicate", {"word7"}), true},
    };
    for (const Case& testCase : cases) {
        // Starts each case from its own list; otherwise the word added by the first case would
        // still be stored in the later ones.
        model->setVocabularyEntries(testCase.stored);
        // Takes the focus away from the field, so that the last check of the loop shows that
        // adding brings it back, after a refusal as well as after a success.
        view->setFocus();
        typeAndAdd(testCase.draft);
        // Stops here when there is no feedback, because the next line dereferences the optional.
        ASSERT_TRUE(section().vocabularyFeedback()) << testCase.name;
        EXPECT_EQ(*section().vocabularyFeedback(), testCase.feedback) << testCase.name;
        EXPECT_EQ(section().vocabularyFeedbackIsError(), testCase.isError) << testCase.name;
        EXPECT_EQ(section().feedbackLabel().text().toStdString(), testCase.feedback) << testCase.name;
        // Comparing the two truth values checks both directions: an error has to be orange, and a
        // success must not be.
        EXPECT_EQ(section().feedbackLabel().palette().color(QPalette::WindowText) == VelmoraTextStyle::orange(),
                  testCase.isError)
            << testCase.name;
        // A refused draft stays exactly as it was typed, outer spaces included, so that it can be
        // corrected. A success empties the field.
        EXPECT_EQ(section().vocabularyField().text().toStdString(), testCase.isError ? testCase.draft : "")
            << testCase.name;
        EXPECT_TRUE(waitUntil([&] { return section().vocabularyField().hasFocus(); })) << testCase.name;
    }
}

TEST_F(DashboardVocabularyTest, ReturnOnSpacesAsksTheControllerEvenWithTheButtonDisabled) {
    QLineEdit& field = section().vocabularyField();
    field.setFocus();
    // Real key presses are used here instead of setText and a direct call, so the path from the
    // Return key to the add method is tested as well.
    QTest::keyClicks(&field, QStringLiteral("   "));
    EXPECT_FALSE(section().vocabularyAddButton().isEnabled());
    QTest::keyClick(&field, Qt::Key_Return);
    // The log shows all three spaces, so the field hands its text on untrimmed and it is the
    // answer to this call that turns a blank draft down.
    EXPECT_EQ(operations.calls.back(), "addVocabularyEntry(   )");
    EXPECT_EQ(section().vocabularyFeedback(), std::optional<std::string>(en("vocabulary.invalid.empty")));

    // While busy the field still adds, the other controls wait.
    model->setPhase(DictationPhase::recording);
    field.setText(QStringLiteral("Velmora"));
    QTest::keyClick(&field, Qt::Key_Return);
    // The blank draft above stored nothing, so the list has to hold this one word and nothing
    // else.
    EXPECT_EQ(model->vocabularyEntries(), std::vector<std::string>{"Velmora"});
    EXPECT_TRUE(field.isEnabled());
    EXPECT_FALSE(section().vocabularyAddButton().isEnabled());
    EXPECT_FALSE(section().snippetShortcutField().isEnabled());
    EXPECT_FALSE(section().snippetReplacementField().isEnabled());
    EXPECT_FALSE(section().snippetAddButton().isEnabled());
    EXPECT_FALSE(section().voiceCommandsSwitch().control().isEnabled());
    EXPECT_FALSE(section().fillerWordsSwitch().control().isEnabled());
    // The row of the word just added is covered too: while recording, an entry can neither be
    // removed nor be given a spoken form.
    for (QToolButton* remove : section().vocabularyList().findChildren<QToolButton*>(QStringLiteral("remove"))) {
        EXPECT_FALSE(remove->isEnabled());
    }
    for (QLineEdit* spoken : section().vocabularyList().findChildren<QLineEdit*>()) {
        EXPECT_FALSE(spoken->isEnabled());
    }
}

TEST_F(DashboardVocabularyTest, RowsCountsAndRemovalFollowTheController) {
    model->setVocabularyEntries({"Alpha", "Beta"});
    EXPECT_EQ(section().vocabularyCount().text(), QStringLiteral("2"));
    // Lets the event loop run before the rows are searched for, since the checks below need
    // exactly one button and one field for each entry.
    processEventsFor(20);
    auto removes = section().vocabularyList().findChildren<QToolButton*>(QStringLiteral("remove"));
    // The buttons are used by index below, so a wrong count has to end the test here. The tool tip
    // then confirms that the first button belongs to Alpha.
    ASSERT_EQ(removes.size(), 2);
    EXPECT_EQ(removes[0]->toolTip().toStdString(), en("vocabulary.remove.help", {"Alpha"}));
    EXPECT_EQ(section().vocabularyList().findChildren<QLineEdit*>().size(), 2) << "a spoken form per entry";

    // Alpha is already stored, so this changes no entry and only raises the duplicate message,
    // which gives the removal below something to clear.
    typeAndAdd("Alpha");
    ASSERT_TRUE(section().vocabularyFeedback());
    // The refused add left the entries as they were, so the button found earlier still belongs to
    // Alpha.
    removes[0]->click();
    EXPECT_EQ(model->vocabularyEntries(), std::vector<std::string>{"Beta"});
    EXPECT_FALSE(section().vocabularyFeedback()) << "removing clears the feedback";
    EXPECT_FALSE(section().feedbackLabel().isVisibleTo(view.get()));
    EXPECT_EQ(section().vocabularyCount().text(), QStringLiteral("1"));

    // A spoken form is written through the controller as it is typed.
    processEventsFor(20);
    // The fields are looked up anew, because the removal changed the rows; the only one left
    // belongs to Beta.
    auto spoken = section().vocabularyList().findChildren<QLineEdit*>();
    ASSERT_EQ(spoken.size(), 1);
    spoken[0]->setFocus();
    QTest::keyClicks(spoken[0], QStringLiteral("bay ta"));
    // No Return is pressed and the focus stays in the field, so the text can only have been saved
    // by the key presses themselves.
    EXPECT_EQ(operations.vocabularyPronunciation("Beta"), "bay ta");
}

TEST_F(DashboardVocabularyTest, SnippetsReplaceVariantsInPlaceAndKeepDraftsWhenFull) {
    // The snippet to be replaced stands in the middle, so that moving it to either end would show.
    model->setTextSnippets({{"brb", "be right back"}, {"sig", "Kind regards"}, {"addr", "Main Street 1"}});
    QLineEdit& shortcut = section().snippetShortcutField();
    QLineEdit& replacement = section().snippetReplacementField();

    // A variant in letter case and width replaces the snippet where it is.
    shortcut.setText(QStringLiteral("ＳＩＧ"));
    // The shortcut above is in full-width capitals, yet it has to match the stored sig.
    replacement.setText(QStringLiteral("Best wishes"));
    EXPECT_TRUE(section().snippetAddButton().isEnabled());
    section().snippetAddButton().click();
    // Still three snippets, with the new text at index 1: the old one was replaced where it stood,
    // neither appended to nor removed and added again at the end.
    ASSERT_EQ(model->textSnippets().size(), 3u);
    EXPECT_EQ(model->textSnippets()[1].replacement, "Best wishes");
    // The expected id is made from the plain shortcut and an empty replacement, so it also shows
    // that the replacement text plays no part in a snippet's identity.
    EXPECT_EQ(model->textSnippets()[1].id(), TextSnippet({"sig", ""}).id());
    EXPECT_TRUE(shortcut.text().isEmpty());
    EXPECT_TRUE(replacement.text().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return shortcut.hasFocus(); }));

    // Return in the shortcut field with no replacement moves on.
    shortcut.setText(QStringLiteral("tx"));
    // Nothing is stored yet, as the unchanged count below shows. A snippet needs both texts, so
    // the add button stays disabled as well.
    QTest::keyClick(&shortcut, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return replacement.hasFocus(); }));
    EXPECT_EQ(model->textSnippets().size(), 3u);
    EXPECT_FALSE(section().snippetAddButton().isEnabled());
    QTest::keyClicks(&replacement, QStringLiteral("thanks"));
    // With both fields filled, Return in the second one adds the snippet, and the count goes from
    // three to four.
    QTest::keyClick(&replacement, Qt::Key_Return);
    ASSERT_EQ(model->textSnippets().size(), 4u);
    EXPECT_EQ(section().snippetCount().text(), QStringLiteral("4"));

    // A full list keeps what was typed.
    std::vector<TextSnippet> full;
    // Fills the list exactly to its maximum with the shortcuts s0, s1 and so on. None of them
    // matches "new one" below, so that draft cannot pass as the replacement of a stored snippet.
    for (std::size_t i = 0; i < TextSnippets::maximumSnippetCount; ++i) {
        full.push_back({"s" + std::to_string(i), "text " + std::to_string(i)});
    }
    model->setTextSnippets(full);
    shortcut.setText(QStringLiteral("new one"));
    replacement.setText(QStringLiteral("more"));
    section().addTextSnippetEntry();
    EXPECT_EQ(model->textSnippets(), full);
    EXPECT_EQ(shortcut.text(), QStringLiteral("new one"));
    EXPECT_EQ(replacement.text(), QStringLiteral("more"));
    // The feedback line belongs to the words alone; after a refused snippet the only sign is that
    // both drafts are still there.
    EXPECT_FALSE(section().vocabularyFeedback()) << "snippets show no feedback";
}

// A snippet's row: the shortcut in the callout style at medium weight, the
// replacement in the callout style, and between them an arrow the row draws
// itself, so that no widget of its own stands there (a screen reader would
// announce one; the desktop test reads the program as one does).
TEST_F(DashboardVocabularyTest, ASnippetRowDrawsItsArrowBetweenShortcutAndReplacement) {
    // With a single snippet stored, the search by name below can find only its row.
    model->setTextSnippets({{"brb", "be right back"}});
    processEventsFor(20);
    QWidget* row = section().snippetList().findChild<QWidget*>(QStringLiteral("row"));
    ASSERT_NE(row, nullptr);
    const auto labels = row->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2) << "the shortcut and the replacement, nothing else";
    // Tells the two labels apart by their text, so the test does not depend on the order in which
    // they were created.
    QLabel* shortcut = labels[0]->text() == QStringLiteral("brb") ? labels[0] : labels[1];
    QLabel* replacement = shortcut == labels[0] ? labels[1] : labels[0];
    EXPECT_EQ(replacement->text(), QStringLiteral("be right back"));
    // Copies the callout font and changes only its weight, so the comparison below also fails when
    // size or family differ.
    QFont medium = VelmoraTextStyle::callout();
    medium.setWeight(QFont::Medium);
    EXPECT_EQ(shortcut->font(), medium);
    EXPECT_EQ(replacement->font(), VelmoraTextStyle::callout());

    // Something is drawn between the two texts.
    const QImage picture = renderAlone(*row);
    // Widget geometry is in logical pixels and the picture in device pixels, so the edges have to
    // be scaled. QRect::right() is the last column inside the label, hence the added one: a right
    // edge of 39 at a scale of 2 starts the strip at column 80.
    const qreal scale = picture.devicePixelRatio();
    const int from = static_cast<int>((shortcut->geometry().right() + 1) * scale);
    const int to = static_cast<int>(replacement->geometry().left() * scale);
    // Without a gap between the labels the strip would be empty, and the count below would say
    // nothing about the arrow.
    ASSERT_LT(from, to);
    // Counts the pixels in the strip that are not fully transparent. This tells an arrow from an
    // empty gap only as long as the row paints no background there.
    int marked = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = from; x < to; ++x) marked += picture.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    EXPECT_GT(marked, 10) << "no arrow between the shortcut and the replacement";
}

TEST_F(DashboardVocabularyTest, SwitchesWriteOnlyRealChanges) {
    // Both spies are attached before the first click, so their counts cover the whole test and
    // also show whether one switch sets off the signal of the other.
    QSignalSpy voice(model.get(), &AppModel::voiceCommandsEnabledChanged);
    QSignalSpy filler(model.get(), &AppModel::fillerWordsRemovalEnabledChanged);
    const bool voiceBefore = model->voiceCommandsEnabled();
    section().voiceCommandsSwitch().control().click();
    EXPECT_EQ(model->voiceCommandsEnabled(), !voiceBefore);
    EXPECT_EQ(voice.count(), 1);
    EXPECT_EQ(section().voiceCommandsSwitch().control().objectName(), QStringLiteral("snippets.voice_commands"));
    EXPECT_EQ(section().fillerWordsSwitch().control().objectName(), QStringLiteral("dashboard.filler_words"));
    const bool fillerBefore = model->fillerWordsRemovalEnabled();
    // Two clicks lead back to the starting value but are two real changes, so two signals are
    // expected while the value ends where it began.
    section().fillerWordsSwitch().control().click();
    section().fillerWordsSwitch().control().click();
    EXPECT_EQ(model->fillerWordsRemovalEnabled(), fillerBefore);
    EXPECT_EQ(filler.count(), 2);
    EXPECT_EQ(voice.count(), 1);
}

TEST_F(DashboardVocabularyTest, CollapsingKeepsTheHeaderAndIsRemembered) {
    // The draft is there to show at the end that collapsing only hides the field and keeps its
    // text.
    section().vocabularyField().setText(QStringLiteral("draft"));
    EXPECT_TRUE(section().body().isVisibleTo(view.get()));
    // The header's accessible name says what the next click will do, so an open section offers to
    // collapse.
    EXPECT_EQ(section().header().accessibleName().toStdString(), en("vocabulary.collapse"));
    section().header().click();
    // The body stays visible while the section closes, so the animation has to end before the
    // closed state can be read.
    finishAnimations(*view);
    EXPECT_FALSE(section().body().isVisibleTo(view.get()));
    EXPECT_EQ(section().chevron().rotation(), 0) << "pointing right";
    EXPECT_EQ(section().header().accessibleName().toStdString(), en("vocabulary.expand"));
    EXPECT_EQ(environment.defaults().boolValue(DashboardVocabularySettings::expandedKey), false);
    model->setVocabularyEntries({"Alpha"});
    EXPECT_EQ(section().vocabularyCount().text(), QStringLiteral("1")) << "the badge follows while collapsed";

    // A second view over the same model and defaults has to start collapsed, so the state is taken
    // from what was saved and not from the first view.
    DashboardView second(*model, dashboardEnvironment());
    EXPECT_FALSE(second.vocabularySettings().isVocabularyExpanded());
    section().header().click();
    finishAnimations(*view);
    EXPECT_EQ(section().chevron().rotation(), 90) << "pointing down";
    EXPECT_TRUE(section().body().isVisibleTo(view.get()));
    EXPECT_EQ(section().vocabularyField().text(), QStringLiteral("draft"));
}

// The section opens and closes over an ease-in-out animation of 0.16 s of
// its height and its chevron; where motion is reduced it changes at once.
TEST_F(DashboardVocabularyTest, OpeningAndClosingAreAnimatedUnlessMotionIsReduced) {
    // Gathers the names in a set, so the order in which the animations are found does not matter.
    // When nothing is running the set is empty and the comparison fails, so the check cannot pass
    // by default.
    const auto expectDisclosure = [&](const std::vector<QPropertyAnimation*>& animations) {
        std::set<QByteArray> properties;
        for (QPropertyAnimation* animation : animations) {
            properties.insert(animation->propertyName());
            EXPECT_EQ(animation->duration(), 160) << animation->propertyName().constData();
            EXPECT_EQ(animation->easingCurve(), VelmoraMotion::easeInOut());
        }
        EXPECT_EQ(properties, (std::set<QByteArray>{"maximumHeight", "rotation"}));
    };
    // The section starts open, so the first click closes it.
    section().header().click();
    expectDisclosure(runningAnimations(section()));
    EXPECT_TRUE(section().body().isVisibleTo(view.get())) << "it closes over the animation";
    finishAnimations(*view);
    EXPECT_FALSE(section().body().isVisibleTo(view.get()));
    EXPECT_EQ(section().chevron().rotation(), 0);

    section().header().click();
    expectDisclosure(runningAnimations(section()));
    // Closed again half way: it turns back from where it is.
    section().header().click();
    // Three clicks in all have closed, opened and closed it, so it has to end closed even though
    // the opening was never completed.
    finishAnimations(*view);
    EXPECT_FALSE(section().body().isVisibleTo(view.get()));
    EXPECT_EQ(section().chevron().rotation(), 0);
    // QWIDGETSIZE_MAX is Qt's value for no limit. A limit left over from the animation would cut
    // the body off as soon as rows were added.
    EXPECT_EQ(section().body().maximumHeight(), QWIDGETSIZE_MAX) << "the body keeps no borrowed height";

    // Created only now, so that the clicks above are animated; it stays in force to the end of the
    // test.
    ReducedMotion reduced;
    section().header().click();
    // Everything is read straight after the click, without finishAnimations, because the change
    // must already be complete.
    EXPECT_TRUE(runningAnimations(section()).empty());
    EXPECT_TRUE(section().body().isVisibleTo(view.get()));
    EXPECT_EQ(section().chevron().rotation(), 90);
}

// A removed entry or snippet leaves at once, and a picture of its row
// closes over 0.14 s where it was; nothing of it stays to be pressed.
TEST_F(DashboardVocabularyTest, ARemovedRowClosesOverAnAnimation) {
    // Both lists get two rows, so that each still has one after its first removal.
    model->setVocabularyEntries({"Alpha", "Beta"});
    model->setTextSnippets({{"brb", "be right back"}, {"sig", "Kind regards"}});
    processEventsFor(20);
    // The picture of a removed row is a plain label with this object name inside the list, which
    // tells it from the labels of the live rows.
    const auto removedPictures = [](QWidget& list) {
        return list.findChildren<QLabel*>(QStringLiteral("velmora.removed_row"));
    };
    section().vocabularyList().findChildren<QToolButton*>(QStringLiteral("remove"))[0]->click();
    EXPECT_EQ(model->vocabularyEntries(), std::vector<std::string>{"Beta"});
    // No events are processed between the click and this check, so the row's button has to be gone
    // by the time the click returns.
    EXPECT_EQ(section().vocabularyList().findChildren<QToolButton*>(QStringLiteral("remove")).size(), 1);
    auto pictures = removedPictures(section().vocabularyList());
    ASSERT_EQ(pictures.size(), 1);
    // Searches the picture itself, so an animation running elsewhere in the section does not
    // count. The end value of 0 below means that the row closes completely.
    auto animations = runningAnimations(*pictures.front());
    ASSERT_EQ(animations.size(), 1u);
    EXPECT_EQ(animations.front()->duration(), 140);
    EXPECT_EQ(animations.front()->easingCurve(), VelmoraMotion::easeInOut());
    EXPECT_EQ(animations.front()->endValue().toInt(), 0);
    finishAnimations(*view);
    // The picture has to go once its animation ends, or invisible labels would pile up in the
    // list.
    EXPECT_TRUE(removedPictures(section().vocabularyList()).empty());

    section().snippetList().findChildren<QToolButton*>(QStringLiteral("remove"))[1]->click();
    EXPECT_EQ(model->textSnippets().size(), 1u);
    EXPECT_EQ(removedPictures(section().snippetList()).size(), 1);
    finishAnimations(*view);

    ReducedMotion reduced;
    // Beta is the last entry, so the list becomes empty. With motion reduced, not even a passing
    // picture may be left behind.
    section().vocabularyList().findChildren<QToolButton*>(QStringLiteral("remove"))[0]->click();
    EXPECT_TRUE(model->vocabularyEntries().empty());
    EXPECT_TRUE(removedPictures(section().vocabularyList()).empty());
}

// Walks one settings block through its states in order, from off through downloading, cancelled,
// failed and paused to installed. Each step builds on the one before, so the order matters.
TEST_F(DashboardVocabularyTest, CustomWordsBoostFollowsItsStateAndCancelSwitchesItOff) {
    using State = CustomWordsBoostModelState;
    EXPECT_FALSE(section().customWordsBoostSettings().isVisibleTo(view.get())) << "offered once there are words";
    model->setVocabularyEntries({"Alpha"});
    CustomWordsBoostSettings& boost = section().customWordsBoostSettings();
    ASSERT_TRUE(boost.isVisibleTo(view.get()));
    EXPECT_EQ(boost.header().control().objectName(), QStringLiteral("dashboard.custom_words_boost"));

    // Off: the delete button only with bytes stored and no download.
    const struct {
        // No bytes leave nothing to delete, a single byte is enough to show the button, and 5000
        // bytes do not show it while a download is running.
        std::int64_t stored;
        bool running;
        bool shown;
    } deleteCases[] = {{0, false, false}, {1, false, true}, {5000, true, false}};
    for (const auto& testCase : deleteCases) {
        operations.storedBytes = testCase.stored;
        operations.downloadIsRunning = testCase.running;
        // The two values above are plain fields of the test's operations and announce no change,
        // so the view has to be told to read them again.
        view->refresh();
        EXPECT_EQ(boost.deleteButton().isVisibleTo(view.get()), testCase.shown) << testCase.stored;
    }
    // The last case left the button hidden, but click() on an enabled button works without it
    // being visible.
    boost.deleteButton().click();
    EXPECT_EQ(operations.calls.back(), "deleteCustomWordsBoostData");

    boost.header().control().click();
    EXPECT_EQ(operations.calls.back(), "setCustomWordsBoostEnabled(true)");
    // The click above is checked only by its logged call; the model is set here by hand so that
    // the next steps start from a known state.
    model->setCustomWordsBoostEnabled(true);
    operations.downloadIsRunning = false;
    // 50 of 200 bytes gives the 25% expected below.
    model->setCustomWordsBoostState(State::downloading(50, 200));
    EXPECT_FALSE(boost.deleteButton().isVisibleTo(view.get())) << "never while the pass is on";
    ASSERT_TRUE(boost.downloadPanel().isVisibleTo(view.get()));
    EXPECT_EQ(boost.percentLabel().text(), QStringLiteral("25%"));
    EXPECT_EQ(boost.byteLine().text(), QStringLiteral("50 bytes / 200 bytes"));
    // A total of 0 means there is nothing to divide by; the bar has to stay at 0 while the bytes
    // received are still shown.
    model->setCustomWordsBoostState(State::downloading(7, 0));
    EXPECT_EQ(boost.downloadBar().value(), 0);
    EXPECT_EQ(boost.byteLine().text(), QStringLiteral("7 bytes / Zero KB"));
    // 300 of 200 bytes would come to 150%, so the share has to be capped at 100%.
    model->setCustomWordsBoostState(State::downloading(300, 200));
    EXPECT_EQ(boost.percentLabel().text(), QStringLiteral("100%"));

    // While a dictation runs only the cancel button stays usable.
    model->setPhase(DictationPhase::recording);
    EXPECT_TRUE(boost.cancelButton().isEnabled());
    EXPECT_FALSE(boost.header().control().isEnabled());
    // Cancelling does more than stop the download: the model, the saved setting and the switch all
    // have to go to off, so the download is not still wanted afterwards.
    boost.cancelButton().click();
    EXPECT_EQ(operations.calls.back(), "stopCustomWordsBoostDownload");
    EXPECT_FALSE(model->customWordsBoostEnabled());
    EXPECT_EQ(environment.defaults().boolValue("customWordsBoostEnabled"), false);
    EXPECT_FALSE(boost.header().isOn());

    model->setPhase(DictationPhase::idle);
    // The cancel switched the feature off, so it is turned on again before the states that belong
    // to an enabled one.
    model->setCustomWordsBoostEnabled(true);
    // A known cause replaces the general network message with a more exact one, and a status code
    // such as 404 is put into the text. A plain connection failure keeps the general message. A
    // partial download that is not running counts as paused and offers to resume instead of to
    // retry.
    const struct {
        State state;
        std::string message;
        std::string action;
    } rows[] = {
        {State::failed(CustomWordsBoostDownloadFailure::Case::network, 0), en("custom_words_boost.failed.network"),
         en("common.retry")},
        // The cause is named as the speech model's setup names it.
        {State::failed(
             CustomWordsBoostDownloadFailure::Case::network, 0,
             ipc::ParakeetWorkerFailureCause{ipc::ParakeetWorkerFailureCause::Kind::slowTransfer, std::nullopt}),
         "The download server sent the model too slowly. Try again later.", en("common.retry")},
        {State::failed(CustomWordsBoostDownloadFailure::Case::network, 0,
                       ipc::ParakeetWorkerFailureCause{ipc::ParakeetWorkerFailureCause::Kind::serverStatus, 404}),
         "The download server answered with error 404. Try again later.", en("common.retry")},
        {State::failed(
             CustomWordsBoostDownloadFailure::Case::network, 0,
             ipc::ParakeetWorkerFailureCause{ipc::ParakeetWorkerFailureCause::Kind::unusableAnswer, std::nullopt}),
         "The download server sent something other than the model. Try again later.", en("common.retry")},
        {State::failed(
             CustomWordsBoostDownloadFailure::Case::network, 0,
             ipc::ParakeetWorkerFailureCause{ipc::ParakeetWorkerFailureCause::Kind::connection, std::nullopt}),
         en("custom_words_boost.failed.network"), en("common.retry")},
        {State::failed(CustomWordsBoostDownloadFailure::Case::insufficientSpace, 0),
         en("custom_words_boost.failed.space"), en("common.retry")},
        {State::notInstalled(10), en("custom_words_boost.paused"), en("custom_words_boost.resume")},
    };
    // The states follow each other without a reset, so each has to replace the message and the
    // button text of the one before.
    for (const auto& row : rows) {
        model->setCustomWordsBoostState(row.state);
        ASSERT_TRUE(boost.actionRow().isVisibleTo(view.get())) << row.message;
        EXPECT_EQ(boost.actionMessage().text().toStdString(), row.message);
        EXPECT_EQ(boost.actionButton().text().toStdString(), row.action);
    }
    // The last row was the paused one, so this presses the resume button, which makes the same
    // kind of call as a first start.
    boost.actionButton().click();
    EXPECT_EQ(operations.calls.back(), "startCustomWordsBoostDownload");
    model->setCustomWordsBoostState(State::verifying());
    EXPECT_TRUE(boost.verifyingPanel().isVisibleTo(view.get()));
    model->setCustomWordsBoostState(State::installed());
    EXPECT_TRUE(boost.readyLabel().isVisibleTo(view.get()));
    EXPECT_EQ(boost.readyLabel().text(), en("custom_words_boost.ready"));
}

TEST_F(DashboardVocabularyTest, ExpandedCardScreenshot) {
    // Brings many parts into one picture: several words, a spoken form, a replacement of two
    // lines, a running download and an error message.
    model->setVocabularyEntries({"Kubernetes", "Velmora", "Anneliese"});
    // The spoken form comes first and the entry it belongs to second.
    operations.setVocabularyPronunciation("ah nah lee za", "Anneliese");
    model->setTextSnippets({{"brb", "be right back"}, {"sig", "Kind regards,\nAnna"}});
    model->setCustomWordsBoostEnabled(true);
    model->setCustomWordsBoostState(CustomWordsBoostModelState::downloading(42'000'000, 100'000'000));
    // The word is already stored, so this puts the duplicate message into the picture.
    typeAndAdd("Kubernetes");
    view->resize(700, 2600);
    // Lets layout and painting settle at the new size before the section is grabbed.
    processEventsFor(100);
    QWidget& card = section();
    const QImage shot = card.grab().toImage();
    const std::filesystem::path folder = VELMORA_UI_GALLERY_FOLDER;
    // Saving fails when the folder is missing; creating one that already exists does no harm.
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(shot.save(QString::fromStdString((folder / "dashboard-vocabulary.png").string()), "PNG"));
    // isVisible also requires the window itself to be shown, which is stricter than the
    // isVisibleTo used in the other tests.
    EXPECT_TRUE(section().customWordsBoostSettings().downloadPanel().isVisible());
    EXPECT_EQ(section().customWordsBoostSettings().percentLabel().text(), QStringLiteral("42%"));
    // Sizes are counted in decimal units, so 42,000,000 bytes read as 42 MB.
    EXPECT_EQ(section().customWordsBoostSettings().byteLine().text(), QStringLiteral("42 MB / 100 MB"));
}

} // namespace
} // namespace velmora::testing
