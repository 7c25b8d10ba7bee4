#include "Velmora/Insertion/DesktopTextInsertion.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "Velmora/tests/InsertionOutcomePrinting.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"
#include "platform/testing/XvfbTestServer.h"
#include "platform/ui/QtPasteboard.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace velmora {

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

// A terminal on the desktop in which `cat` writes what it reads to a file,
// with the terminal's line editing off, so that every byte the terminal
// passes on arrives at once: xterm and kitty, which show nothing to
// accessibility, or a VTE terminal, which shows its screen.
class TerminalProgram {
public:
    enum class Kind { xterm, kitty, vte };

    TerminalProgram(Kind kind, const std::filesystem::path& folder)
        : ready_(folder / "ready"), arrived_(folder / "arrived") {
        const std::string command =
            "stty -icanon; : > '" + ready_.string() + "'; exec cat > '" + arrived_.string() + "'";
        Subprocess::Options options;
        if (kind == Kind::xterm) {
            options.executable = "/usr/bin/xterm";
            options.arguments = {"-e", "sh", "-c", command};
        } else if (kind == Kind::kitty) {
            // Its own defaults, whatever the user's settings say.
            options.executable = "/usr/bin/kitty";
            options.arguments = {"--config=NONE", "sh", "-c", command};
        } else {
            // Debian's own Python, which has the GTK bindings, on GTK's X11
            // back-end with its accessibility on.
            options.executable = "/usr/bin/python3";
            options.arguments = {VTE_TERMINAL_WINDOW, "sh", "-c", command};
            options.environmentOverrides = {{"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "0"}, {"GTK_A11Y", "atspi"}};
        }
        process_ = Subprocess::launch(options);
    }
    ~TerminalProgram() { process_->terminate(2s); }

    int32_t pid() const { return process_->pid(); }
    bool isReady() const { return std::filesystem::exists(ready_); }
    std::string arrived() const {
        std::error_code error;
        if (!std::filesystem::exists(arrived_, error)) return {};
        return platform::foundation::readRegularFileContents(arrived_, 1 << 16);
    }

private:
    std::filesystem::path ready_;
    std::filesystem::path arrived_;
    std::unique_ptr<Subprocess> process_;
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
    platform::accessibility::AtspiAccessibility accessibility{
        platform::accessibility::testing::accessibilityHelperProgram()};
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

// A terminal takes no Ctrl+V: xterm (known by its window's class) gets
// Shift+Insert with the primary selection, kitty (by its class too) and a
// VTE terminal (by its screen's accessible role) Ctrl+Shift+V, and the
// dictation arrives as one line, with no line break that would run it. The
// session knows the program from its window, also where it shows nothing
// to accessibility.
TEST_F(TextInsertionDesktopTest, TerminalsGetTheTextAsOneLineThroughTheirOwnPaste) {
    velmora::testing::WindowManager windowManager;
    struct Case {
        const char* name;
        TerminalProgram::Kind kind;
        PasteKey key;
    };
    const Case cases[] = {
        {"xterm", TerminalProgram::Kind::xterm, PasteKey::shiftInsert},
        {"kitty", TerminalProgram::Kind::kitty, PasteKey::controlShiftV},
        {"a VTE terminal", TerminalProgram::Kind::vte, PasteKey::controlShiftV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory folder;
        TerminalProgram terminal(c.kind, folder.path());
        ASSERT_TRUE(waitFor([&] {
            const auto frontmost = service->frontmostApplication();
            return terminal.isReady() && frontmost && frontmost->processIdentifier == terminal.pid();
        }));
        if (c.kind == TerminalProgram::Kind::vte) {
            ASSERT_TRUE(waitFor([&] {
                auto element = accessibility.focusedElementOfApplication(terminal.pid());
                return element && element->role() == "AXterminal";
            }));
        }
        const TargetSnapshot snapshot =
            service->captureTarget(service->frontmostApplication(), getpid(), accessibility.isProcessTrusted());
        EXPECT_EQ(snapshot.processIdentifier, terminal.pid());
        EXPECT_TRUE(snapshot.bundleIdentifier);
        EXPECT_TRUE(snapshot.windowIdentifier);
        EXPECT_EQ(snapshot.pasteKey, c.key);

        const InsertionOutcome outcome =
            service->insert("ls -la\nrm -rf Notizen\n", snapshot, InsertionAdaptation{"de-DE", {}});
        EXPECT_TRUE(outcome == InsertionOutcome::pasteVerified() || outcome == InsertionOutcome::pasteUnverified())
            << ::testing::PrintToString(outcome);
        EXPECT_TRUE(waitFor([&] { return terminal.arrived() == "ls -la rm -rf Notizen"; }))
            << "arrived: \"" << terminal.arrived() << "\"";
    }
}

// A password field never gets a dictation: not the one that had the focus
// at the press, nor one the focus went to since.
TEST_F(TextInsertionDesktopTest, APasswordFieldGetsNothing) {
    platform::ui::QtPasteboard pasteboard;
    ASSERT_TRUE(pasteboard.setString("what the user copied"));
    TextWindow window("Password");
    focus(window, "password", "AXTextField");
    EXPECT_EQ(service->insert("geheim", capture(), std::nullopt),
              InsertionOutcome::retainedOnly("Sichere Textfelder verwenden keine Zwischenablage"));
    EXPECT_EQ(pasteboard.string(), "what the user copied");

    focus(window, "plain", "AXTextField");
    const TargetSnapshot plain = capture();
    focus(window, "password", "AXTextField");
    EXPECT_EQ(service->insert("geheim", plain, std::nullopt),
              InsertionOutcome::clipboardOnly("Im ursprünglichen Textfeld war automatisches Einfügen nicht verfügbar"));
    auto password = accessibility.focusedElementOfApplication(window.pid());
    ASSERT_TRUE(password);
    EXPECT_EQ(password->numberOfCharacters(), 0);
}

// Our own window in front is this process, told by the window system or,
// where that cannot tell, by Qt's own focus, and never by a question to
// accessibility, whose walk would ask this process while it waits; from
// another thread than Qt's too.
TEST_F(TextInsertionDesktopTest, OurOwnWindowInFrontIsThisProcessWithoutAQuestion) {
    class CountingAccessibility final : public platform::accessibility::Accessibility {
    public:
        explicit CountingAccessibility(std::shared_ptr<Accessibility> real) : real_(std::move(real)) {}
        bool isProcessTrusted() const override { return real_->isProcessTrusted(); }
        void setSystemWideMessagingTimeout(double seconds) override { real_->setSystemWideMessagingTimeout(seconds); }
        std::shared_ptr<AccessibleElement> focusedElementOfApplication(int32_t processIdentifier) override {
            return real_->focusedElementOfApplication(processIdentifier);
        }
        std::shared_ptr<AccessibleElement> systemWideFocusedElement() override {
            return real_->systemWideFocusedElement();
        }
        std::optional<platform::accessibility::RunningApplication> frontmostApplication() override {
            ++frontmostQuestions;
            return real_->frontmostApplication();
        }
        std::optional<platform::accessibility::RunningApplication> runningApplication(int32_t pid) override {
            return real_->runningApplication(pid);
        }
        std::atomic<int> frontmostQuestions = 0;

    private:
        std::shared_ptr<Accessibility> real_;
    };

    QWindow own;
    own.resize(200, 100);
    own.show();
    own.requestActivate();
    ASSERT_TRUE(waitFor([] { return QGuiApplication::focusWindow() != nullptr; }));

    for (const bool windowSystemTells : {true, false}) {
        SCOPED_TRACE(windowSystemTells ? "the window system tells" : "the window system cannot tell");
        auto dependencies = desktopTextInsertionDependencies();
        auto counting =
            std::make_shared<CountingAccessibility>(std::make_shared<platform::accessibility::AtspiAccessibility>(
                platform::accessibility::testing::accessibilityHelperProgram()));
        dependencies.accessibility = counting;
        if (!windowSystemTells) dependencies.activeWindow = [] { return std::optional<platform::ui::ActiveWindow>(); };
        TextInsertionService ours(std::move(dependencies));

        std::optional<platform::accessibility::RunningApplication> frontmost;
        TargetSnapshot snapshot;
        std::thread([&] {
            frontmost = ours.frontmostApplication();
            snapshot = ours.captureTarget(frontmost, getpid(), true);
        }).join();
        ASSERT_TRUE(frontmost);
        EXPECT_EQ(frontmost->processIdentifier, getpid());
        EXPECT_EQ(snapshot.originFieldAssessment, DictationTargetFieldAssessment::nonEditable);
        EXPECT_EQ(counting->frontmostQuestions, 0);
    }
}

} // namespace
} // namespace velmora
