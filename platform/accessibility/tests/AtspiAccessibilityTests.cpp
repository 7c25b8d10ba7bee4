#include "platform/accessibility/AccessibilityHelperProtocol.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/accessibility/testing/AccessibleApplication.h"
#include "platform/accessibility/testing/AccessibleControls.h"
#include "platform/accessibility/testing/GtkTextWindow.h"
#include "platform/foundation/BoundedByteTail.h"
#include "platform/foundation/Subprocess.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ProcessStacks.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"
#include "platform/testing/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace platform::accessibility {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using accessibility::testing::AccessibleNode;
using accessibility::testing::hasSaid;
using accessibility::testing::openAccessibleApplication;
using accessibility::testing::openGtkTextWindow;
using foundation::Subprocess;
using Clock = std::chrono::steady_clock;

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

// Whether the process `process` is gone from the system: ended and reaped
// by whoever is its parent. (A zombie is still there.)
bool gone(pid_t process) {
    return !fs::exists("/proc/" + std::to_string(process));
}

std::optional<long> statusField(pid_t process, const std::string& task, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(process) + task + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return std::nullopt;
}

// How often the process's threads have gone to sleep so far.
long wakeUps(pid_t process) {
    long total = 0;
    std::error_code gone;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process) + "/task", gone)) {
        total +=
            statusField(process, "/task/" + task.path().filename().string(), "voluntary_ctxt_switches").value_or(0);
    }
    return total;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The time `call` takes, and what it gave.
template <typename Call>
auto timed(Call call) {
    const auto start = Clock::now();
    auto result = call();
    return std::make_pair(std::move(result), Clock::now() - start);
}

// The program that uses the layer as the application does, started with
// `arguments`, once it has said which helper it started.
struct TestClient {
    std::unique_ptr<Subprocess> program;
    pid_t helper = 0;

    explicit TestClient(std::vector<std::string> arguments = {}) {
        Subprocess::Options options;
        options.executable = ACCESSIBILITY_TEST_CLIENT;
        options.arguments = std::move(arguments);
        program = Subprocess::launch(std::move(options));
        eventually([&] { return said("helper ").has_value(); });
        helper = static_cast<pid_t>(std::atol(said("helper ").value_or("0").c_str()));
    }
    // The rest of the first line of standard error that begins with
    // `word`, once there is one.
    std::optional<std::string> said(const std::string& word) const {
        std::istringstream text(program->standardErrorTail()->bytes());
        for (std::string line; std::getline(text, line);) {
            if (line.rfind(word, 0) == 0 && !text.eof()) return line.substr(word.size());
        }
        return std::nullopt;
    }
    // The two numbers of a look-up's line: the process found and the
    // milliseconds it took.
    std::optional<std::pair<long, long>> lookUp(const std::string& word) const {
        auto rest = said(word + " ");
        if (!rest) return std::nullopt;
        std::istringstream numbers(*rest);
        std::pair<long, long> read;
        numbers >> read.first >> read.second;
        return read;
    }
};

class AtspiAccessibilityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new Desktop(); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    // The focused entry of the window `window`, once the bus shows it.
    std::shared_ptr<AccessibleElement> entryOf(Subprocess& window, std::chrono::seconds limit = 20s) {
        std::shared_ptr<AccessibleElement> entry;
        eventually(
            [&] {
                window.writeToStandardInput("focus\n");
                entry = returning([&] { return accessibility.focusedElementOfApplication(window.pid()); });
                return entry && returning([&] { return entry->role(); }) == "AXTextField";
            },
            limit);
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
        EXPECT_TRUE(
            entry->isEqual(*returning([&] { return accessibility.focusedElementOfApplication(window->pid()); })));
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
        {"an element's write",
         [](AccessibleElement& entry) { return entry.setSelectedText("x") != AccessibilityResult::success; }},
        {"the trust", [&](AccessibleElement&) { return !accessibility.isProcessTrusted(); }},
        {"a look-up", [&](AccessibleElement&) { return !accessibility.frontmostApplication(); }},
    };
    // The bound of a call whose helper gives no sign of life: its messaging
    // timeout and a second, measured from the call's start (what the
    // machine adds beyond it is generous). Written out, not taken from the
    // layer's constants, which are what it checks.
    const double bound = 0.2 + 1.0 + seconds(platform::testing::waitLimit(3s));
    for (const auto& [call, failed] : cases) {
        SCOPED_TRACE(call);
        auto entry = entryOf(*window);
        ASSERT_TRUE(entry);
        const auto stuck = accessibility.helperProcess();
        ASSERT_TRUE(stuck);
        ASSERT_EQ(::kill(*stuck, SIGSTOP), 0);
        const auto [callFailed, took] = timed([&] { return returning([&] { return failed(*entry); }); });
        EXPECT_TRUE(callFailed);
        EXPECT_LT(seconds(took), bound) << "the call waited past its bound";
        // Reaped at once, not left a zombie until the next call.
        EXPECT_TRUE(eventually([&] { return gone(*stuck); })) << "the stuck helper was not ended and reaped";

        auto again = entryOf(*window);
        ASSERT_TRUE(again);
        EXPECT_NE(accessibility.helperProcess(), stuck);
        EXPECT_FALSE(returning([&] { return entry->role(); }));
        EXPECT_FALSE(entry->isEqual(*again));
        EXPECT_EQ(returning([&] { return again->role(); }), "AXTextField");
    }
    window->terminate(5s);
}

// The helper ends with the process that started it, however that ends:
// with no word to the helper (as a crash ends it), or killed while the
// helper is stopped (a terminal's Ctrl+Z stops a whole process group, and
// anyone may stop the helper). And none of the process's descriptors (its
// socket to the helper among them) reaches the helper or the process's
// other children.
TEST_F(AtspiAccessibilityTest, TheHelperEndsWithItsParentAndItsSocketReachesNoOtherChild) {
    struct Case {
        const char* end;
        bool helperStopped;
    };
    for (const auto& [end, helperStopped] : {Case{"the client ends", false}, Case{"the client is killed", true}}) {
        SCOPED_TRACE(end);
        TestClient client;
        ASSERT_GT(client.helper, 0);
        ASSERT_EQ(client.said("helper " + std::to_string(client.helper) + " "), "trusted");
        if (helperStopped) {
            ASSERT_EQ(::kill(client.helper, SIGSTOP), 0);
            client.program->signal(SIGKILL);
        } else {
            client.program->closeStandardInput();
        }
        client.program->waitForExit();
        // The helper comes to this process to be reaped (it is the
        // session's reaper), which `ended` does.
        EXPECT_TRUE(eventually([&] { return ended(client.helper); })) << "the helper outlived its parent";
    }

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
    // too until it runs another. A walker stopped only after it had answered
    // (a busy machine may schedule the stopper that late) is let go on, and
    // the next one is stopped instead.
    const fs::path walker = fs::canonical(accessibleControlsWalkerProgram());
    std::atomic<pid_t> stopped{0};
    std::atomic<bool> done{false};
    std::mutex releasedLock;
    std::set<pid_t> released;
    std::thread stopper([&] {
        while (!done) {
            if (stopped) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            for (const pid_t child : platform::testing::descendantsOf(::getpid())) {
                {
                    std::lock_guard lock(releasedLock);
                    if (released.contains(child)) continue;
                }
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
    for (int walk = 0; walk < 100; ++walk) {
        found = returning([&] { return accessibleElements(pid); });
        if (!stopped) continue;
        if (found.empty()) break;
        const pid_t late = stopped;
        {
            std::lock_guard lock(releasedLock);
            released.insert(late);
        }
        ::kill(late, SIGCONT);
        stopped = 0;
    }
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

// Right after a helper was ended for overrunning, its successor is not
// waited for: the calls of the burst the overrun came in (a press asks
// several) come back at once, not each after its own bound. The successor
// is held at its start here (a gate before the helper's program), so that
// a call that waited for it would wait its whole bound.
TEST_F(AtspiAccessibilityTest, TheCallsRightAfterAnOverrunDoNotWaitForTheNextHelpersStart) {
    platform::testing::TemporaryDirectory gate;
    const fs::path closed = gate / "closed";
    const fs::path fifo = gate / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path program = gate / "gated-helper";
    std::ofstream(program) << "#!/bin/sh\nif [ -e '" << closed.string() << "' ]; then read line < '" << fifo.string()
                           << "'; fi\nexec '" << accessibility::testing::accessibilityHelperProgram().string()
                           << "' \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
    AtspiAccessibility gated(program);
    // The session's first question starts the registry, which a busy
    // machine may take longer for than a message's timeout.
    ASSERT_TRUE(eventually([&] { return returning([&] { return accessibility.isProcessTrusted(); }); }));
    gated.setSystemWideMessagingTimeout(0.2);
    ASSERT_TRUE(returning([&] { return gated.isProcessTrusted(); }));
    const auto stuck = gated.helperProcess();
    ASSERT_TRUE(stuck);
    std::ofstream(closed) << "";
    ASSERT_EQ(::kill(*stuck, SIGSTOP), 0);
    EXPECT_FALSE(returning([&] { return gated.isProcessTrusted(); }));
    ASSERT_NE(gated.helperProcess(), stuck) << "no successor was started";

    // A bound far longer than what a call that does not wait takes.
    gated.setSystemWideMessagingTimeout(15);
    const auto [trusted, took] = timed([&] { return returning([&] { return gated.isProcessTrusted(); }); });
    EXPECT_FALSE(trusted);
    EXPECT_LT(seconds(took), 8.0) << "the call waited for the successor's start";
}

// A call that finds another thread's call under way waits for it no longer
// than its own bound, and then never reaches the helper: here the other
// call waits on a program that never answers, with a bound of a minute.
TEST_F(AtspiAccessibilityTest, ACallThatWaitsForAnotherThreadsGivesUpAtItsOwnBound) {
    auto window = openGtkTextWindow(3);
    auto entry = entryOf(*window);
    ASSERT_TRUE(entry);
    auto silent = openAccessibleApplication("unanswering");
    ASSERT_TRUE(eventually([&] { return hasSaid(*silent, "shown"); }));
    accessibility.setSystemWideMessagingTimeout(60);
    const auto helper = accessibility.helperProcess();
    auto longCall = std::async(std::launch::async,
                               [&] { return accessibility.focusedElementOfApplication(silent->pid()) != nullptr; });
    ASSERT_TRUE(eventually([&] { return hasSaid(*silent, "asked GetChildren"); }));
    entry->setMessagingTimeout(0.2);
    EXPECT_FALSE(returning([&] { return entry->role(); }));
    EXPECT_EQ(longCall.wait_for(0s), std::future_status::timeout) << "the short call waited for the long one";
    // The silent program gone, the long call's question fails at once.
    silent->signal(SIGKILL);
    EXPECT_FALSE(longCall.get());
    EXPECT_EQ(accessibility.helperProcess(), helper) << "the helper was ended for the time a call waited";
    window->terminate(5s);
}

// A helper that ended between calls (it crashed, or someone ended it) is
// replaced by the next call, which works.
TEST_F(AtspiAccessibilityTest, AHelperFoundEndedIsReplacedByTheNextCall) {
    // The session's first question starts the registry, which a busy
    // machine may take longer for than a message's timeout.
    ASSERT_TRUE(eventually([&] { return returning([&] { return accessibility.isProcessTrusted(); }); }));
    const auto first = accessibility.helperProcess();
    ASSERT_TRUE(first);
    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    // Ended, not yet reaped: nobody asked for its end. Its descriptors (its
    // end of the socket) go with its last thread, which may end after the
    // process shows as ended.
    ASSERT_TRUE(eventually([&] {
        const std::string process = "/proc/" + std::to_string(*first);
        std::ifstream stat(process + "/stat");
        std::string line;
        std::getline(stat, line);
        std::error_code unreadable;
        const auto threads = std::distance(fs::directory_iterator(process + "/task", unreadable), {});
        return line.find(") Z ") != std::string::npos && threads == 1;
    }));
    EXPECT_TRUE(returning([&] { return accessibility.isProcessTrusted(); }));
    EXPECT_NE(accessibility.helperProcess(), first);
}

// The helper takes signals as a new process does, whatever its client
// blocks or ignores: a program that handles its signals on a thread of its
// own blocks them everywhere else.
TEST_F(AtspiAccessibilityTest, TheHelperTakesSignalsWhateverItsClientBlocksOrIgnores) {
    TestClient client({"--block-signals"});
    ASSERT_GT(client.helper, 0);
    ASSERT_EQ(::kill(client.helper, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return ended(client.helper); })) << "the helper did not take SIGTERM";
    client.program->closeStandardInput();
    client.program->waitForExit();
}

// The helper ends once its client's end of the socket closes, also while
// a request is caught in the library: here one that waits ten minutes for
// a program that never answers. The test is the helper's client itself.
TEST_F(AtspiAccessibilityTest, TheHelperEndsWhenItsClientsEndClosesAlsoInsideACallThatNeverReturns) {
    using namespace helper;
    auto silent = openAccessibleApplication("unanswering");
    ASSERT_TRUE(eventually([&] { return hasSaid(*silent, "shown"); }));
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], AccessibilityHelperConstants::socketDescriptor);
    std::string path = accessibility::testing::accessibilityHelperProgram().string();
    std::string parent = std::string(AccessibilityHelperConstants::parentArgument) + std::to_string(::getpid());
    char* arguments[] = {path.data(), parent.data(), nullptr};
    pid_t helper = -1;
    ASSERT_EQ(::posix_spawn(&helper, path.c_str(), &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    MessageWriter request;
    request.byte(static_cast<std::uint8_t>(Operation::focusedElementOfApplication));
    request.integer(600000);
    request.integer(0);
    request.integer(silent->pid());
    const std::string frame = request.framed();
    ASSERT_EQ(::write(ends[0], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ASSERT_TRUE(eventually([&] { return hasSaid(*silent, "asked GetChildren"); }));
    ::close(ends[0]);
    EXPECT_TRUE(eventually([&] { return ended(helper); })) << "the helper outlived its client's end";
    if (!ended(helper)) {
        ::kill(helper, SIGKILL);
        ::waitpid(helper, nullptr, 0);
    }
}

// What the helper knows of a field is read anew at each look-up and read,
// though it follows no events: the focus moved to another entry, and an
// entry made read-only.
TEST_F(AtspiAccessibilityTest, FocusAndEditabilityAreReadAsTheyAreNow) {
    for (const int version : {3, 4}) {
        SCOPED_TRACE("GTK " + std::to_string(version));
        auto window = openGtkTextWindow(version, false, 0, 2);
        auto first = entryOf(*window);
        ASSERT_TRUE(first);
        ASSERT_TRUE(returning([&] { return first->isSelectedTextSettable(); }));
        window->writeToStandardInput("entry 2\n");
        EXPECT_TRUE(eventually([&] {
            auto now = returning([&] { return accessibility.focusedElementOfApplication(window->pid()); });
            return now && !now->isEqual(*first);
        })) << "the look-up kept the focus where it was";
        window->writeToStandardInput("entry 1\neditable 0\n");
        EXPECT_TRUE(eventually([&] { return !returning([&] { return first->isSelectedTextSettable(); }); }))
            << "a read-only entry still reads as editable";
        window->terminate(5s);
    }
}

// A field below a long page: 5,000 labels before the entry in one box,
// more than any cap on an element's children could hold. GTK 3 offers its
// own search; GTK 4 is walked.
TEST_F(AtspiAccessibilityTest, AFieldAfterFiveThousandLabelsIsFound) {
    for (const int version : {3, 4}) {
        SCOPED_TRACE("GTK " + std::to_string(version));
        auto window = openGtkTextWindow(version, false, 5000);
        // A busy machine takes long to make 5,000 labels and show them.
        auto entry = entryOf(*window, 90s);
        ASSERT_TRUE(entry) << "the entry was never found";
        window->writeToStandardInput("text below the page\n");
        EXPECT_TRUE(eventually([&] { return returning([&] { return entry->value(); }) == "below the page"; }));
        window->terminate(5s);
    }
}

// The first look-up of a helper that has not met the long window yet (the
// application's first press): the library then has the toolkit send all it
// holds, which keeps GTK 3 busy for a second or more; the field found is
// still read right after at the insertion's messaging timeout, its role
// and its editability as they are.
TEST_F(AtspiAccessibilityTest, AFieldAfterFiveThousandLabelsReadsAtOnceAfterAFirstLookUp) {
    auto window = openGtkTextWindow(3, false, 5000);
    // A busy machine takes long to make 5,000 labels and show them.
    ASSERT_TRUE(entryOf(*window, 90s)) << "the entry was never found";
    const double messaging = 0.15;
    // Each try is a helper of its own, which meets the program for the first
    // time; a machine busy enough may let a first look-up of so long a
    // window find nothing, and the next helper tries again. The reads after
    // a look-up that found the entry are not tried again.
    std::unique_ptr<AtspiAccessibility> firstMeeting;
    std::shared_ptr<AccessibleElement> entry;
    for (int attempt = 0; attempt < 3 && !entry; ++attempt) {
        firstMeeting = std::make_unique<AtspiAccessibility>(accessibility::testing::accessibilityHelperProgram());
        firstMeeting->setSystemWideMessagingTimeout(messaging);
        entry = returning([&] { return firstMeeting->focusedElementOfApplication(window->pid()); });
    }
    ASSERT_TRUE(entry) << "no first look-up found the entry";
    entry->setMessagingTimeout(messaging);
    EXPECT_EQ(returning([&] { return entry->role(); }), "AXTextField");
    EXPECT_EQ(returning([&] { return entry->subrole(); }).result, AccessibilityResult::noValue);
    EXPECT_TRUE(returning([&] { return entry->isSelectedTextSettable(); }));
    window->terminate(5s);
}

// A field in the shown page of a stack, as a tabbed editor holds its
// documents (GNOME's text editor): GTK 4 lists the page's contents as the
// stack's own children but gives the page between them by place.
TEST_F(AtspiAccessibilityTest, AFieldInAStacksPageIsFound) {
    for (const int version : {3, 4}) {
        SCOPED_TRACE("GTK " + std::to_string(version));
        auto window = openGtkTextWindow(version, false, 0, 1, true);
        auto entry = entryOf(*window);
        ASSERT_TRUE(entry);
        ASSERT_EQ(returning([&] { return entry->role(); }), "AXTextField") << "the entry was never found";
        window->writeToStandardInput("text in a page\n");
        EXPECT_TRUE(eventually([&] { return returning([&] { return entry->value(); }) == "in a page"; }));
        window->terminate(5s);
    }
}

// A program that stops answering while its window is looked through: the
// walk ends a messaging timeout after its last answer, not at the bound of
// a large message, and the helper is not ended for it.
TEST_F(AtspiAccessibilityTest, AWalkOfAProgramThatStopsAnsweringEndsAMessagingTimeoutAfterItsLastAnswer) {
    auto hanging = openAccessibleApplication("stops-in-walk");
    ASSERT_TRUE(eventually([&] { return hasSaid(*hanging, "shown"); }));
    // The session's first question starts the registry.
    ASSERT_TRUE(eventually([&] { return returning([&] { return accessibility.isProcessTrusted(); }); }));
    const auto helper = accessibility.helperProcess();
    const double messaging = 1.0;
    accessibility.setSystemWideMessagingTimeout(messaging);
    const auto [focused, took] =
        timed([&] { return returning([&] { return accessibility.focusedElementOfApplication(hanging->pid()); }); });
    EXPECT_FALSE(focused);
    EXPECT_TRUE(hasSaid(*hanging, "asked GetState"));
    // Written out: the walk's own messaging timeout, and a second for the
    // questions before it (a large message would have had three more).
    EXPECT_LT(seconds(took), messaging + seconds(platform::testing::waitLimit(1s)))
        << "the walk waited past its last answer";
    EXPECT_EQ(accessibility.helperProcess(), helper) << "the helper was ended for a walk that ended itself";
    hanging->closeStandardInput();
    hanging->waitForExit(5s);
}

// Ten accessible programs stopped beside the target (hung, or stopped in a
// terminal): they cost a look-up one messaging timeout together, not one
// each, and the target is found.
TEST_F(AtspiAccessibilityTest, TenStoppedProgramsCostALookUpOneMessagingTimeout) {
    std::vector<std::unique_ptr<Subprocess>> stopped;
    for (int program = 0; program < 10; ++program) stopped.push_back(openGtkTextWindow(3));
    for (auto& program : stopped) {
        ASSERT_TRUE(entryOf(*program));
        program->signal(SIGSTOP);
    }
    auto target = openGtkTextWindow(3);
    ASSERT_TRUE(entryOf(*target));
    const double messaging = 2.0;
    accessibility.setSystemWideMessagingTimeout(messaging);
    // Asked one after the other, the ten would cost ten timeouts; asked at
    // once, one, and a round for their windows' states another.
    const double bound = 3 * messaging + 1;
    const auto [frontmost, frontmostTook] =
        timed([&] { return returning([&] { return accessibility.frontmostApplication(); }); });
    ASSERT_TRUE(frontmost);
    EXPECT_EQ(frontmost->processIdentifier, target->pid());
    EXPECT_LT(seconds(frontmostTook), bound);
    const auto [focused, focusedTook] =
        timed([&] { return returning([&] { return accessibility.systemWideFocusedElement(); }); });
    ASSERT_TRUE(focused);
    EXPECT_EQ(returning([&] { return focused->processIdentifier(); }), target->pid());
    EXPECT_LT(seconds(focusedTook), bound);
    for (auto& program : stopped) {
        program->signal(SIGCONT);
        program->terminate(5s);
    }
    target->terminate(5s);
}

// The client's own process is never asked: it waits for the helper's
// answer and answers nothing meanwhile (the application's main thread), so
// each question to it would cost the look-up a whole messaging timeout.
TEST_F(AtspiAccessibilityTest, TheClientsOwnProcessIsNeverAsked) {
    auto target = openGtkTextWindow(3);
    ASSERT_TRUE(entryOf(*target));
    const double messaging = 5.0;
    TestClient client({"--accessible", "5"});
    ASSERT_TRUE(eventually([&] { return client.lookUp("focused").has_value(); }, 60s));
    for (const char* lookUp : {"frontmost", "focused"}) {
        SCOPED_TRACE(lookUp);
        const auto [found, milliseconds] = *client.lookUp(lookUp);
        EXPECT_EQ(found, target->pid());
        EXPECT_LT(milliseconds, messaging * 1000 / 2) << "the look-up waited for its own process";
    }
    client.program->closeStandardInput();
    client.program->waitForExit();
    target->terminate(5s);
}

// An idle helper beside a window that changes its text and its children
// every 2 ms (hundreds of the bus's events a second) sleeps: it follows no
// application's events.
TEST_F(AtspiAccessibilityTest, TheIdleHelperSleepsBesideABusyWindow) {
    auto busy = openGtkTextWindow(3, true);
    ASSERT_TRUE(entryOf(*busy));
    const auto helper = accessibility.helperProcess();
    ASSERT_TRUE(helper);
    // Whatever the last look-up left in flight has come by then.
    std::this_thread::sleep_for(1s);
    const long before = wakeUps(*helper);
    std::this_thread::sleep_for(5s);
    const long woke = wakeUps(*helper) - before;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's own thread in the helper wakes ten times a second.
    constexpr long sanitizerWakeUps = 60;
#else
    constexpr long sanitizerWakeUps = 0;
#endif
    EXPECT_LE(woke, 10 + sanitizerWakeUps) << "the idle helper woke " << woke << " times in 5 s";
    busy->terminate(5s);
}

// Fields as programs of other toolkits show them: Chromium's (and with it
// Electron's) editable by state with the text interface and no editing
// one, which reads as editable and whose edit is refused, so that the
// paste takes it; a menu bar reported focused while no menu is open, as
// KDE's programs report it, looked through to the window's field; and a
// browser's page field left marked focused beside its address bar, which
// has the focus.
TEST_F(AtspiAccessibilityTest, FieldsAsOtherToolkitsShowThemAreFoundAndRead) {
    struct Case {
        const char* shape;
        const char* role;
        const char* text;
        bool editableByEditing;
    };
    const Case cases[] = {
        {"editable-by-state", "AXTextField", "hello", false},
        {"menu-bar", "AXTextArea", "notes", false},
        {"web-page", "AXTextField", "address", false},
    };
    for (const auto& [shape, role, text, editableByEditing] : cases) {
        SCOPED_TRACE(shape);
        auto program = openAccessibleApplication(shape);
        ASSERT_TRUE(eventually([&] { return hasSaid(*program, "shown"); }));
        std::shared_ptr<AccessibleElement> field;
        ASSERT_TRUE(eventually([&] {
            field = returning([&] { return accessibility.focusedElementOfApplication(program->pid()); });
            return field != nullptr;
        }));
        EXPECT_EQ(returning([&] { return field->role(); }), role);
        EXPECT_EQ(returning([&] { return field->value(); }), text);
        EXPECT_TRUE(returning([&] { return field->isSelectedTextSettable(); }));
        EXPECT_EQ(returning([&] { return field->subrole(); }).result, AccessibilityResult::noValue);
        EXPECT_NE(returning([&] { return field->setSelectedText("x"); }), AccessibilityResult::success);
        EXPECT_EQ(returning([&] { return field->value(); }), text);
        program->closeStandardInput();
        program->waitForExit(5s);
    }
}

// Chromium (where it is installed; it shows its pages on the bus with its
// accessibility flag): a page's text area, editable by its state without
// the editing interface, is found in the active window and reads as
// editable; after Ctrl+L the address bar has the focus, though the page
// keeps its field marked focused beside it, and it is the bar that is found.
TEST_F(AtspiAccessibilityTest, ChromiumsPageFieldAndThenItsAddressBarAreFound) {
    const fs::path chromium = "/usr/bin/chromium";
    if (!fs::exists(chromium)) GTEST_SKIP() << "Chromium is not installed";
    platform::testing::TemporaryDirectory profile;
    Subprocess::Options options;
    options.executable = chromium;
    options.arguments = {"--no-sandbox",
                         "--force-renderer-accessibility",
                         "--no-first-run",
                         "--disable-gpu",
                         "--disable-dev-shm-usage",
                         "--user-data-dir=" + profile.path().string(),
                         "--window-size=800,600",
                         "data:text/html,<title>Page</title><textarea autofocus>page</textarea>"};
    options.newProcessGroup = true;
    auto browser = Subprocess::launch(std::move(options));
    const auto focusWindow = [&] {
        // No window manager hands out the focus here.
        const std::string command =
            "xdotool search --onlyvisible --pid " + std::to_string(browser->pid()) + " --name Page windowfocus --sync";
        return std::system(command.c_str()) == 0;
    };
    std::shared_ptr<AccessibleElement> field;
    ASSERT_TRUE(eventually(
        [&] {
            focusWindow();
            field = returning([&] { return accessibility.focusedElementOfApplication(browser->pid()); });
            return field && returning([&] { return field->value(); }) == "page";
        },
        60s))
        << "the page's field was never found";
    EXPECT_TRUE(returning([&] { return field->isSelectedTextSettable(); }));
    EXPECT_NE(returning([&] { return field->setSelectedText("x"); }), AccessibilityResult::success);

    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+l"), 0);
    std::shared_ptr<AccessibleElement> bar;
    EXPECT_TRUE(eventually([&] {
        bar = returning([&] { return accessibility.focusedElementOfApplication(browser->pid()); });
        return bar && returning([&] { return bar->value(); }).value_or("").find("data:") != std::string::npos;
    })) << "the address bar was not found; the focus read as "
        << (bar ? returning([&] { return bar->value(); }).value_or("(no text)") : "nothing");
    browser->signal(SIGKILL);
    browser->waitForExit(10s);
}

// A broken program whose panel claims 2^31 - 1 children, each answered: the
// walk keeps getting answers, so its helper is not ended for it, and it
// ends by itself within the call's ceiling, holding the children one at a
// time; the next call works.
TEST_F(AtspiAccessibilityTest, AProgramClaimingBillionsOfChildrenIsWalkedWithinTheCeilingInLittleMemory) {
    auto broken = openAccessibleApplication("many-children");
    ASSERT_TRUE(eventually([&] { return hasSaid(*broken, "shown"); }));
    ASSERT_TRUE(returning([&] { return accessibility.isProcessTrusted(); }));
    const auto helper = accessibility.helperProcess();
    const auto [found, took] =
        timed([&] { return returning([&] { return accessibility.focusedElementOfApplication(broken->pid()); }); });
    EXPECT_FALSE(found);
    EXPECT_LT(seconds(took), AtspiAccessibilityConstants::callCeiling + seconds(platform::testing::waitLimit(5s)));
    EXPECT_EQ(accessibility.helperProcess(), helper) << "a walk that kept getting answers was ended";
    EXPECT_LT(statusField(*helper, "", "VmHWM").value_or(0), 256 * 1024) << "kB at the helper's peak";
    EXPECT_TRUE(returning([&] { return accessibility.isProcessTrusted(); }));
    broken->closeStandardInput();
    broken->waitForExit(5s);
}

// A helper ended for overrunning is journaled, with the operation and how
// long it went without a sign of life.
TEST_F(AtspiAccessibilityTest, AHelperEndedForOverrunningIsJournaledWithWhy) {
    // The session's first question starts the registry, which a busy
    // machine may take longer for than a message's timeout.
    ASSERT_TRUE(eventually([&] { return returning([&] { return accessibility.isProcessTrusted(); }); }));
    auto journal = platform::log::testing::captureJournal([] {
        AtspiAccessibility own(accessibility::testing::accessibilityHelperProgram());
        own.setSystemWideMessagingTimeout(0.2);
        if (!own.isProcessTrusted()) ::_exit(1);
        ::kill(*own.helperProcess(), SIGSTOP);
        own.isProcessTrusted();
    });
    if (!journal) GTEST_SKIP() << "no journal of the test's own can be made here";
    const auto entry = std::find_if(journal->entries.begin(), journal->entries.end(), [](const auto& entry) {
        return entry.count("MESSAGE") && entry.at("MESSAGE").find("accessibility helper") != std::string::npos;
    });
    ASSERT_NE(entry, journal->entries.end()) << journal->standardError;
    EXPECT_EQ(entry->at("LOG_CATEGORY"), "text-insertion");
    EXPECT_NE(entry->at("MESSAGE").find("isTrusted had no answer for"), std::string::npos) << entry->at("MESSAGE");
    EXPECT_NE(entry->at("MESSAGE").find("ms in all"), std::string::npos) << entry->at("MESSAGE");
}

// One very long field's text (60 MB) read through the helper leaves the
// client's memory as it was once the text is let go.
TEST_F(AtspiAccessibilityTest, ALargeReplyDoesNotKeepItsBuffer) {
    constexpr std::size_t textBytes = 60'000'000;
    auto program = openAccessibleApplication("editable-by-state", textBytes);
    ASSERT_TRUE(eventually([&] { return hasSaid(*program, "shown"); }, 60s));
    accessibility.setSystemWideMessagingTimeout(30);
    std::shared_ptr<AccessibleElement> field;
    ASSERT_TRUE(eventually([&] {
        field = returning([&] { return accessibility.focusedElementOfApplication(program->pid()); });
        return field != nullptr;
    }));
    const long before = statusField(::getpid(), "", "VmRSS").value_or(0);
    EXPECT_EQ(returning([&] { return field->value(); }).value_or("").size(), textBytes);
    const long after = statusField(::getpid(), "", "VmRSS").value_or(0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in its quarantine, whatever the
    // program gave back: the figure says nothing of the buffer there.
    (void)before;
    (void)after;
#else
    EXPECT_LT(after - before, 20 * 1024) << "kB kept after the text was let go";
#endif
    program->closeStandardInput();
    program->waitForExit(5s);
}

// No helper to start, as in an installation that lacks it: every call
// reports nothing at once and the process untrusted; the processes are
// still read off the kernel.
TEST(AtspiAccessibilityWithoutHelper, EveryCallReportsNothingAndTheProcessUntrusted) {
    for (const fs::path& program :
         {fs::path(), fs::path("/nonexistent/VelmoraAccessibilityHelper"), fs::path("/etc")}) {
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
