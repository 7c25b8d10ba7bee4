#include "Velmora/Insertion/DesktopTextInsertion.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"
#include "platform/testing/XvfbTestServer.h"
#include "platform/ui/QtPasteboard.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace velmora {

void PrintTo(const InsertionOutcome& outcome, std::ostream* stream) {
    *stream << outcome.diagnosticCode() << " \"" << outcome.diagnosticDetail() << "\"";
}

namespace {

using platform::accessibility::AccessibleElement;
using platform::foundation::Subprocess;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + platform::testing::waitLimit(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        platform::ui::waitRunningEvents(25ms);
    }
    return condition();
}

// A private X server and a private session bus on which the accessibility
// bus starts on demand, shared by the whole suite; the test process joins
// both with a QGuiApplication of its own for the clipboard.
class DesktopSession {
public:
    DesktopSession() {
        setenv("DISPLAY", xvfb.displayName().c_str(), 1);
        // Qt and the accessibility bus keep their sockets here rather than
        // in a shared folder of a predictable name.
        setenv("XDG_RUNTIME_DIR", directory.path().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Our own process must not offer its (window-less) tree.
        unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        static int argc = 1;
        static char name[] = "velmora_insertion_desktop_tests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    ~DesktopSession() { application.reset(); }

    platform::testing::XvfbTestServer xvfb;
    platform::testing::TemporaryDirectory directory;
    platform::accessibility::testing::AccessibilityTestBus bus;
    std::unique_ptr<QGuiApplication> application;
};

class TextWindow {
public:
    explicit TextWindow(const std::string& title) {
        Subprocess::Options options;
        options.executable = ACCESSIBLE_TEXT_WINDOW;
        options.arguments = {title};
        options.environmentOverrides = {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "xcb"}};
        process = Subprocess::launch(options);
    }
    ~TextWindow() { process->terminate(2s); }
    int32_t pid() const { return process->pid(); }
    void send(const std::string& command) { process->writeToStandardInput(command + "\n"); }

    std::unique_ptr<Subprocess> process;
};

class TextInsertionDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new DesktopSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override {
        auto dependencies = desktopTextInsertionDependencies();
        // The helper of this build: the test's executable has none beside it.
        dependencies.accessibility = std::make_shared<platform::accessibility::AtspiAccessibility>(
            platform::accessibility::testing::accessibilityHelperProgram());
        service = std::make_unique<TextInsertionService>(std::move(dependencies));
    }

    // Focuses one field of the window and waits until the desktop reports
    // the window's application frontmost and the field focused.
    void focus(TextWindow& window, const std::string& field, const std::string& role) {
        window.send("focus " + field);
        bool settled = waitFor([&] {
            auto frontmost = accessibility.frontmostApplication();
            if (!frontmost || frontmost->processIdentifier != window.pid()) return false;
            auto element = accessibility.focusedElementOfApplication(window.pid());
            return element && element->role() == role &&
                   (field != "password") == (element->subrole().value != "AXSecureTextField");
        });
        ASSERT_TRUE(settled) << "the " << field << " field never had the focus";
    }

    TargetSnapshot capture() {
        return service->captureTarget(accessibility.frontmostApplication(), getpid(), accessibility.isProcessTrusted());
    }

    static std::shared_ptr<AccessibleElement> elementOf(const TargetSnapshot& snapshot) {
        auto element = std::any_cast<std::shared_ptr<AccessibleElement>>(&snapshot.focusedElement);
        return element ? *element : nullptr;
    }

    static DesktopSession* session;
    platform::accessibility::AtspiAccessibility accessibility{platform::accessibility::testing::accessibilityHelperProgram()};
    std::unique_ptr<TextInsertionService> service;
};

DesktopSession* TextInsertionDesktopTest::session = nullptr;

TEST_F(TextInsertionDesktopTest, CaptureJudgesPlainAndPasswordFields) {
    TextWindow window("Fields");
    focus(window, "plain", "AXTextField");
    EXPECT_EQ(capture().originFieldAssessment, DictationTargetFieldAssessment::editableNonSecure);
    focus(window, "area", "AXTextArea");
    EXPECT_EQ(capture().originFieldAssessment, DictationTargetFieldAssessment::editableNonSecure);
    focus(window, "password", "AXTextField");
    TargetSnapshot secure = capture();
    EXPECT_EQ(secure.originFieldAssessment, DictationTargetFieldAssessment::secure);
    EXPECT_EQ(secure.processIdentifier, window.pid());
    EXPECT_EQ(secure.bundleIdentifier, std::string(ACCESSIBLE_TEXT_WINDOW));
}

// A field that reports itself editable and read-only takes no text: it is
// judged so when the recording starts, and the dictation goes to the
// clipboard, whether the window is still in
// front (no paste is tried) or not (no accessibility edit is tried).
TEST_F(TextInsertionDesktopTest, AReadOnlyFieldGetsTheTextOnTheClipboard) {
    platform::ui::QtPasteboard pasteboard;
    for (const bool frontmost : {true, false}) {
        SCOPED_TRACE(frontmost ? "window in front" : "another window in front");
        TextWindow window("Read-only");
        focus(window, "readonly", "AXTextField");
        TargetSnapshot snapshot = capture();
        EXPECT_EQ(snapshot.originFieldAssessment, DictationTargetFieldAssessment::nonEditable);
        std::optional<TextWindow> other;
        if (!frontmost) {
            other.emplace("Other");
            focus(*other, "area", "AXTextArea");
        }

        EXPECT_EQ(service->insert("Welt", snapshot, std::nullopt),
                  InsertionOutcome::clipboardOnly("Automatisches Einfügen ist für dieses Zielfeld nicht sicher"));
        EXPECT_EQ(elementOf(snapshot)->value(), "Nur lesen");
        EXPECT_EQ(pasteboard.string(), "Welt");
    }
}

TEST_F(TextInsertionDesktopTest, PasteIntoTheFocusedLineEditIsVerified) {
    TextWindow window("Paste");
    focus(window, "plain", "AXTextField");
    TargetSnapshot snapshot = capture();
    ASSERT_EQ(snapshot.originFieldAssessment, DictationTargetFieldAssessment::editableNonSecure);
    EXPECT_EQ(service->insert("Welt", snapshot, std::nullopt), InsertionOutcome::pasteVerified());
    auto field = elementOf(snapshot);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value(), "Hallo Welt");
    platform::ui::QtPasteboard pasteboard;
    EXPECT_EQ(pasteboard.string(), "Welt");
}

TEST_F(TextInsertionDesktopTest, AccessibilityRoadReachesAWindowThatIsNoLongerFrontmost) {
    TextWindow first("First");
    focus(first, "plain", "AXTextField");
    TargetSnapshot snapshot = capture();
    ASSERT_EQ(snapshot.originFieldAssessment, DictationTargetFieldAssessment::editableNonSecure);

    TextWindow second("Second");
    focus(second, "area", "AXTextArea");
    EXPECT_EQ(service->insert("Welt", snapshot, std::nullopt), InsertionOutcome::axCapturedTarget());
    auto field = elementOf(snapshot);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value(), "Hallo Welt");
    auto secondField = accessibility.focusedElementOfApplication(second.pid());
    ASSERT_TRUE(secondField);
    EXPECT_EQ(secondField->value(), "");
}

// The insertion-context rules on both roads: the text before the caret, read
// through AT-SPI, spaces a dictation from it and lowercases a leading
// article inside a sentence; the clipboard ends up with the text as dictated.
TEST_F(TextInsertionDesktopTest, DictationsFollowTheTextBeforeTheCaretOnBothRoads) {
    struct Case {
        std::string field;
        std::string dictated;
        std::string expected;
    };
    const Case cases[] = {
        {"Hallo", "Welt", "Hallo Welt"},
        {"Hallo ", "Welt", "Hallo Welt"},
        {"Ich glaube,", "Die Sonne scheint.", "Ich glaube, die Sonne scheint."},
        {"Es regnet.", "Die Sonne scheint.", "Es regnet. Die Sonne scheint."},
        {"", "Die Sonne scheint.", "Die Sonne scheint."},
    };
    const InsertionAdaptation adaptation{"de-DE", {}};
    platform::ui::QtPasteboard pasteboard;
    for (const bool frontmost : {true, false}) {
        const std::string road = frontmost ? "paste" : "accessibility";
        for (const auto& c : cases) {
            // A new window takes the focus; one that lost it cannot win it
            // back without a window manager.
            TextWindow window("Context");
            window.send("text " + c.field);
            focus(window, "plain", "AXTextField");
            auto field = accessibility.focusedElementOfApplication(window.pid());
            ASSERT_TRUE(field && waitFor([&] { return field->value() == c.field; })) << c.field;
            TargetSnapshot snapshot = capture();
            ASSERT_EQ(snapshot.originFieldAssessment, DictationTargetFieldAssessment::editableNonSecure);
            std::optional<TextWindow> other;
            if (!frontmost) {
                other.emplace("Other");
                focus(*other, "area", "AXTextArea");
            }

            EXPECT_EQ(service->insert(c.dictated, snapshot, adaptation),
                      frontmost ? InsertionOutcome::pasteVerified() : InsertionOutcome::axCapturedTarget())
                << road << ": " << c.field;
            EXPECT_EQ(elementOf(snapshot)->value(), c.expected) << road;
            EXPECT_EQ(pasteboard.string(), c.dictated) << road << ": " << c.field;
        }
    }
}

TEST_F(TextInsertionDesktopTest, ClipboardCountsOurWritesAndAnotherProgramsCopy) {
    TextWindow window("Copy");
    ASSERT_TRUE(waitFor([&] { return accessibility.frontmostApplication().has_value(); }));
    platform::ui::QtPasteboard pasteboard;
    int64_t start = pasteboard.changeCount();
    ASSERT_TRUE(pasteboard.setString("ours"));
    int64_t afterOurs = pasteboard.changeCount();
    EXPECT_GT(afterOurs, start);
    EXPECT_EQ(pasteboard.string(), "ours");
    EXPECT_EQ(pasteboard.changeCount(), afterOurs) << "reading is no write";

    window.send("copy theirs");
    ASSERT_TRUE(waitFor([&] { return pasteboard.string() == "theirs"; }));
    EXPECT_GT(pasteboard.changeCount(), afterOurs);
}

} // namespace
} // namespace velmora
