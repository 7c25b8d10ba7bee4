/*
 * Checks how the insertion service picks the application in front, captures its focused field as a
 * target, and later decides whether an application is still that target. Most tests drive the
 * service through fakes whose state they set before a call, then read back the snapshot, the
 * recorded waits and the log lines. The rules for field assessment, paste key, text metrics and
 * application identity are also tested directly, without a capture. The last test instead uses a
 * real child process and a clock it can step.
 */
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/tests/FakeAccessibility.h"

#include "platform/accessibility/AtspiAccessibility.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform::accessibility {

// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of RunningApplication. Without it a failed comparison would print raw bytes instead of the
// process and bundle.
void PrintTo(const RunningApplication& application, std::ostream* stream) {
    *stream << "process " << application.processIdentifier << " " << application.bundleIdentifier.value_or("(none)");
}

} // namespace platform::accessibility

namespace velmora {
namespace {

using platform::accessibility::AccessibilityResult;
using platform::accessibility::RunningApplication;
using testing::FakeAccessibility;
using testing::FakeElement;
using testing::FakePasteboard;
using Assessment = DictationTargetFieldAssessment;
using testing::editor;
using testing::editorPid;
using testing::ownPid;

// One row of the assessment table. The three flags say whether the selected text, the selected
// range and the value can be set, in the order the inspection takes them.
struct AssessmentCase {
    const char* name;
    std::optional<std::string> role;
    AccessibilityResult subroleResult;
    std::optional<std::string> subrole;
    bool selectedText;
    bool selectedRange;
    bool value;
    Assessment expected;
};

// A secure subrole outranks everything, whatever the role, the letter case or the settable flags.
// An unreadable subrole makes a text field unknown, since it might be a password field, but leaves
// a text area editable. A settable value alone is enough for a text field, yet not for a web area,
// which needs a settable text selection or range.
TEST(TargetAssessmentTest, FirstRuleThatAppliesDecides) {
    using R = AccessibilityResult;
    const AssessmentCase cases[] = {
        {"text field, subrole read cannot complete",
         "AXTextField",
         R::cannotComplete,
         {},
         true,
         false,
         true,
         Assessment::unknown},
        {"text area, subrole read cannot complete",
         "AXTextArea",
         R::cannotComplete,
         {},
         true,
         false,
         true,
         Assessment::editableNonSecure},
        {"text field without a subrole",
         "AXTextField",
         R::noValue,
         {},
         true,
         false,
         false,
         Assessment::editableNonSecure},
        {"subrole unsupported",
         "AXComboBox",
         R::attributeUnsupported,
         {},
         false,
         false,
         true,
         Assessment::editableNonSecure},
        {"secure subrole", "AXTextField", R::success, "AXSecureTextField", true, true, true, Assessment::secure},
        {"secure in other case on any role", "AXButton", R::success, "PASSWORD-SeCuRe", false, false, false,
         Assessment::secure},
        {"web area with a settable range", "AXWebArea", R::success, "AXContent", false, true, false,
         Assessment::editableNonSecure},
        {"web area with nothing settable", "AXWebArea", R::success, "AXContent", false, false, true,
         Assessment::nonEditable},
        {"text field with nothing settable",
         "AXTextField",
         R::noValue,
         {},
         false,
         false,
         false,
         Assessment::nonEditable},
        {"text field with only a settable value",
         "AXTextField",
         R::noValue,
         {},
         false,
         false,
         true,
         Assessment::editableNonSecure},
        {"success without a string is undetermined",
         "AXTextField",
         R::success,
         {},
         true,
         true,
         true,
         Assessment::unknown},
        {"no role", std::nullopt, R::noValue, {}, true, true, true, Assessment::unknown},
    };
    for (const auto& c : cases) {
        TextFieldInspection inspection{true,           c.role,          c.subroleResult, c.subrole,
                                       c.selectedText, c.selectedRange, c.value};
        EXPECT_EQ(TextInsertionService::assessField(inspection), c.expected) << c.name;
    }
    // An inspection that found nothing must come out as unknown, not as non-editable.
    EXPECT_EQ(TextInsertionService::assessField(TextFieldInspection{}), Assessment::unknown);
}

// Starts each test with one focused field belonging to the editor process. Tests change the fakes
// and the public-to-them fields below to describe another situation, either before or between
// calls to the service.
class TargetCaptureTest : public ::testing::Test {
protected:
    TargetCaptureTest() {
        field->pid = editorPid;
        accessibility->focused[editorPid] = field;
    }

    // The callbacks capture the fixture by pointer and read its fields when called, so a test may
    // change activeWindow after the service is built, but the service must not outlive the
    // fixture.
    TextInsertionService makeService() {
        TextInsertionService::Dependencies dependencies;
        dependencies.accessibility = accessibility;
        dependencies.pasteboard = std::make_shared<FakePasteboard>();
        // Records the requested duration instead of sleeping, which keeps the tests fast and lets
        // them check how often and how long the service would wait.
        dependencies.wait = [this](std::chrono::milliseconds duration) { waits.push_back(duration); };
        dependencies.logInfo = [this](const std::string& line) { logLines.push_back(line); };
        dependencies.currentProcessIdentifier = ownPid;
        dependencies.activeWindow = [this] { return activeWindow; };
        dependencies.ownWindowIsActive = [this] { return ownWindowIsActive; };
        return TextInsertionService(dependencies);
    }

    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeElement> field = std::make_shared<FakeElement>();
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::string> logLines;
    std::optional<platform::ui::ActiveWindow> activeWindow;
    bool ownWindowIsActive = false;
};

TEST_F(TargetCaptureTest, KeepsTheFocusedFieldOfTheFrontmostApplication) {
    auto service = makeService();
    TargetSnapshot snapshot = service.captureTarget(editor(), ownPid, true);
    EXPECT_EQ(snapshot.processIdentifier, editorPid);
    EXPECT_EQ(snapshot.bundleIdentifier, "/usr/bin/editor");
    EXPECT_EQ(snapshot.processLaunchDate, editor().launchDate);
    EXPECT_EQ(snapshot.applicationName, "Editor");
    EXPECT_EQ(snapshot.originFieldAssessment, Assessment::editableNonSecure);
    // The pointer form of any_cast returns null on a type mismatch instead of throwing. The type
    // must match exactly: a stored shared_ptr to FakeElement would not be found here, even though
    // it converts to this one.
    auto kept = std::any_cast<std::shared_ptr<platform::accessibility::AccessibleElement>>(&snapshot.focusedElement);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->get(), field.get());
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0],
              "Target captured app=/usr/bin/editor trusted=true element=true role=AXTextField "
              "subrole=none(error=-25212) selectedTextSettable=true selectedRangeSettable=true valueSettable=true "
              "assessment=editable-nonsecure");
    // A focus read that succeeds at once must not cost the user any delay.
    EXPECT_TRUE(waits.empty());
}

TEST_F(TargetCaptureTest, RetriesTheFocusReadOnceAfterAShortSleep) {
    // The first focus read fails and the second succeeds, so exactly one wait of 8 milliseconds
    // lies between them.
    accessibility->failingFocusReads = 1;
    auto service = makeService();
    TargetSnapshot snapshot = service.captureTarget(editor(), ownPid, true);
    EXPECT_EQ(snapshot.originFieldAssessment, Assessment::editableNonSecure);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(8)});
}

// With no application there is nothing to ask about, yet the capture still returns a usable
// snapshot and still writes its one log line, with "unknown" and "none" in place of the missing
// values.
TEST_F(TargetCaptureTest, NoFrontmostApplicationGivesAnEmptySnapshot) {
    auto service = makeService();
    TargetSnapshot snapshot = service.captureTarget(std::nullopt, ownPid, true);
    EXPECT_FALSE(snapshot.processIdentifier);
    EXPECT_FALSE(snapshot.bundleIdentifier);
    EXPECT_FALSE(snapshot.processLaunchDate);
    EXPECT_FALSE(snapshot.applicationName);
    EXPECT_FALSE(snapshot.focusedElement.has_value());
    EXPECT_EQ(snapshot.originFieldAssessment, Assessment::unknown);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "Target captured app=unknown trusted=true element=false role=none subrole=none "
                           "selectedTextSettable=false selectedRangeSettable=false valueSettable=false "
                           "assessment=unknown");
}

TEST_F(TargetCaptureTest, OwnApplicationIsNeverATargetEvenWhenTrusted) {
    // The service's own process gets a perfectly editable focused field, so the refusal can only
    // come from comparing process identifiers, not from a missing element.
    accessibility->focused[ownPid] = field;
    field->pid = ownPid;
    auto service = makeService();
    RunningApplication self{ownPid, "/usr/bin/velmora", std::nullopt, "Velmora"};
    TargetSnapshot snapshot = service.captureTarget(self, ownPid, true);
    // Non-editable is a definite answer, unlike the unknown given when nothing could be read. The
    // process is still recorded in the snapshot.
    EXPECT_EQ(snapshot.originFieldAssessment, Assessment::nonEditable);
    EXPECT_FALSE(snapshot.focusedElement.has_value());
    EXPECT_EQ(snapshot.processIdentifier, ownPid);
}

// The fixture's field is focused and editable here too, so the missing trust alone accounts for
// the unknown assessment and the absent element.
TEST_F(TargetCaptureTest, UntrustedCaptureKeepsNoElement) {
    auto service = makeService();
    TargetSnapshot snapshot = service.captureTarget(editor(), ownPid, false);
    EXPECT_EQ(snapshot.originFieldAssessment, Assessment::unknown);
    EXPECT_FALSE(snapshot.focusedElement.has_value());
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("trusted=false element=false"), std::string::npos) << logLines[0];
}

TEST_F(TargetCaptureTest, SystemWideFocusOfAnotherProcessIsNotKept) {
    // Without a focused element for the editor's own process, the service has only the system-wide
    // focus to go by, and that may belong to any program. It is kept only if its process is the
    // one being captured.
    accessibility->focused.clear();
    auto other = std::make_shared<FakeElement>();
    other->pid = 9999;
    accessibility->systemWide = other;
    auto service = makeService();
    TargetSnapshot snapshot = service.captureTarget(editor(), ownPid, true);
    EXPECT_EQ(snapshot.originFieldAssessment, Assessment::unknown);
    EXPECT_FALSE(snapshot.focusedElement.has_value());

    // The same system-wide element, when it is the editor's, is kept.
    other->pid = editorPid;
    snapshot = service.captureTarget(editor(), ownPid, true);
    EXPECT_EQ(snapshot.originFieldAssessment, Assessment::editableNonSecure);
    EXPECT_TRUE(snapshot.focusedElement.has_value());
}

TEST_F(TargetCaptureTest, SecureFieldIsAssessedAndLoggedWithItsSubrole) {
    field->subroleValue = {AccessibilityResult::success, "AXSecureTextField"};
    auto service = makeService();
    TargetSnapshot snapshot = service.captureTarget(editor(), ownPid, true);
    EXPECT_EQ(snapshot.originFieldAssessment, Assessment::secure);
    ASSERT_EQ(logLines.size(), 1u);
    // The space at the end of the searched text matters: it shows that a subrole read with success
    // is logged bare, without the error suffix that a failed read gets.
    EXPECT_NE(logLines[0].find("subrole=AXSecureTextField "), std::string::npos) << logLines[0];
    EXPECT_NE(logLines[0].find("assessment=secure"), std::string::npos) << logLines[0];
}

// The window system says which program is in front; accessibility, whose
// walk asks every program (this one too, while it waits for the answer), is
// asked only where the window system cannot tell and none of our own
// windows has the focus.
TEST_F(TargetCaptureTest, TheFrontmostApplicationIsTheWindowSystemsWord) {
    const RunningApplication self{ownPid, "/usr/bin/velmora", std::nullopt, "Velmora"};
    // These entries let a process identifier be turned into an application. 31337 is not entered,
    // which is how the table describes a window whose process has ended.
    accessibility->running[editorPid] = editor();
    accessibility->running[ownPid] = self;
    const RunningApplication browser{777, "/usr/bin/browser", std::nullopt, "Browser"};
    struct Case {
        const char* name;
        std::optional<platform::ui::ActiveWindow> window;
        bool ownWindow;
        std::optional<RunningApplication> expected;
        int accessibilityQuestions;
    };
    // A window that names its process decides at once, even if our own window claims the focus
    // (first row). If that process is gone the answer is nothing, with no fallback to
    // accessibility. Our own window's focus counts only when the window system reports no window
    // at all: with an unnamed process it is ignored and accessibility is asked once.
    const Case cases[] = {
        {"the active window's process", platform::ui::ActiveWindow{0x400001, editorPid, "Editor", "editor"}, true,
         editor(), 0},
        {"our own window", platform::ui::ActiveWindow{0x600002, ownPid, "Velmora", "velmora"}, false, self, 0},
        {"a window that does not name its process, our own window focused a moment ago",
         platform::ui::ActiveWindow{0x400001, std::nullopt, "Remote", "r"}, true, browser, 1},
        {"a window whose process ended", platform::ui::ActiveWindow{0x400001, 31337, "Gone", "gone"}, false,
         std::nullopt, 0},
        {"no word from the window system, our own window focused", std::nullopt, true, self, 0},
        {"no word from the window system", std::nullopt, false, browser, 1},
    };
    for (const Case& c : cases) {
        activeWindow = c.window;
        ownWindowIsActive = c.ownWindow;
        accessibility->frontmost = browser;
        // The fake is shared by all rows, so the count starts again at zero for each one.
        accessibility->frontmostQuestions = 0;
        EXPECT_EQ(makeService().frontmostApplication(), c.expected) << c.name;
        EXPECT_EQ(accessibility->frontmostQuestions, c.accessibilityQuestions) << c.name;
    }
}

TEST_F(TargetCaptureTest, TheWindowOfThePressIsKeptWithThePasteKeyOfItsProgram) {
    // The class names a known terminal, so the key is Ctrl+Shift+V although the focused field's
    // role is an ordinary text field.
    activeWindow = platform::ui::ActiveWindow{0x400001, editorPid, "Xfce4-terminal", "xfce4-terminal"};
    TargetSnapshot snapshot = makeService().captureTarget(editor(), ownPid, true);
    EXPECT_EQ(snapshot.windowIdentifier, 0x400001u);
    EXPECT_EQ(snapshot.windowClass, "Xfce4-terminal");
    EXPECT_EQ(snapshot.pasteKey, PasteKey::controlShiftV);

    // Another program's window, as when the focus moved between the two
    // questions, says nothing of this one.
    activeWindow->processIdentifier = 777;
    // The class still says terminal, but it belongs to process 777 while the editor is captured.
    // Identifier and class are both dropped, and the key falls back to plain Ctrl+V.
    snapshot = makeService().captureTarget(editor(), ownPid, true);
    EXPECT_FALSE(snapshot.windowIdentifier);
    EXPECT_FALSE(snapshot.windowClass);
    EXPECT_EQ(snapshot.pasteKey, PasteKey::controlV);
}

TEST(PasteKeyTest, TheWindowsClassOrElseTheFocusedRoleNamesTheKey) {
    struct Case {
        std::optional<std::string> windowClass;
        std::optional<std::string> role;
        PasteKey expected;
    };
    // A listed class is enough without a role, and a terminal role is enough without a listed
    // class. Neither leaves the ordinary Ctrl+V. The terminals do not agree among themselves: the
    // xterm family and URxvt take Shift+Insert, the others Ctrl+Shift+V.
    const Case cases[] = {
        {"XTerm", std::nullopt, PasteKey::shiftInsert},
        {"UXTerm", std::nullopt, PasteKey::shiftInsert},
        {"URxvt", std::nullopt, PasteKey::shiftInsert},
        {"kitty", std::nullopt, PasteKey::controlShiftV},
        {"Alacritty", std::nullopt, PasteKey::controlShiftV},
        {"konsole", "AXterminal", PasteKey::controlShiftV},
        {"Xfce4-terminal", "AXterminal", PasteKey::controlShiftV},
        {"Gnome-terminal", "AXterminal", PasteKey::controlShiftV},
        {"Tilix", std::nullopt, PasteKey::controlShiftV},
        {"Terminator", std::nullopt, PasteKey::controlShiftV},
        // A VTE terminal of a class nobody lists.
        {"Guake", "AXterminal", PasteKey::controlShiftV},
        {std::nullopt, "AXterminal", PasteKey::controlShiftV},
        {"Mousepad", "AXTextArea", PasteKey::controlV},
        {"Chromium", std::nullopt, PasteKey::controlV},
        {std::nullopt, std::nullopt, PasteKey::controlV},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextInsertionService::pasteKeyOf(c.windowClass, c.role), c.expected)
            << c.windowClass.value_or("(no class)") << " " << c.role.value_or("(no role)");
    }
}

TEST(TextMetricsTest, CountFallsBackToTheUtf16LengthOfTheValue) {
    FakeElement element;
    element.count.reset();
    // Two letters and one character outside the basic plane: 6 bytes in UTF-8 and 3 code points,
    // but 2 + 2 = 4 UTF-16 units, which is the count expected below.
    element.text = "ab\xF0\x9F\x98\x80";
    // A negative length, here -3, is reported as an empty selection rather than passed on.
    element.selection = platform::accessibility::TextRange{1, -3};
    auto metrics = TextInsertionService::textMetrics(element);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->characterCount, 4);
    EXPECT_EQ(metrics->selectedLength, 0);

    // With neither a count nor a text there is nothing to measure, so no metrics come back instead
    // of zeros.
    element.text.reset();
    EXPECT_FALSE(TextInsertionService::textMetrics(element));

    // A count given by the element suffices without its text, and a missing selection reads as
    // length 0.
    element.count = 20;
    element.selection.reset();
    EXPECT_EQ(TextInsertionService::textMetrics(element), (TextMetrics{20, 0}));
}

TEST(ApplicationIdentityTest, ProcessBundleAndLaunchDateMustAllMatch) {
    TargetSnapshot snapshot;
    snapshot.processIdentifier = editorPid;
    snapshot.bundleIdentifier = "/usr/bin/editor";
    snapshot.processLaunchDate = editor().launchDate;
    EXPECT_TRUE(TextInsertionService::applicationMatches(editor(), snapshot));

    // The same process identifier and program with another launch date stands for an identifier
    // the system has given out again, so it must not receive the text.
    auto reused = editor();
    reused.launchDate = platform::foundation::Date{800000500.0};
    EXPECT_FALSE(TextInsertionService::applicationMatches(reused, snapshot));
    auto otherProgram = editor();
    otherProgram.bundleIdentifier = "/usr/bin/other";
    EXPECT_FALSE(TextInsertionService::applicationMatches(otherProgram, snapshot));
    // A bundle the snapshot knows but the application lacks counts as a mismatch. The same
    // application matches the bare snapshot below, which has no bundle to compare.
    auto noBundle = editor();
    noBundle.bundleIdentifier.reset();
    EXPECT_FALSE(TextInsertionService::applicationMatches(noBundle, snapshot));
    EXPECT_FALSE(TextInsertionService::applicationMatches(std::nullopt, snapshot));

    // What the snapshot does not know is not compared.
    TargetSnapshot bare;
    bare.processIdentifier = editorPid;
    EXPECT_TRUE(TextInsertionService::applicationMatches(noBundle, bare));
    // The process identifier is the one thing a snapshot cannot do without: an empty snapshot
    // matches no application.
    EXPECT_FALSE(TextInsertionService::applicationMatches(editor(), TargetSnapshot{}));
}

// A step of the wall clock during a dictation (time synchronisation) moves
// the launch date read off it, but not the process: the field captured at
// the start is still the target when the text is ready, and another start
// of the process identifier is still told apart.
TEST(ApplicationIdentityTest, AStepOfTheWallClockBetweenCaptureAndInsertionKeepsTheTarget) {
    // A real process is needed because its start is read from the kernel. The child only sleeps
    // until it is killed, and leaves through _exit so that it never returns into the test run or
    // flushes output buffers copied from the parent.
    const pid_t target = ::fork();
    ASSERT_GE(target, 0);
    if (target == 0) {
        ::pause();
        ::_exit(0);
    }
    // A failed ASSERT returns from the test early, so the child is ended in a destructor. The kill
    // has to come before waitpid, which would otherwise wait forever for a sleeping child.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{target};

    constexpr std::int64_t second = 1'000'000'000;
    // The step that just carries the wall clock's boot time over its next
    // whole second.
    timespec realtime{}, boottime{};
    ::clock_gettime(CLOCK_REALTIME, &realtime);
    ::clock_gettime(CLOCK_BOOTTIME, &boottime);
    // Wall time minus time since boot gives the wall clock's view of when the machine started, in
    // nanoseconds.
    const std::int64_t bootedAt = (realtime.tv_sec - boottime.tv_sec) * second + (realtime.tv_nsec - boottime.tv_nsec);
    // The distance to the next whole second plus 10 milliseconds. If the boot time ends in .30 s,
    // the step is 0.70 + 0.01 = 0.71 s and lands at .01 of the next second. The doubled remainder
    // keeps the fraction from going negative.
    const std::int64_t acrossASecond = second - ((bootedAt % second) + second) % second + second / 100;

    struct Case {
        const char* name;
        std::int64_t stepNanoseconds;
    };
    for (const Case c : {Case{"one hour ahead", 3600 * second}, Case{"one hour back", -3600 * second},
                         Case{"across a second", acrossASecond}}) {
        SCOPED_TRACE(c.name);
        // Shared with the clock callback below, so storing a new value moves the clock for an
        // accessibility object that already exists.
        auto step = std::make_shared<std::atomic<std::int64_t>>(0);
        // Without a helper: the processes are read off the kernel alone.
        auto accessibility =
            std::make_shared<platform::accessibility::AtspiAccessibility>(std::filesystem::path(), [step] {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME, &now);
                // Seconds and nanoseconds are joined before the step is added, so a step of part
                // of a second carries over into the seconds correctly.
                const std::int64_t stepped = now.tv_sec * second + now.tv_nsec + step->load();
                return timespec{static_cast<time_t>(stepped / second), static_cast<long>(stepped % second)};
            });
        TextInsertionService::Dependencies dependencies;
        dependencies.accessibility = accessibility;
        dependencies.pasteboard = std::make_shared<FakePasteboard>();
        dependencies.logInfo = [](const std::string&) {};
        TextInsertionService service(dependencies);

        const auto captured = accessibility->runningApplication(target);
        ASSERT_TRUE(captured);
        const TargetSnapshot snapshot = service.captureTarget(captured, ownPid, false);
        // The step must come after the capture and before the second reading, so that the two
        // readings of the same process disagree about the wall clock.
        step->store(c.stepNanoseconds);
        const auto later = accessibility->runningApplication(target);
        ASSERT_TRUE(later);
        // Guards the test itself: if the launch date had not moved, the match that follows would
        // prove nothing.
        EXPECT_NE(later->launchDate, captured->launchDate);
        EXPECT_TRUE(TextInsertionService::applicationMatches(later, snapshot));

        auto restarted = *later;
        // One tick more stands for another process under the same identifier. All else equals the
        // reading that just matched, so the start ticks alone cause the refusal.
        restarted.startTicks = *later->startTicks + 1;
        EXPECT_FALSE(TextInsertionService::applicationMatches(restarted, snapshot));
    }
}

} // namespace
} // namespace velmora
