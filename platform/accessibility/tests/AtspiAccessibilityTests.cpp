#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/accessibility/testing/AccessibleControls.h"
#include "platform/accessibility/testing/GtkTextWindow.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/ProcessStacks.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"
#include "platform/testing/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace platform::accessibility {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using accessibility::testing::AccessibleNode;
using accessibility::testing::openGtkTextWindow;
using foundation::Subprocess;

// The environment of the session below, set before its services start so
// that they and every program started later share it.
struct SessionEnvironment {
    explicit SessionEnvironment(const std::string& display, const fs::path& runtime) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
};

// A private X server and a private session bus with the accessibility
// services, switched on, shared by the suite.
struct Desktop {
    platform::testing::XvfbTestServer xvfb;
    platform::testing::TemporaryDirectory runtime;
    SessionEnvironment environment{xvfb.displayName(), runtime.path()};
    accessibility::testing::AccessibilityTestBus bus;

    Desktop() {
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        if (!bus.enableAccessibility()) throw std::runtime_error("the accessibility bus refused to be switched on");
    }
};

// `call` run on a thread of its own: its result, or the end of the test
// process when it did not come back in time (a look-up caught for good
// would otherwise hold the test until CTest ends it, saying nothing). The
// time is longer than any call's own bound: a walk's, which a sanitized
// build stretches, and the stacks printed when a walk overruns it.
template <typename Call>
auto returning(Call call) {
    auto task = std::make_shared<std::packaged_task<decltype(call())()>>(std::move(call));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    constexpr auto limit = platform::testing::waitLimit(20s) + platform::testing::ProcessStacksConstants::treeBudget;
    if (result.wait_for(limit) != std::future_status::ready) {
        std::cerr << "an accessibility call did not come back within " << limit.count() << " ms" << std::endl;
        // None of the programs it started (a stopped walker among them)
        // may hold CTest's output open after it.
        for (const pid_t descendant : platform::testing::descendantsOf(::getpid())) ::kill(descendant, SIGKILL);
        std::_Exit(3);
    }
    return result.get();
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// Whether the process `process` is gone for good: reaped, or never ours.
bool ended(pid_t process) {
    ::waitpid(process, nullptr, WNOHANG);
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.rfind(')');
    return state != std::string::npos && line.size() > state + 2 && line[state + 2] == 'Z';
}

class AtspiAccessibilityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new Desktop(); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    // The focused entry of the window `window`, once the bus shows it.
    std::shared_ptr<AccessibleElement> entryOf(Subprocess& window) {
        std::shared_ptr<AccessibleElement> entry;
        eventually([&] {
            window.writeToStandardInput("focus\n");
            entry = returning([&] { return accessibility.focusedElementOfApplication(window.pid()); });
            return entry && returning([&] { return entry->role(); }) == "AXTextField";
        });
        return entry;
    }

    static Desktop* desktop;
    AtspiAccessibility accessibility{accessibility::testing::accessibilityHelperProgram()};
};

Desktop* AtspiAccessibilityTest::desktop = nullptr;

// GTK 3 and GTK 4 programs that come and go, each a target: its entry is
// found, read and written, and the look-ups in between keep answering.
TEST_F(AtspiAccessibilityTest, TheFieldsOfGtkProgramsThatComeAndGoAreFoundReadAndWritten) {
    ASSERT_TRUE(returning([&] { return accessibility.isProcessTrusted(); }));
    for (const int version : {3, 4, 3, 4}) {
        SCOPED_TRACE("GTK " + std::to_string(version));
        auto window = openGtkTextWindow(version);
        auto entry = entryOf(*window);
        ASSERT_TRUE(entry) << "the entry never showed on the bus";
        EXPECT_EQ(returning([&] { return entry->processIdentifier(); }), window->pid());
        window->writeToStandardInput("text hello\n");
        EXPECT_TRUE(eventually([&] { return returning([&] { return entry->value(); }) == "hello"; }));
        EXPECT_EQ(returning([&] { return entry->selectedTextRange(); }), (TextRange{5, 0}));
        EXPECT_TRUE(returning([&] { return entry->isSelectedTextSettable(); }));
        EXPECT_EQ(returning([&] { return entry->setSelectedText(" wörld"); }), AccessibilityResult::success);
        EXPECT_TRUE(eventually([&] { return returning([&] { return entry->value(); }) == "hello wörld"; }));
        EXPECT_EQ(returning([&] { return entry->numberOfCharacters(); }), 11);
        EXPECT_TRUE(entry->isEqual(*returning([&] { return accessibility.focusedElementOfApplication(window->pid()); })));
        window->terminate(5s);
        // The program went: its element reads as failed, the look-ups go on.
        EXPECT_TRUE(eventually([&] { return !returning([&] { return entry->value(); }); }));
        EXPECT_FALSE(returning([&] { return accessibility.focusedElementOfApplication(window->pid()); }));
        EXPECT_TRUE(returning([&] { return accessibility.isProcessTrusted(); }));
    }
}

// Windows that change their text and their children every few
// milliseconds: every look-up comes back, also with a second thread asking
// at the same time, no helper overran its bound, and the field of a quiet
// window among them is found.
TEST_F(AtspiAccessibilityTest, LookUpsAnswerAmongWindowsThatSendHundredsOfEventsASecond) {
    // What is under test is that no look-up is caught for good, not how
    // fast one is: on a machine loaded by other tests (and by these busy
    // programs) a walk among these windows has taken over 6 s, which would
    // count as an overrun here. A look-up caught in the library's deadlock
    // overruns any bound, and the first overrun ends the rounds.
    accessibility.setSystemWideMessagingTimeout(15.0);
    auto busyThree = openGtkTextWindow(3, true);
    auto busyFour = openGtkTextWindow(4, true);
    auto quiet = openGtkTextWindow(3);
    // Every window shown before the quiet one takes the focus last: on a
    // loaded machine a window that comes up later takes it.
    ASSERT_TRUE(entryOf(*busyThree));
    ASSERT_TRUE(entryOf(*busyFour));
    ASSERT_TRUE(entryOf(*quiet));
    const auto helper = accessibility.helperProcess();
    ASSERT_TRUE(helper);
    int found = 0;
    std::atomic<bool> done{false};
    std::atomic<int> alongside{0};
    std::thread other([&] {
        while (!done) {
            if (accessibility.frontmostApplication()) ++alongside;
        }
    });
    for (int round = 0; round < 300 && accessibility.helperProcess() == helper; ++round) {
        returning([&] { return accessibility.frontmostApplication(); });
        returning([&] { return accessibility.systemWideFocusedElement(); });
        // A read may fail now and then where the library meets an error of
        // a busy program (an object it names that is already gone); one that
        // fails again and again does not count.
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto entry = returning([&] { return accessibility.focusedElementOfApplication(quiet->pid()); });
            if (entry && returning([&] { return entry->value(); })) {
                ++found;
                break;
            }
            // Should the focus have gone, the window takes it again.
            quiet->writeToStandardInput("focus\n");
        }
    }
    done = true;
    other.join();
    EXPECT_EQ(accessibility.helperProcess(), helper) << "a look-up overran its bound";
    EXPECT_EQ(found, 300);
    EXPECT_GT(alongside, 0);
}

// A helper that stops answering for good (stopped, as one caught in the
// library's deadlock is stuck): the call comes back within its bound and
// reads as failed, the helper is ended and reaped, and the next call works
// with a new one, while the elements of the old one read as failed.
TEST_F(AtspiAccessibilityTest, AHelperThatStopsAnsweringCostsOneBoundAndTheNextCallStartsAnother) {
    auto window = openGtkTextWindow(3);
    accessibility.setSystemWideMessagingTimeout(0.2);
    struct Case {
        const char* call;
        std::function<bool(AccessibleElement&)> failed;
    };
    const Case cases[] = {
        {"an element's read", [](AccessibleElement& entry) { return !entry.role(); }},
        {"an element's write", [](AccessibleElement& entry) { return entry.setSelectedText("x") != AccessibilityResult::success; }},
        {"the trust", [&](AccessibleElement&) { return !accessibility.isProcessTrusted(); }},
        {"a look-up", [&](AccessibleElement&) { return !accessibility.frontmostApplication(); }},
    };
    for (const auto& [call, failed] : cases) {
        SCOPED_TRACE(call);
        auto entry = entryOf(*window);
        ASSERT_TRUE(entry);
        const auto stuck = accessibility.helperProcess();
        ASSERT_TRUE(stuck);
        ASSERT_EQ(::kill(*stuck, SIGSTOP), 0);
        EXPECT_TRUE(returning([&] { return failed(*entry); }));
        EXPECT_TRUE(eventually([&] { return ended(*stuck); })) << "the stuck helper was not ended and reaped";

        auto again = entryOf(*window);
        ASSERT_TRUE(again);
        EXPECT_NE(accessibility.helperProcess(), stuck);
        EXPECT_FALSE(returning([&] { return entry->role(); }));
        EXPECT_FALSE(entry->isEqual(*again));
        EXPECT_EQ(returning([&] { return again->role(); }), "AXTextField");
    }
    window->terminate(5s);
}

// The helper ends with the process that started it, and none of the
// process's descriptors (its socket to the helper among them) reaches the
// helper or the process's other children.
TEST_F(AtspiAccessibilityTest, TheHelperEndsWithItsParentAndItsSocketReachesNoOtherChild) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(pipe[0]);
        AtspiAccessibility own(accessibility::testing::accessibilityHelperProgram());
        const bool trusted = own.isProcessTrusted();
        const pid_t helper = own.helperProcess().value_or(0);
        if (::write(pipe[1], &helper, sizeof helper) != sizeof helper || !trusted) ::_exit(1);
        // Ends without a word to the helper, as a crash does.
        ::_exit(0);
    }
    ::close(pipe[1]);
    pid_t orphan = 0;
    ASSERT_EQ(::read(pipe[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(eventually([&] { return ended(orphan); })) << "the helper outlived its parent";

    // A descriptor left open across programs, as careless code leaves one.
    platform::testing::TemporaryDirectory scratch;
    const fs::path marker = scratch / "left-open";
    std::ofstream(marker) << "";
    const int inherited = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(inherited, 0);
    ASSERT_TRUE(returning([&] { return accessibility.isProcessTrusted(); }));
    const auto helper = accessibility.helperProcess();
    ASSERT_TRUE(helper);
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*helper) + "/fd")) {
        std::error_code unreadable;
        EXPECT_NE(fs::read_symlink(entry.path(), unreadable), marker) << "the helper holds the client's descriptor";
    }
    ::close(inherited);
    FILE* listing = ::popen("ls -l /proc/self/fd", "r");
    ASSERT_TRUE(listing);
    std::string descriptors;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, listing)) > 0;) descriptors.append(buffer, got);
    ::pclose(listing);
    EXPECT_EQ(descriptors.find("socket:"), std::string::npos) << descriptors;
}

// The controls of a GTK window as a screen reader finds them, each walk in
// the walker's process: every element in reading order, a control with its
// place, and the element that holds it with its labels. A program that
// shows nothing on the bus (this test's own) reads as nothing found.
TEST_F(AtspiAccessibilityTest, TheControlFinderWalksAWindowAsAScreenReaderReadsIt) {
    using namespace accessibility::testing;
    auto window = openGtkTextWindow(3);
    ASSERT_TRUE(entryOf(*window));
    const pid_t pid = window->pid();
    const AccessibleNode label{"label", "0"};
    std::vector<AccessibleNode> elements;
    ASSERT_TRUE(eventually([&] {
        elements = returning([&] { return accessibleElements(pid); });
        return std::find(elements.begin(), elements.end(), label) != elements.end();
    })) << "the window's label never showed";
    EXPECT_EQ(elements.front(), (AccessibleNode{"frame", "Notes"}));
    const auto entry =
        std::find_if(elements.begin(), elements.end(), [](const auto& node) { return node.role == "text"; });
    EXPECT_LT(entry, std::find(elements.begin(), elements.end(), label)) << "the entry is read after the label";

    const auto control = returning([&] { return findControl(pid, "label", "0"); });
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->showing);
    EXPECT_GT(control->width, 0);
    EXPECT_GT(control->height, 0);
    const auto groups = returning([&] { return groupsHolding(pid, "label", "0"); });
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].labels, std::vector<std::string>{"0"});
    EXPECT_GE(groups[0].place.width, control->width);
    EXPECT_LE(groups[0].place.y, control->y);

    EXPECT_TRUE(returning([] { return accessibleElements(getpid()); }).empty());
    EXPECT_FALSE(returning([] { return findControl(getpid(), "label", "0"); }));
    EXPECT_TRUE(returning([] { return groupsHolding(getpid(), "label", "0"); }).empty());
    window->terminate(5s);
}

// A walk whose process stops answering for good (stopped, as one caught in
// the library's deadlock is stuck): the call comes back at its bound and
// reads as nothing found, standard error says the walk overran, the walker
// is ended and reaped, and the next walk finds the window's elements again.
TEST_F(AtspiAccessibilityTest, AWalkThatNeverComesBackReadsAsNothingFoundAtItsBound) {
    using namespace accessibility::testing;
    auto window = openGtkTextWindow(3);
    ASSERT_TRUE(entryOf(*window));
    const pid_t pid = window->pid();
    ASSERT_TRUE(eventually([&] { return !returning([&] { return accessibleElements(pid); }).empty(); }));

    // Stops the first walker it sees; a walk may end before it is seen, and
    // the next one is tried then. Only the test's own child is the walk: a
    // process the walker forks (its library may start one) has its program
    // too until it runs another.
    const fs::path walker = fs::canonical(accessibleControlsWalkerProgram());
    std::atomic<pid_t> stopped{0};
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done && !stopped) {
            for (const pid_t child : platform::testing::descendantsOf(::getpid())) {
                std::error_code gone;
                if (platform::testing::parentOf(child) == ::getpid() &&
                    fs::read_symlink("/proc/" + std::to_string(child) + "/exe", gone) == walker &&
                    ::kill(child, SIGSTOP) == 0) {
                    stopped = child;
                    break;
                }
            }
        }
    });
    ::testing::internal::CaptureStderr();
    std::vector<AccessibleNode> found;
    for (int walk = 0; walk < 100 && !stopped; ++walk) found = returning([&] { return accessibleElements(pid); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    done = true;
    stopper.join();
    ASSERT_NE(stopped, 0) << "no walk was caught under way";
    EXPECT_TRUE(found.empty()) << found.size() << " elements read from a walk that never came back";
    EXPECT_NE(
        said.find("[ OVERRUN  ] the accessibility walk \"elements " + std::to_string(pid) + "\" ran past its bound"),
        std::string::npos)
        << said;
    EXPECT_TRUE(ended(stopped)) << "the stuck walker was not ended and reaped";
    EXPECT_FALSE(returning([&] { return accessibleElements(pid); }).empty());
    window->terminate(5s);
}

// No helper to start, as in an installation that lacks it: every call
// reports nothing at once and the process untrusted; the processes are
// still read off the kernel.
TEST(AtspiAccessibilityWithoutHelper, EveryCallReportsNothingAndTheProcessUntrusted) {
    for (const fs::path& program : {fs::path(), fs::path("/nonexistent/VelmoraAccessibilityHelper"), fs::path("/etc")}) {
        SCOPED_TRACE(program);
        AtspiAccessibility accessibility(program);
        EXPECT_FALSE(accessibility.isProcessTrusted());
        EXPECT_FALSE(accessibility.focusedElementOfApplication(getpid()));
        EXPECT_FALSE(accessibility.systemWideFocusedElement());
        EXPECT_FALSE(accessibility.frontmostApplication());
        EXPECT_FALSE(accessibility.helperProcess());
        const auto own = accessibility.runningApplication(getpid());
        ASSERT_TRUE(own);
        EXPECT_EQ(own->processIdentifier, getpid());
    }
}

} // namespace
} // namespace platform::accessibility
