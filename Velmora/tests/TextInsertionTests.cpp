/*
 * Exercises how a dictated text reaches the field or window remembered in a TargetSnapshot: by a
 * paste keystroke, by an accessibility edit, through the clipboard alone, or not at all. The base
 * fixture wires a TextInsertionService to fakes for accessibility, clipboard, keystroke, clock and
 * window system, so one insert call runs to its end without real time passing. Hooks on the wait
 * and yield callbacks let a test change the world in the middle of that call. Two derived fixtures
 * start from another program in front, or from a program that only the window system can name.
 * Tests arrange the fakes first, then build the service, then compare the outcome with the logs of
 * keys, texts and waits.
 */
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/tests/FakeAccessibility.h"
#include "Velmora/tests/InsertionOutcomePrinting.h"

#include <gtest/gtest.h>

namespace velmora {

namespace {

using platform::accessibility::AccessibleElement;
using platform::accessibility::RunningApplication;
using platform::accessibility::TextRange;
using testing::FakeAccessibility;
using testing::FakeElement;
using testing::FakePasteboard;
using Assessment = DictationTargetFieldAssessment;
using std::chrono::milliseconds;
using Waits = std::vector<milliseconds>;
using testing::editor;
using testing::editorPid;
using testing::ownPid;

// An editor whose focused field takes a paste of whatever is on the
// clipboard when the keystroke arrives.
class TextInsertionTest : public ::testing::Test {
protected:
    // The starting state agrees with itself: the editor runs, is in front, and has this field
    // focused. The selection is a position and a length, so a paste of n characters should leave
    // 20 - 5 + n of them. A text of five characters leaves the count at 20, which is why some
    // tests choose another selection.
    TextInsertionTest() {
        field->pid = editorPid;
        field->count = 20;
        field->selection = TextRange{3, 5};
        accessibility->focused[editorPid] = field;
        accessibility->frontmost = editor();
        accessibility->running[editorPid] = editor();
    }

    // Builds a service around the fixture's current state. The adapter, the focus limit and the
    // two desktop flags are copied here, so a test must set them before this call. The callbacks
    // read the fixture through this instead, so pasteWorks, olderClipboard, activeWindow and the
    // hooks can still change while insert runs.
    TextInsertionService makeService() {
        TextInsertionService::Dependencies dependencies;
        dependencies.accessibility = accessibility;
        dependencies.pasteboard = pasteboard;
        // Stands for the desktop that carries out the paste. Key and text are logged before
        // anything can fail, so an empty pastedTexts proves that no keystroke was tried, not
        // merely that none worked.
        dependencies.postPasteShortcut = [this](PasteKey key) {
            pasteKeys.push_back(key);
            // Shift+Insert is logged with the primary selection and the other keys with the
            // clipboard, as they are at this moment. A later change of the clipboard by the
            // service or by a foreign copy does not alter the log.
            pastedTexts.push_back(key == PasteKey::shiftInsert ? pasteboard->primary.value_or("")
                                                               : pasteboard->content.value_or(""));
            if (!pasteWorks) return false;
            // This branch returns before the read is counted. The field changes while the read
            // counter stands still, which is the situation that pasteMustReadOurText has to
            // notice. The log still shows our text, not the older one that the field received.
            if (olderClipboard) {
                // The desktop kept what it had, and the field pastes that.
                field->receive(*olderClipboard);
                return true;
            }
            // Reads are counted only when a test has given the counter a value. Shift+Insert takes
            // the primary selection, so it leaves the clipboard's counter alone.
            if (pasteboard->reads && key != PasteKey::shiftInsert) ++*pasteboard->reads;
            // A terminal shows what it got at its cursor; a field takes it
            // in place of its selection.
            if (key != PasteKey::controlV) {
                // The text just logged is echoed, so this serves Shift+Insert and Ctrl+Shift+V
                // alike, whichever selection each of them read. Without the echo the keystroke
                // still counts as posted.
                if (terminalEchoes) field->echo(pastedTexts.back());
            } else if (pasteboard->content) {
                field->receive(*pasteboard->content);
            }
            return true;
        };
        // The clock only moves when the service waits; the log of waits is
        // its timeline.
        dependencies.wait = [this](milliseconds duration) {
            // The wait is logged before the hook runs, so a hook that looks at waits.size() counts
            // the wait it is called from: size 3 means during the third wait.
            waits.push_back(duration);
            if (onWait) onWait();
        };
        // The tests use this hook for the gap between the choice of the road and the keystroke,
        // where a foreign copy or a moved focus must still stop the paste.
        dependencies.yield = [this] {
            if (onYield) onYield();
        };
        dependencies.adapter = adapter;
        dependencies.logInfo = [](const std::string&) {};
        dependencies.currentProcessIdentifier = ownPid;
        dependencies.focusReturnLimit = focusReturnLimit;
        dependencies.insertsThroughAccessibilityFirst = accessibilityFirst;
        dependencies.pasteMustReadOurText = pasteMustReadOurText;
        // The window is handed out as it is at the time of each question, so a test can move the
        // focus between two looks of the same insertion.
        dependencies.activeWindow = [this] { return activeWindow; };
        dependencies.ownWindowIsActive = [this] { return ownWindowIsActive; };
        return TextInsertionService(dependencies);
    }

    // A snapshot that fits the fixture's editor in every value set here, so that a test spoils
    // just the one it is about. The launch date comes from editor() because a process id alone
    // does not identify a program: a different date under the same id is refused further down.
    TargetSnapshot capturedSnapshot() {
        TargetSnapshot snapshot;
        snapshot.processIdentifier = editorPid;
        snapshot.bundleIdentifier = "/usr/bin/editor";
        snapshot.processLaunchDate = editor().launchDate;
        snapshot.applicationName = "Editor";
        // The element is stored as a pointer to the base type, not to FakeElement. This member
        // also takes a plain std::string in a later test, so the type put in matters to whoever
        // takes it out again.
        snapshot.focusedElement = std::shared_ptr<AccessibleElement>(field);
        snapshot.originFieldAssessment = Assessment::editableNonSecure;
        return snapshot;
    }

public:
    // These members are public because the case tables reach them through a reference to the
    // fixture class. Inside a test's own derived class, C++ would refuse protected members through
    // such a base reference. The fakes are shared pointers so that test and service look at the
    // same objects.
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeElement> field = std::make_shared<FakeElement>();
    InsertionContextAdapter adapter;
    bool pasteWorks = true;
    // With a limit of zero the service does not wait for the focus to come back, and the timelines
    // of the other tests hold only the waits of their own road.
    milliseconds focusReturnLimit{0};
    bool accessibilityFirst = false;
    bool pasteMustReadOurText = false;
    std::optional<std::string> olderClipboard;
    std::vector<std::string> pastedTexts;
    std::vector<PasteKey> pasteKeys;
    // What the window system says has the focus; by default it cannot
    // tell, and accessibility answers.
    std::optional<platform::ui::ActiveWindow> activeWindow;
    bool ownWindowIsActive = false;
    bool terminalEchoes = true;
    Waits waits;
    std::function<void()> onWait;
    std::function<void()> onYield;
};

// A blank text and a text for a secure field are both refused before the clipboard is written. The
// count of 7 and the old content are what the fake starts with, so the checks would show even a
// write that was undone later.
TEST_F(TextInsertionTest, EmptyAndSecureTextsNeverTouchTheClipboard) {
    auto service = makeService();
    EXPECT_EQ(service.insert(" \t\r", capturedSnapshot(), std::nullopt), InsertionOutcome::retainedOnly("Leerer Text"));
    auto secure = capturedSnapshot();
    secure.originFieldAssessment = Assessment::secure;
    // The assessment in the snapshot is enough to refuse: the live field is still an ordinary one
    // here. The outcome is retainedOnly and not clipboardOnly, because a text meant for a password
    // field must not lie on the clipboard either.
    EXPECT_EQ(service.insert("geheim", secure, std::nullopt),
              InsertionOutcome::retainedOnly("Sichere Textfelder verwenden keine Zwischenablage"));
    EXPECT_EQ(pasteboard->count, 7);
    EXPECT_EQ(pasteboard->content, "what the user copied");
    EXPECT_TRUE(pastedTexts.empty());

    // Line feeds alone are a text.
    EXPECT_EQ(service.insert("\n", capturedSnapshot(), std::nullopt), InsertionOutcome::pasteVerified());
    EXPECT_EQ(pasteboard->content, "\n");
}

// Where the recording panel held the focus (a Wayland compositor gives it to
// every new window), the field gets it back a moment after the panel goes:
// the paste waits for that, within its bound, and past the bound the field
// is reached as one that is no longer frontmost.
TEST_F(TextInsertionTest, AFieldWhoseFocusThePanelHeldIsPastedIntoOnceItIsBack) {
    // The panel runs under our own process id, so during the wait the program in front is this
    // one, not some foreign program.
    const RunningApplication panel{ownPid, "/usr/bin/Velmora", platform::foundation::Date{800000100.0}, "Velmora"};
    focusReturnLimit = milliseconds(200);
    accessibility->frontmost = panel;
    // The focus returns during the third look, after 3 x 20 = 60 ms of the 200 ms allowed.
    onWait = [this] {
        if (waits.size() == 3) accessibility->frontmost = editor();
    };
    auto service = makeService();
    EXPECT_EQ(service.insert("Hallo", capturedSnapshot(), std::nullopt), InsertionOutcome::pasteVerified());
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"Hallo"});
    // Only the first three waits are compared, since the waits that confirm the paste follow in
    // the same log.
    EXPECT_EQ(Waits(waits.begin(), waits.begin() + 3), Waits(3, milliseconds(20)));

    accessibility->frontmost = panel;
    onWait = nullptr;
    waits.clear();
    pastedTexts.clear();
    // A new service with the panel in front for good: the bound of 200 ms is used up in 10 steps
    // of 20 ms, and then the captured field is set through accessibility without a keystroke.
    EXPECT_EQ(makeService().insert("Welt", capturedSnapshot(), std::nullopt), InsertionOutcome::axCapturedTarget());
    EXPECT_TRUE(pastedTexts.empty());
    EXPECT_EQ(Waits(waits.begin(), waits.begin() + 10), Waits(10, milliseconds(20)));
}

// Where the desktop may not take a background program's clipboard, the
// focused field is offered the text through accessibility first, and gets
// the paste only when it refused the edit (and is unchanged, so the text
// cannot arrive twice).
TEST_F(TextInsertionTest, AccessibilityFirstPastesOnlyIntoAFieldThatRefusedTheEdit) {
    using Result = platform::accessibility::AccessibilityResult;
    struct Case {
        const char* name;
        std::function<void(FakeElement&)> arrange;
        InsertionOutcome expected;
        std::vector<std::string> pasted;
    };
    // The first field takes the edit and sees no keystroke. The next three end unchanged after an
    // edit that was ignored, refused or not offered, so a paste cannot double the text. The last
    // one changed in a way the text does not explain, and there neither road may go on.
    const std::vector<Case> cases = {
        {"a field that takes the edit", [](FakeElement&) {}, InsertionOutcome::axDirect(), {}},
        {"a field that ignores it",
         [](FakeElement& f) { f.ignoresAccessibilityEdits = true; },
         InsertionOutcome::pasteVerified(),
         {"Hallo"}},
        {"a field that refuses it",
         [](FakeElement& f) { f.setResult = Result::cannotComplete; },
         InsertionOutcome::pasteVerified(),
         {"Hallo"}},
        {"a field without the edit",
         [](FakeElement& f) { f.selectedTextSettable = false; },
         InsertionOutcome::pasteVerified(),
         {"Hallo"}},
        {"a field that changed otherwise",
         [this](FakeElement& f) {
             // The field holds 20 characters with 2 selected, so a delivered "Hallo" would make 20
             // - 2 + 5 = 23. The hook makes it 21 at the first wait, which is neither the
             // delivered count nor the untouched one.
             f.ignoresAccessibilityEdits = true;
             onWait = [&f] { *f.count += 1; };
         },
         InsertionOutcome::clipboardOnly("Im ursprünglichen Textfeld war automatisches Einfügen nicht verfügbar"),
         {}},
    };
    accessibilityFirst = true;
    for (const Case& c : cases) {
        *field = FakeElement{};
        // The element is overwritten in place, so the focus entry and the snapshots still point to
        // it. Everything the constructor had set on it must be set again, and before arrange,
        // which may change it once more.
        field->pid = editorPid;
        field->count = 20;
        // A selection of another length than the text, so that the count
        // tells an insertion.
        field->selection = TextRange{3, 2};
        onWait = nullptr;
        pastedTexts.clear();
        c.arrange(*field);
        EXPECT_EQ(makeService().insert("Hallo", capturedSnapshot(), std::nullopt), c.expected) << c.name;
        EXPECT_EQ(pastedTexts, c.pasted) << c.name;
    }
}

// A desktop that did not take our clipboard pastes its older one: the
// field changes as our text would change it (the same length here), but
// nobody read our text, so it did not arrive.
TEST_F(TextInsertionTest, APasteThatNeverReadOurTextIsNoDelivery) {
    // The flag makes a clipboard read a condition for success. In the first insertion the fake
    // counts one read and the paste is verified; without the flag, the change in the field would
    // decide alone.
    pasteMustReadOurText = true;
    pasteboard->reads = 0;
    EXPECT_EQ(makeService().insert("Hallo", capturedSnapshot(), std::nullopt), InsertionOutcome::pasteVerified());
    EXPECT_EQ(pasteboard->reads, 1);

    // "Welt!" has five characters like "Hallo", so in both cases the count stays the same: 5 go
    // and 5 come. The selection is set back first because the earlier paste has used it up.
    olderClipboard = "Welt!";
    field->selection = TextRange{3, 5};
    EXPECT_EQ(makeService().insert("Hallo", capturedSnapshot(), std::nullopt),
              InsertionOutcome::retainedOnly("Der Desktop hat den Text nicht aus der Zwischenablage eingefügt"));
    // A keystroke that could not be posted is reported as that, and not as a clipboard nobody
    // read. The text stays on the clipboard for a paste by hand.
    pasteWorks = false;
    olderClipboard.reset();
    EXPECT_EQ(makeService().insert("Hallo", capturedSnapshot(), std::nullopt),
              InsertionOutcome::clipboardOnly("Automatisches Einfügen war nicht verfügbar"));
}

// Each of these targets is ruled out by the snapshot or by the missing permission alone, while the
// editor's field stands ready and focused. The text still has to reach the clipboard, and no
// keystroke may be tried.
TEST_F(TextInsertionTest, TargetsThatOnlyGetTheClipboard) {
    struct Case {
        const char* name;
        std::function<void(TargetSnapshot&, FakeAccessibility&)> arrange;
        InsertionOutcome expected;
    };
    const Case cases[] = {
        {"own process", [](TargetSnapshot& s, FakeAccessibility&) { s.processIdentifier = ownPid; },
         InsertionOutcome::clipboardOnly("Velmora war das erfasste Zielfenster")},
        {"own process even when secure is not claimed",
         [](TargetSnapshot& s, FakeAccessibility&) {
             // Two reasons hold at once here, and the one about our own window must win: the user
             // is told that Velmora was the target, not that the field is unsuitable.
             s.processIdentifier = ownPid;
             s.originFieldAssessment = Assessment::nonEditable;
         },
         InsertionOutcome::clipboardOnly("Velmora war das erfasste Zielfenster")},
        {"non-editable",
         [](TargetSnapshot& s, FakeAccessibility&) { s.originFieldAssessment = Assessment::nonEditable; },
         InsertionOutcome::clipboardOnly("Automatisches Einfügen ist für dieses Zielfeld nicht sicher")},
        {"no application", [](TargetSnapshot& s, FakeAccessibility&) { s.processIdentifier.reset(); },
         InsertionOutcome::clipboardOnly("Die Ziel-App ist nicht mehr verfügbar")},
        {"untrusted", [](TargetSnapshot&, FakeAccessibility& a) { a.trusted = false; },
         InsertionOutcome::clipboardOnly("Bedienungshilfe ist noch nicht erlaubt")},
    };
    for (const auto& c : cases) {
        // One case takes the permission away on the shared fake, so it is given back before each
        // case. The snapshot needs no such care, as it is made anew.
        accessibility->trusted = true;
        TargetSnapshot snapshot = capturedSnapshot();
        c.arrange(snapshot, *accessibility);
        auto service = makeService();
        EXPECT_EQ(service.insert("Hallo Welt", snapshot, std::nullopt), c.expected) << c.name;
        EXPECT_EQ(pasteboard->content, "Hallo Welt") << c.name;
        EXPECT_TRUE(pastedTexts.empty()) << c.name;
    }
}

// A desktop that refuses this program its clipboard (a Wayland session
// without a keyboard seat) still lets accessibility set the field, on
// either road; where that cannot be, the text is only in the history.
TEST_F(TextInsertionTest, AFailedClipboardWriteLeavesTheFieldToAccessibility) {
    // With the clipboard refused there is nothing to paste, so a failure here must not be reported
    // as clipboardOnly: that would promise the user a text which the clipboard does not hold.
    const auto kept = InsertionOutcome::retainedOnly("Die Zwischenablage konnte nicht beschrieben werden");
    struct Case {
        const char* name;
        std::function<void(TargetSnapshot&, TextInsertionTest&)> arrange;
        InsertionOutcome expected;
        std::vector<std::string> set;
    };
    // Where the edit arrives, the outcome is insertedClipboardChanged, since the text is in the
    // field but not on the clipboard. The set column lists the edits tried on the captured field,
    // including a refused one.
    const Case cases[] = {
        {"the focused field takes the edit",
         [](TargetSnapshot&, TextInsertionTest&) {},
         InsertionOutcome::insertedClipboardChanged(),
         {"Hallo"}},
        {"the captured field behind another program takes it",
         [](TargetSnapshot&, TextInsertionTest& t) {
             // With another program in front the captured field may be set, as nobody is typing
             // elsewhere in the editor.
             t.accessibility->frontmost = RunningApplication{777, "/usr/bin/browser", {}, {}};
         },
         InsertionOutcome::insertedClipboardChanged(),
         {"Hallo"}},
        {"the field refuses the edit",
         [](TargetSnapshot&, TextInsertionTest& t) {
             t.field->setResult = platform::accessibility::AccessibilityResult::cannotComplete;
         },
         kept,
         {"Hallo"}},
        {"another field has the focus",
         [](TargetSnapshot&, TextInsertionTest& t) {
             // Here the editor is in front but the user has gone to another of its fields. The
             // captured field is then left alone, unlike in the case with another program in
             // front.
             auto other = std::make_shared<FakeElement>();
             other->pid = editorPid;
             t.accessibility->focused[editorPid] = other;
         },
         kept,
         {}},
        {"accessibility is not allowed",
         [](TargetSnapshot&, TextInsertionTest& t) { t.accessibility->trusted = false; },
         kept,
         {}},
        {"our own window", [](TargetSnapshot& s, TextInsertionTest&) { s.processIdentifier = ownPid; }, kept, {}},
    };
    // Cases alter the field, the focus, the program in front and the permission, so all of them
    // are put back first. The write failure is armed anew each time as well.
    for (const Case& c : cases) {
        *field = FakeElement{};
        field->pid = editorPid;
        field->count = 20;
        accessibility->focused[editorPid] = field;
        accessibility->frontmost = editor();
        accessibility->trusted = true;
        pasteboard->failingWrites = 1;
        pastedTexts.clear();
        TargetSnapshot snapshot = capturedSnapshot();
        c.arrange(snapshot, *this);
        EXPECT_EQ(makeService().insert("Hallo", snapshot, std::nullopt), c.expected) << c.name;
        EXPECT_EQ(field->setTexts, c.set) << c.name;
        EXPECT_TRUE(pastedTexts.empty()) << c.name;
        // The refused write leaves the fake clipboard empty, so any content here would mean that
        // the service had written after all.
        EXPECT_FALSE(pasteboard->content) << c.name;
    }
}

// The count goes from 20 to 20 - 5 + 3 = 18. That already holds at the first check after 40 ms, so
// the later checks are not waited for.
TEST_F(TextInsertionTest, PasteReplacingASelectionIsConfirmedByTheNewCount) {
    auto service = makeService();
    EXPECT_EQ(service.insert("abc", capturedSnapshot(), std::nullopt), InsertionOutcome::pasteVerified());
    EXPECT_EQ(field->count, 18);
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"abc"});
    EXPECT_EQ(pasteboard->content, "abc");
    EXPECT_EQ(waits, (Waits{milliseconds(40)}));
}

// The other program copies after our write and before the keystroke. Pasting now would put the
// foreign text into the field, and writing ours again would destroy the user's copy, so the
// service does neither.
TEST_F(TextInsertionTest, ForeignCopyBeforeThePasteWins) {
    onYield = [this] { pasteboard->foreignWrite("the user's new copy"); };
    auto service = makeService();
    EXPECT_EQ(
        service.insert("Hallo", capturedSnapshot(), std::nullopt),
        InsertionOutcome::retainedOnly("Die Zwischenablage wurde inzwischen geändert; der Text bleibt im Verlauf"));
    EXPECT_EQ(pasteboard->content, "the user's new copy");
    EXPECT_TRUE(pastedTexts.empty());
}

// The same foreign copy comes one step later, during the wait that follows the keystroke. The
// field already has our text, so this is a delivery, and the outcome only adds that the clipboard
// is no longer ours.
TEST_F(TextInsertionTest, ForeignCopyAfterAConfirmedPasteStays) {
    pasteWorks = true;
    onWait = [this] { pasteboard->foreignWrite("copied meanwhile"); };
    auto service = makeService();
    EXPECT_EQ(service.insert("Hallo", capturedSnapshot(), std::nullopt), InsertionOutcome::insertedClipboardChanged());
    EXPECT_EQ(pasteboard->content, "copied meanwhile");
}

// The keystroke would go to whichever field has the focus, and that is not the captured one.
// Setting the captured field behind the user's back is not tried here either, although the program
// is in front and the field exists.
TEST_F(TextInsertionTest, FrontmostTargetWithAnotherFocusedFieldGetsOnlyTheClipboard) {
    auto other = std::make_shared<FakeElement>();
    other->pid = editorPid;
    accessibility->focused[editorPid] = other;
    auto service = makeService();
    EXPECT_EQ(service.insert("Hallo", capturedSnapshot(), std::nullopt),
              InsertionOutcome::clipboardOnly("Im ursprünglichen Textfeld war automatisches Einfügen nicht verfügbar"));
    EXPECT_TRUE(pastedTexts.empty());
    EXPECT_EQ(pasteboard->content, "Hallo");
}

TEST_F(TextInsertionTest, FocusMovingBetweenTheChecksStopsThePaste) {
    // The field is right when the road is chosen, but the focus moves to a
    // field of another kind before the paste.
    auto label = std::make_shared<FakeElement>();
    // The label belongs to the same process, so a check of the process id alone would let the
    // paste through.
    label->pid = editorPid;
    label->roleValue = "AXStaticText";
    label->selectedTextSettable = label->selectedRangeSettable = label->valueSettable = false;
    onYield = [&] { accessibility->focused[editorPid] = label; };
    auto snapshot = capturedSnapshot();
    // Without a captured element there is nothing to compare the focused one with. The second look
    // has to notice the change by what the field now is.
    snapshot.focusedElement.reset();
    auto service = makeService();
    EXPECT_EQ(service.insert("Hallo", snapshot, std::nullopt),
              InsertionOutcome::clipboardOnly("Die Ziel-App hat sich vor dem Einfügen geändert"));
    EXPECT_TRUE(pastedTexts.empty());
}

TEST_F(TextInsertionTest, UnconfirmedPasteWaitsThreeTimesAndLongerOnlyForAnAdaptedText) {
    // The keystroke succeeds but the field drops the text: 25 characters are expected and 20
    // remain. This ends as pasteUnverified rather than as a failure, because the keystroke itself
    // was posted.
    field->acceptsText = false;
    // Nothing selected: a paste that did not arrive leaves the count as it was.
    field->selection = TextRange{0, 0};
    {
        auto service = makeService();
        EXPECT_EQ(service.insert("Hallo", capturedSnapshot(), std::nullopt), InsertionOutcome::pasteUnverified());
        EXPECT_EQ(waits, (Waits{milliseconds(40), milliseconds(80), milliseconds(140)}));
        EXPECT_EQ(pasteboard->content, "Hallo");
    }
    waits.clear();
    pastedTexts.clear();
    // The adapted text is " Hallo", with a space in front, and the fourth wait of 300 ms raises
    // the total from 260 to 560 ms. Afterwards the clipboard holds "Hallo" again, as it was
    // dictated.
    adapter = [](const std::string& text, const FieldTextReads&, const InsertionAdaptation&) { return " " + text; };
    {
        auto service = makeService();
        EXPECT_EQ(service.insert("Hallo", capturedSnapshot(), InsertionAdaptation{"de-DE", {}}),
                  InsertionOutcome::pasteUnverified());
        EXPECT_EQ(waits, (Waits{milliseconds(40), milliseconds(80), milliseconds(140), milliseconds(300)}));
        EXPECT_EQ(pastedTexts, std::vector<std::string>{" Hallo"});
        EXPECT_EQ(pasteboard->content, "Hallo");
    }
    waits.clear();
    {
        // An adaptation that changes nothing takes no extra wait.
        adapter = [](const std::string& text, const FieldTextReads&, const InsertionAdaptation&) { return text; };
        auto service = makeService();
        EXPECT_EQ(service.insert("Hallo", capturedSnapshot(), InsertionAdaptation{}),
                  InsertionOutcome::pasteUnverified());
        EXPECT_EQ(waits, (Waits{milliseconds(40), milliseconds(80), milliseconds(140)}));
    }
}

// The adapter runs before the paste and can read the live field, so it still sees the original
// selection of 5 characters at position 3. The count proves that the adapted text arrived: 20 - 5
// + 4 = 19, where the dictated "abc" would have given 18.
TEST_F(TextInsertionTest, AdaptedTextIsPastedAndTheDictatedTextPutBack) {
    std::optional<TextRange> readSelection;
    adapter = [&](const std::string& text, const FieldTextReads& reads, const InsertionAdaptation& adaptation) {
        readSelection = reads.selectedRange();
        EXPECT_EQ(adaptation.languageIdentifier, "de");
        return " " + text;
    };
    auto service = makeService();
    EXPECT_EQ(service.insert("abc", capturedSnapshot(), InsertionAdaptation{"de", {"Velmora"}}),
              InsertionOutcome::pasteVerified());
    EXPECT_EQ(readSelection, (TextRange{3, 5}));
    EXPECT_EQ(pastedTexts, std::vector<std::string>{" abc"});
    EXPECT_EQ(field->count, 19);
    EXPECT_EQ(pasteboard->content, "abc");
}

// The adapted text is put on the clipboard for the keystroke alone. When that fails, the dictated
// text must still come back, or the user would later paste " Hallo" with a space made for another
// place.
TEST_F(TextInsertionTest, FailedKeystrokeLeavesTheDictatedTextOnTheClipboard) {
    pasteWorks = false;
    adapter = [](const std::string& text, const FieldTextReads&, const InsertionAdaptation&) { return " " + text; };
    auto service = makeService();
    EXPECT_EQ(service.insert("Hallo", capturedSnapshot(), InsertionAdaptation{}),
              InsertionOutcome::clipboardOnly("Automatisches Einfügen war nicht verfügbar"));
    EXPECT_EQ(pasteboard->content, "Hallo");
}

// The editor still runs and keeps its focused field, but process 777 is in front. A keystroke
// would land in that program, so the service has to set the captured field through accessibility.
class AccessibilityRoadTest : public TextInsertionTest {
protected:
    // The base constructor has already put the editor in front, and only that answer is replaced.
    AccessibilityRoadTest() { accessibility->frontmost = RunningApplication{777, "/usr/bin/browser", {}, {}}; }
};

// The edit replaces the selection just as a paste would, 20 - 5 + 3 = 18, and is confirmed at this
// road's own first check after 25 ms. The clipboard gets the text as well.
TEST_F(AccessibilityRoadTest, SetsTheCapturedFieldWhenItsApplicationIsNoLongerFrontmost) {
    auto service = makeService();
    EXPECT_EQ(service.insert("abc", capturedSnapshot(), std::nullopt), InsertionOutcome::axCapturedTarget());
    EXPECT_EQ(field->setTexts, std::vector<std::string>{"abc"});
    EXPECT_EQ(field->count, 18);
    EXPECT_EQ(waits, (Waits{milliseconds(25)}));
    EXPECT_TRUE(pastedTexts.empty());
    EXPECT_EQ(pasteboard->content, "abc");
}

// The copy arrives during the check after the edit, when the field already holds the text. The
// service leaves the new clipboard content in place.
TEST_F(AccessibilityRoadTest, ForeignCopyDuringTheSetIsReported) {
    onWait = [this] { pasteboard->foreignWrite("copied meanwhile"); };
    auto service = makeService();
    EXPECT_EQ(service.insert("abc", capturedSnapshot(), std::nullopt), InsertionOutcome::insertedClipboardChanged());
    EXPECT_EQ(pasteboard->content, "copied meanwhile");
}

// All these cases end in the same outcome, so the waits and the setTried column tell how far the
// service got. No waits and no edit mean that a check stopped it before it touched the field.
TEST_F(AccessibilityRoadTest, EveryFailureOnTheRoadLeavesTheClipboard) {
    const auto unreachable = InsertionOutcome::clipboardOnly("Das ursprüngliche Textfeld ist nicht mehr erreichbar");
    struct Case {
        const char* name;
        std::function<void(TargetSnapshot&, AccessibilityRoadTest&)> arrange;
        Waits waits;
        bool setTried;
    };
    const Case cases[] = {
        {"no captured element", [](TargetSnapshot& s, AccessibilityRoadTest&) { s.focusedElement.reset(); }, {}, false},
        {"captured element of another type",
         [](TargetSnapshot& s, AccessibilityRoadTest&) { s.focusedElement = std::string("element"); },
         {},
         false},
        {"origin assessed unknown",
         [](TargetSnapshot& s, AccessibilityRoadTest&) { s.originFieldAssessment = Assessment::unknown; },
         {},
         false},
        {"process id reused by another launch",
         [](TargetSnapshot&, AccessibilityRoadTest& t) {
             // The process id still matches, but the launch date differs from the one in the
             // snapshot. The id then belongs to another run, and its field must not be written to.
             t.accessibility->running[editorPid].launchDate = platform::foundation::Date{900000000.0};
         },
         {},
         false},
        {"application gone",
         [](TargetSnapshot&, AccessibilityRoadTest& t) { t.accessibility->running.clear(); },
         {},
         false},
        {"field turned secure",
         [](TargetSnapshot&, AccessibilityRoadTest& t) {
             // The snapshot still calls the field editable. Only a fresh look at the live element
             // shows that it has become a password field since the capture.
             t.field->subroleValue = {platform::accessibility::AccessibilityResult::success, "AXSecureTextField"};
         },
         {},
         false},
        {"selected text not settable",
         [](TargetSnapshot&, AccessibilityRoadTest& t) { t.field->selectedTextSettable = false; },
         {},
         false},
        {"no character count", [](TargetSnapshot&, AccessibilityRoadTest& t) { t.field->count.reset(); }, {}, false},
        {"set refused",
         [](TargetSnapshot&, AccessibilityRoadTest& t) {
             // The fake logs the edit although it answers with an error, so the edit counts as
             // tried. No check is waited for after a refusal, whereas a field that accepts the
             // call and ignores the text costs 25 and 60 ms.
             t.field->setResult = platform::accessibility::AccessibilityResult::cannotComplete;
         },
         {},
         true},
        {"field ignores the text",
         [](TargetSnapshot&, AccessibilityRoadTest& t) { t.field->acceptsText = false; },
         {milliseconds(25), milliseconds(60)},
         true},
    };
    for (const auto& c : cases) {
        *field = FakeElement{};
        field->pid = editorPid;
        field->count = 20;
        // Two cases change or clear the running programs, and the next one would fail for that
        // reason instead of its own if the editor were not entered again.
        accessibility->running[editorPid] = editor();
        waits.clear();
        TargetSnapshot snapshot = capturedSnapshot();
        c.arrange(snapshot, *this);
        auto service = makeService();
        EXPECT_EQ(service.insert("abc", snapshot, std::nullopt), unreachable) << c.name;
        EXPECT_EQ(waits, c.waits) << c.name;
        EXPECT_EQ(!field->setTexts.empty(), c.setTried) << c.name;
        EXPECT_EQ(pasteboard->content, "abc") << c.name;
    }
}

// Which program is in front is the window system's answer: the insertion
// never asks accessibility, whose walk asks every program, this one too,
// while this one waits.
TEST_F(TextInsertionTest, TheInsertionAsksTheWindowSystemWhetherTheTargetIsFrontmost) {
    // Accessibility is given no answer at all, so the paste can only rest on the window system's
    // word. The counter then proves that the question was not even put.
    activeWindow = platform::ui::ActiveWindow{0x1200007, editorPid, "Editor", "editor"};
    accessibility->frontmost.reset();
    EXPECT_EQ(makeService().insert("abc", capturedSnapshot(), std::nullopt), InsertionOutcome::pasteVerified());
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"abc"});
    EXPECT_EQ(accessibility->frontmostQuestions, 0);

    // The window system's word that another program is in front holds too.
    activeWindow->processIdentifier = 777;
    // Now the two sources disagree: accessibility would name the editor, the window system names
    // process 777. The outcome of the accessibility road shows which of them was followed.
    accessibility->frontmost = editor();
    pastedTexts.clear();
    EXPECT_EQ(makeService().insert("abc", capturedSnapshot(), std::nullopt), InsertionOutcome::axCapturedTarget());
    EXPECT_TRUE(pastedTexts.empty());
    EXPECT_EQ(accessibility->frontmostQuestions, 0);
}

// Programs of which accessibility shows nothing (xterm, kitty, alacritty,
// a browser without its accessibility), captured and delivered as the
// window system names them.
class WindowRoadTest : public TextInsertionTest {
protected:
    static constexpr std::uint64_t pressWindow = 0x1a00004;

    // Takes away the focused field and the frontmost answer that the base constructor set up. What
    // is left to identify the target is the window's identifier, its process id and its class.
    WindowRoadTest() {
        accessibility->focused.clear();
        accessibility->frontmost.reset();
        activeWindow = platform::ui::ActiveWindow{pressWindow, editorPid, "XTerm", "xterm"};
    }

    // Captures through a real service instead of the handmade snapshot, so the window and its
    // paste key come from captureTarget. Set activeWindow and its class before calling this. The
    // look for a focused field may add to the log of waits, so tests clear that afterwards.
    TargetSnapshot capture() { return makeService().captureTarget(editor(), ownPid, true); }
};

TEST_F(WindowRoadTest, AProgramThatShowsNothingGetsThePasteItsWindowTakes) {
    struct Case {
        const char* windowClass;
        PasteKey key;
        std::optional<std::string> primary;
    };
    // The class of the window decides the key. Shift+Insert reads the primary selection, so for
    // these two classes the text must be there as well as on the clipboard; for the others the
    // primary selection is left alone.
    const Case cases[] = {
        {"XTerm", PasteKey::shiftInsert, "Hallo Welt"},   {"UXTerm", PasteKey::shiftInsert, "Hallo Welt"},
        {"kitty", PasteKey::controlShiftV, std::nullopt}, {"Alacritty", PasteKey::controlShiftV, std::nullopt},
        {"Chromium", PasteKey::controlV, std::nullopt},
    };
    for (const Case& c : cases) {
        activeWindow->className = c.windowClass;
        pasteboard->primary.reset();
        pastedTexts.clear();
        pasteKeys.clear();
        const TargetSnapshot snapshot = capture();
        EXPECT_EQ(snapshot.windowIdentifier, pressWindow) << c.windowClass;
        EXPECT_EQ(snapshot.windowClass, c.windowClass);
        EXPECT_EQ(snapshot.bundleIdentifier, "/usr/bin/editor") << c.windowClass;
        EXPECT_EQ(snapshot.pasteKey, c.key) << c.windowClass;
        waits.clear();

        // The keystroke was posted, but there is no element whose text could be compared, so
        // pasteUnverified is the best result possible on this road.
        EXPECT_EQ(makeService().insert("Hallo Welt", snapshot, std::nullopt), InsertionOutcome::pasteUnverified())
            << c.windowClass;
        EXPECT_EQ(pasteKeys, std::vector<PasteKey>{c.key}) << c.windowClass;
        EXPECT_EQ(pastedTexts, std::vector<std::string>{"Hallo Welt"}) << c.windowClass;
        EXPECT_EQ(pasteboard->primary, c.primary) << c.windowClass;
        EXPECT_EQ(pasteboard->content, "Hallo Welt") << c.windowClass;
        // The one look-up of the focus, which retries once: nothing can be
        // read back, so no check is waited for.
        EXPECT_EQ(waits, Waits{TextInsertionService::Constants::focusRetryDelay}) << c.windowClass;
    }
}

// Where a paste counts only once our clipboard was read (a Wayland
// session's X programs), a window's paste is given the checks' time to
// read it; xterm's reads the primary selection, which counts no reads.
TEST_F(WindowRoadTest, APasteThatMustReadTheClipboardIsGivenTimeToReadIt) {
    // The read counter is the only evidence here, as these windows show no text. It is looked at
    // after 40, 80 and 140 ms, and the first look that finds a read ends the waiting.
    pasteMustReadOurText = true;
    struct Case {
        const char* windowClass;
        bool readsOurClipboard;
        InsertionOutcome expected;
        Waits waits;
    };
    const Case cases[] = {
        {"kitty", true, InsertionOutcome::pasteUnverified(), {milliseconds(40)}},
        {"kitty",
         false,
         InsertionOutcome::retainedOnly("Der Desktop hat den Text nicht aus der Zwischenablage eingefügt"),
         {milliseconds(40), milliseconds(80), milliseconds(140)}},
        {"XTerm", false, InsertionOutcome::pasteUnverified(), {}},
    };
    for (const Case& c : cases) {
        activeWindow->className = c.windowClass;
        const TargetSnapshot snapshot = capture();
        pasteboard->reads = 0;
        // An older clipboard makes the fake keystroke return before it counts a read. The XTerm
        // case has one too and is still not reported as undelivered, since the counter says
        // nothing about the primary selection.
        olderClipboard = c.readsOurClipboard ? std::nullopt : std::optional<std::string>("older");
        waits.clear();
        EXPECT_EQ(makeService().insert("Hallo", snapshot, std::nullopt), c.expected) << c.windowClass;
        // After the one look-up of the focus.
        EXPECT_EQ(Waits(waits.begin() + 1, waits.end()), c.waits) << c.windowClass;
    }
}

TEST_F(WindowRoadTest, NoPasteWhereTheFocusLeftTheWindowOfThePress) {
    // The outcome also carries the window's own paste key, because a terminal would not take the
    // usual one when the user pastes by hand.
    const auto unavailable = InsertionOutcome::clipboardOnly(
        "Im ursprünglichen Textfeld war automatisches Einfügen nicht verfügbar", PasteKey::shiftInsert);
    struct Case {
        const char* name;
        // Between the capture and the insertion.
        std::function<void(WindowRoadTest&)> meanwhile;
        InsertionOutcome expected;
        // Defaults to false so that the other rows can leave it out.
        bool fieldAtThePress = false;
    };
    const Case cases[] = {
        {"another window of the program", [](WindowRoadTest& t) { t.activeWindow->identifier = 0x1a00099; },
         unavailable},
        {"another program's window",
         [](WindowRoadTest& t) {
             // With another program in front the accessibility road is tried, and it ends at once
             // because this snapshot captured no element that could be set.
             t.activeWindow = platform::ui::ActiveWindow{0x2200001, 777, "Firefox", "firefox"};
         },
         InsertionOutcome::clipboardOnly("Das ursprüngliche Textfeld ist nicht mehr erreichbar",
                                         PasteKey::shiftInsert)},
        {"the window system no longer tells",
         [](WindowRoadTest& t) {
             // Accessibility still says that the editor is in front, but that does not tell which
             // of its windows is. The paste needs the same window as at the press, so this is not
             // enough.
             t.activeWindow.reset();
             t.accessibility->frontmost = editor();
         },
         unavailable},
        {"the window changes before the paste",
         [](WindowRoadTest& t) { t.onYield = [&t] { t.activeWindow->identifier = 0x1a00099; }; },
         InsertionOutcome::clipboardOnly("Die Ziel-App hat sich vor dem Einfügen geändert", PasteKey::shiftInsert)},
        {"a field showed itself at the press and shows nothing now",
         [](WindowRoadTest& t) { t.accessibility->focused.clear(); }, unavailable, true},
    };
    for (const Case& c : cases) {
        // The window is assigned whole and not field by field, since one case empties the optional
        // and another replaces it.
        activeWindow = platform::ui::ActiveWindow{pressWindow, editorPid, "XTerm", "xterm"};
        accessibility->frontmost.reset();
        accessibility->focused.clear();
        onYield = nullptr;
        pastedTexts.clear();
        // This has to happen before the capture, so that the snapshot remembers a field. When that
        // field is gone later, the service must not fall back to pasting into the window as if
        // there had never been one.
        if (c.fieldAtThePress) accessibility->focused[editorPid] = field;
        const TargetSnapshot snapshot = capture();
        c.meanwhile(*this);
        EXPECT_EQ(makeService().insert("Hallo", snapshot, std::nullopt), c.expected) << c.name;
        EXPECT_TRUE(pastedTexts.empty()) << c.name;
        EXPECT_EQ(pasteboard->content, "Hallo") << c.name;
    }

    // Where the window system named no window at the press (a Wayland
    // session's own windows), the focus cannot be told to be where it was.
    activeWindow.reset();
    accessibility->frontmost = editor();
    accessibility->focused.clear();
    const TargetSnapshot unnamed = capture();
    EXPECT_FALSE(unnamed.windowIdentifier);
    // No window was named, so no class and no special paste key were captured, and the expected
    // outcome is built without one.
    EXPECT_EQ(makeService().insert("Hallo", unnamed, std::nullopt),
              InsertionOutcome::clipboardOnly("Im ursprünglichen Textfeld war automatisches Einfügen nicht verfügbar"));
    EXPECT_TRUE(pastedTexts.empty());
}

// A terminal's screen (VTE's, Konsole's) takes no edit: it gets the
// terminal's paste, confirmed where its text grows by the pasted text, a
// selection on it left as it is.
TEST_F(WindowRoadTest, ATerminalsScreenGetsItsPasteAndIsReadBack) {
    activeWindow->className = "Velmora-terminal-test";
    field->roleValue = "AXterminal";
    // Nothing on the element can be set, so the capture assesses it as nonEditable. The handmade
    // snapshot with that assessment gets only the clipboard; here the terminal's paste key makes
    // the difference.
    field->selectedTextSettable = field->selectedRangeSettable = field->valueSettable = false;
    field->count = 120;
    field->selection = TextRange{3, 5};
    accessibility->focused[editorPid] = field;
    TargetSnapshot snapshot = capture();
    ASSERT_EQ(snapshot.originFieldAssessment, Assessment::nonEditable);
    EXPECT_EQ(snapshot.pasteKey, PasteKey::controlShiftV);
    waits.clear();

    EXPECT_EQ(makeService().insert("ls -la", snapshot, std::nullopt), InsertionOutcome::pasteVerified());
    EXPECT_EQ(pasteKeys, std::vector<PasteKey>{PasteKey::controlShiftV});
    // The screen grows by the whole text, 120 + 6 = 126. Counted like a field, with the selection
    // replaced, it would be 120 - 5 + 6 = 121, and a good paste would go unconfirmed.
    EXPECT_EQ(field->count, 126);
    EXPECT_EQ(waits, Waits{milliseconds(40)});

    // A program that does not show what it reads (a password prompt).
    terminalEchoes = false;
    // The count stays at 126 instead of reaching 132, so the same keystroke can no longer be
    // confirmed. It is still posted, and the outcome says just that.
    pasteKeys.clear();
    EXPECT_EQ(makeService().insert("ls -la", snapshot, std::nullopt), InsertionOutcome::pasteUnverified());
    EXPECT_EQ(pasteKeys, std::vector<PasteKey>{PasteKey::controlShiftV});

    // A screen that says it reads a password before the paste gets nothing.
    terminalEchoes = true;
    // The screen turns secure after the road was chosen, so the check right before the keystroke
    // has to look at the element again.
    onYield = [this] {
        field->subroleValue = {platform::accessibility::AccessibilityResult::success, "AXSecureTextField"};
    };
    pasteKeys.clear();
    EXPECT_EQ(
        makeService().insert("ls -la", snapshot, std::nullopt),
        InsertionOutcome::clipboardOnly("Die Ziel-App hat sich vor dem Einfügen geändert", PasteKey::controlShiftV));
    EXPECT_TRUE(pasteKeys.empty());
    onYield = nullptr;

    // A password field of the terminal program (a dialog's) takes nothing.
    auto password = std::make_shared<FakeElement>();
    password->pid = editorPid;
    password->subroleValue = {platform::accessibility::AccessibilityResult::success, "AXSecureTextField"};
    accessibility->focused[editorPid] = password;
    // With the captured element left in, the mismatch with the new field would already stop the
    // paste. Without it, the password field has to be refused for what it is.
    snapshot.focusedElement.reset();
    pasteKeys.clear();
    EXPECT_EQ(makeService().insert("ls -la", snapshot, std::nullopt),
              InsertionOutcome::clipboardOnly("Im ursprünglichen Textfeld war automatisches Einfügen nicht verfügbar",
                                              PasteKey::controlShiftV));
    EXPECT_TRUE(pasteKeys.empty());
}

// A field that a terminal program shows (an entry of its settings) takes
// Ctrl+V as any field does, not the key of the terminal's screen.
TEST_F(WindowRoadTest, AFieldOfATerminalProgramTakesCtrlV) {
    // The class names a terminal, but the focused element is an editable field, and the element
    // counts for more than the window. The count confirms a normal replacement: 20 - 5 + 6 = 21.
    activeWindow->className = "Xfce4-terminal";
    accessibility->focused[editorPid] = field;
    const TargetSnapshot snapshot = capture();
    ASSERT_EQ(snapshot.originFieldAssessment, Assessment::editableNonSecure);
    EXPECT_EQ(makeService().insert("Profil", snapshot, std::nullopt), InsertionOutcome::pasteVerified());
    EXPECT_EQ(pasteKeys, std::vector<PasteKey>{PasteKey::controlV});
    EXPECT_EQ(field->count, 21);
}

// Whether the program in a terminal asked for bracketed paste or not, a
// dictation never presses Enter there: the terminal gets it as one line,
// on the clipboard too. A field keeps its line breaks.
TEST_F(WindowRoadTest, ATerminalGetsTheTextAsOneLine) {
    // The line break in the middle becomes a space and the one at the end is dropped. Either of
    // them could otherwise run a command as soon as it is pasted.
    const TargetSnapshot xterm = capture();
    EXPECT_EQ(makeService().insert("ls -la\nrm -rf ~/Notizen\n", xterm, std::nullopt),
              InsertionOutcome::pasteUnverified());
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"ls -la rm -rf ~/Notizen"});
    EXPECT_EQ(pasteboard->content, "ls -la rm -rf ~/Notizen");

    pastedTexts.clear();
    // For a terminal nothing is left of a text made of line breaks, so it counts as empty and the
    // clipboard keeps the previous text. For a field the same kind of text is delivered, as the
    // first test shows.
    EXPECT_EQ(makeService().insert("\r\n\n", xterm, std::nullopt), InsertionOutcome::retainedOnly("Leerer Text"));
    EXPECT_TRUE(pastedTexts.empty());
    EXPECT_EQ(pasteboard->content, "ls -la rm -rf ~/Notizen");

    activeWindow->className = "Mousepad";
    accessibility->focused[editorPid] = field;
    EXPECT_EQ(makeService().insert("eins\nzwei", capture(), std::nullopt), InsertionOutcome::pasteVerified());
    EXPECT_EQ(pastedTexts, std::vector<std::string>{"eins\nzwei"});
}

TEST(TerminalTextTest, LineBreaksAndControlsBecomeSingleSpacesInsideTheText) {
    struct Case {
        std::string dictated;
        std::string line;
    };
    // A run of breaks gives one space, so the four characters in "eins\r\n\r\necho" become one.
    // Spaces that were dictated stay: in "a \n b" the break adds none, and two remain. Of an
    // escape sequence only the control character goes. One literal is split before "drei" because
    // C++ would read the d as another hex digit.
    const Case cases[] = {
        {"erste Zeile\nzweite Zeile", "erste Zeile zweite Zeile"},
        {"echo eins\r\n\r\necho zwei\n", "echo eins echo zwei"},
        {"\nls", "ls"},
        {"a \n b", "a  b"},
        {"Spalte\tSpalte", "Spalte Spalte"},
        {"rot\x1b[31mtext", "rot [31mtext"},
        // NEL, and the line and paragraph separators.
        {"eins\xC2\x85zwei\xE2\x80\xA8"
         "drei\xE2\x80\xA9",
         "eins zwei drei"},
        // A no-break space and other letters stay.
        {"10\xC2\xA0km \xC3\xBC", "10\xC2\xA0km \xC3\xBC"},
        // A joiner inside an emoji is no control.
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\nfertig", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB fertig"},
    };
    // The texts are UTF-8, so a separator has to be matched by all its bytes: the joiner in the
    // emoji and the line separator both begin with E2 80 and differ only in the third.
    for (const Case& c : cases) EXPECT_EQ(TextInsertionService::terminalText(c.dictated), c.line) << c.dictated;
}

} // namespace
} // namespace velmora
