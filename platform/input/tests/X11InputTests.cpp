#include "Inbox.h"
#include "platform/foundation/Subprocess.h"
#include "platform/input/InputError.h"
#include "platform/input/KeyGrab.h"
#include "platform/input/KeyModifiers.h"
#include "platform/input/RawInputMonitor.h"
#include "platform/input/SyntheticKeyboard.h"
#include "platform/input/X11Connection.h"
#include "platform/testing/ProcessStacks.h"
#include "platform/testing/ThreadWaits.h"
#include "platform/testing/Waiting.h"
#include "platform/testing/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::input {
namespace {

using namespace std::chrono_literals;

class X11Input : public ::testing::Test {
protected:
    testing::XvfbTestServer server;
};

TEST_F(X11Input, AGrabReportsPressAndReleaseAndRefusesASecondClient) {
    Inbox<bool> edges;
    auto grab = std::make_unique<KeyGrab>(
        "space", altModifier, [&](bool pressed) { edges.add(pressed); }, server.displayName());
    try {
        KeyGrab second(
            "space", altModifier, [](bool) {}, server.displayName());
        FAIL() << "a second grab of the same combination was accepted";
    } catch (const InputError& error) {
        EXPECT_EQ(error.kind(), InputError::Kind::grabRefused);
        EXPECT_NE(error.status(), 0);
    }

    // Caps Lock on does not matter; holding Space repeats no edges.
    server.sendKey("Caps_Lock", true);
    server.sendKey("Caps_Lock", false);
    server.sendKey("Alt_L", true);
    server.sendKey("space", true);
    server.sendKey("space", true);
    server.sendKey("space", false);
    server.sendKey("Alt_L", false);
    EXPECT_EQ(edges.waitFor(2), (std::vector<bool>{true, false}));

    // Space alone is not the combination.
    server.sendKey("space", true);
    server.sendKey("space", false);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(edges.now().size(), 2u);

    // The refused grab left nothing behind: once the first is gone the
    // combination is free again.
    grab.reset();
    EXPECT_NO_THROW(KeyGrab(
        "space", altModifier, [](bool) {}, server.displayName()));
}

TEST_F(X11Input, TheMonitorSeesKeysAndButtonsButNotThisProcesssOwnTyping) {
    using Kind = RawInputEvent::Kind;
    Inbox<RawInputEvent> events;
    RawInputMonitor monitor([&](const RawInputEvent& event) { events.add(event); }, server.displayName());
    ASSERT_TRUE(monitor.isListening());
    const unsigned superLeft = monitor.keycode("Super_L");
    ASSERT_NE(superLeft, 0u);

    server.sendKey("Super_L", true);
    auto seen = events.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Kind::keyPress);
    EXPECT_EQ(seen[0].detail, superLeft);
    EXPECT_TRUE(monitor.isKeyDown(superLeft));

    SyntheticKeyboard keyboard(server.displayName());
    keyboard.paste();
    server.sendKey("Super_L", false);
    server.click(1);
    seen = events.waitFor(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].kind, Kind::keyRelease);
    EXPECT_EQ(seen[1].detail, superLeft);
    EXPECT_EQ(seen[2].kind, Kind::buttonPress);
    EXPECT_EQ(seen[2].detail, 1u);
    EXPECT_FALSE(monitor.isKeyDown(superLeft));

    // The same keys typed by someone else are seen.
    server.sendKey("Control_L", true);
    server.sendKey("Control_L", false);
    EXPECT_EQ(events.waitFor(5).size(), 5u);
}

TEST_F(X11Input, AServerThatGoesAwayEndsTheListenerNotTheProcess) {
    RawInputMonitor monitor([](const RawInputEvent&) {}, server.displayName());
    const unsigned shift = monitor.keycode("Shift_L");
    ASSERT_TRUE(monitor.isListening());
    server.stop();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (monitor.isListening() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(monitor.isListening());
    EXPECT_FALSE(monitor.isKeyDown(shift));
}

// A reader with nothing to do sleeps without a deadline. An event that a
// round trip from another thread takes in from the socket leaves nothing
// there to wake it; the round trip wakes it instead.
TEST_F(X11Input, AnIdleReaderSleepsUntilTheServerOrARoundTripWakesIt) {
    X11Connection connection(server.displayName());
    Display* display = connection.display();
    const Window root = DefaultRootWindow(display);
    const Atom property = XInternAtom(display, "VELMORA_TEST_ROUND", False);
    XSelectInput(display, root, PropertyChangeMask);
    ASSERT_EQ(connection.synchronizeAndTakeError(), 0);
    std::atomic<long> changes{0};
    const auto before = testing::threadsOfThisProcess();
    connection.startReading([&](void* raw) {
        const auto* event = static_cast<const XEvent*>(raw);
        if (event->type == PropertyNotify && event->xproperty.atom == property) ++changes;
    });
    const auto reader = testing::threadsStartedSince(before);
    ASSERT_EQ(reader.size(), 1u);

    // The reader and the round trip race for the event on the socket; each
    // round gives the round trip another chance to take it first.
    for (long round = 1; round <= 20; ++round) {
        std::string failure;
        ASSERT_TRUE(testing::eventuallyAllWaitWithoutDeadline(reader, 5s, &failure))
            << "round " << round << ": " << failure;
        XChangeProperty(display, root, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&round), 1);
        EXPECT_EQ(connection.synchronizeAndTakeError(), 0);
        ASSERT_TRUE(testing::eventually([&] { return changes.load() == round; }, 5s)) << "round " << round;
    }
}

// The shortcut's key is also part of other programs' combinations (a
// window manager's Alt+F4). Asking, at its press, whether the keyboard is
// taken elsewhere must take no key from them: a press of F4 that comes
// while the question is asked still reaches the program whose binding it
// is. Asked over and over here while Alt is held, so that the presses meet
// the questions.
TEST_F(X11Input, AskingWhetherThePressIsTakenElsewhereLeavesEveryOtherKeyToItsProgram) {
    RawInputMonitor monitor([](const RawInputEvent&) {}, server.displayName());
    const unsigned altLeft = monitor.keycode("Alt_L");
    ASSERT_NE(altLeft, 0u);

    // The other program's binding.
    X11Connection other(server.displayName());
    Display* binder = other.display();
    const KeyCode f4 = XKeysymToKeycode(binder, XStringToKeysym("F4"));
    ASSERT_NE(f4, 0);
    XGrabKey(binder, f4, Mod1Mask, DefaultRootWindow(binder), False, GrabModeAsync, GrabModeAsync);
    ASSERT_EQ(other.synchronizeAndTakeError(), 0);

    X11Connection typist(server.displayName());
    Display* keyboard = typist.display();
    XTestFakeKeyEvent(keyboard, static_cast<KeyCode>(altLeft), True, 0);
    XSync(keyboard, False);
    std::atomic<bool> asking{true};
    std::atomic<int> asked{0};
    // Their answers are not checked: while a press of F4 is down, its
    // binding holds the keyboard, and a question then rightly says so.
    std::thread questions([&] {
        while (asking) {
            monitor.isKeyTakenElsewhere(altLeft);
            ++asked;
        }
    });
    // The presses begin once the questions have.
    if (!testing::eventually([&] { return asked.load() > 0; }, 10s)) {
        asking = false;
        questions.join();
        FAIL() << "no question was asked";
    }
    constexpr int presses = 200;
    for (int press = 0; press < presses; ++press) {
        XTestFakeKeyEvent(keyboard, f4, True, 0);
        XTestFakeKeyEvent(keyboard, f4, False, 0);
        XSync(keyboard, False);
    }
    asking = false;
    questions.join();
    XTestFakeKeyEvent(keyboard, static_cast<KeyCode>(altLeft), False, 0);
    XSync(keyboard, False);

    int received = 0;
    const bool all = testing::eventually(
        [&] {
            while (XPending(binder) > 0) {
                XEvent event;
                XNextEvent(binder, &event);
                if (event.type == KeyPress && event.xkey.keycode == f4) ++received;
            }
            return received == presses;
        },
        10s);
    EXPECT_TRUE(all) << received << " of " << presses << " presses of F4 reached the binding, " << asked.load()
                     << " questions asked";
    EXPECT_GT(asked.load(), 0);
}

// A program may be stopped at any point of its calls (Ctrl+Z in its
// terminal, a debugger, a frozen cgroup). Stopped as soon as each grab of
// its question has reached the server, it must hold no key of anyone
// else's: what the user types into another window, the shortcut's own key
// and a combination with it included, reaches that window while the
// program stays stopped.
TEST_F(X11Input, AProgramStoppedWhileItAsksWhetherThePressIsTakenHoldsNoKey) {
    // The window the user types into, focused.
    X11Connection other(server.displayName());
    Display* display = other.display();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask);
    XMapWindow(display, window);
    XSync(display, False);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    ASSERT_EQ(other.synchronizeAndTakeError(), 0);
    const auto keycodeOf = [&](const char* name) { return XKeysymToKeycode(display, XStringToKeysym(name)); };
    const std::vector<KeyCode> typed = {keycodeOf("a"), keycodeOf("b"), keycodeOf("Alt_L"), keycodeOf("F4")};

    foundation::Subprocess::Options options;
    options.executable = KEY_QUESTION_PROGRAM;
    options.arguments = {server.displayName(), "Alt_L"};
    auto asking = foundation::Subprocess::launch(options);
    const auto said = [&] { return asking->standardErrorTail()->bytes(); };
    ASSERT_TRUE(testing::eventually([&] { return said().find("ready\n") != std::string::npos; }, 30s)) << said();

    X11Connection typist(server.displayName());
    Display* keyboard = typist.display();
    asking->writeToStandardInput("ask\n");
    const auto stopsSaid = [&] {
        const std::string text = said();
        int count = 0;
        for (auto at = text.find("stopping\n"); at != std::string::npos; at = text.find("stopping\n", at + 1)) ++count;
        return count;
    };
    const auto answered = [&] {
        return said().find("taken\n") != std::string::npos || said().find("free\n") != std::string::npos;
    };
    int stops = 0;
    while (true) {
        // The next stop, seen once the program is stopped there; or the
        // answer, after the last.
        ASSERT_TRUE(testing::eventually(
            [&] { return (stopsSaid() > stops && testing::processState(asking->pid()) == 'T') || answered(); }, 30s))
            << said();
        if (stopsSaid() == stops) break;
        ++stops;
        SCOPED_TRACE("stopped at grab " + std::to_string(stops));
        // Keys an earlier stop held came out when it went on; they are not
        // this stop's to judge.
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        // a, b, then Alt+F4.
        for (const KeyCode key : {typed[0], typed[1], typed[2], typed[3]}) {
            XTestFakeKeyEvent(keyboard, key, True, 0);
            if (key != typed[2]) XTestFakeKeyEvent(keyboard, key, False, 0);
        }
        XTestFakeKeyEvent(keyboard, typed[2], False, 0);
        XSync(keyboard, False);
        std::vector<KeyCode> received;
        testing::eventually(
            [&] {
                while (XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if (event.type == KeyPress) received.push_back(static_cast<KeyCode>(event.xkey.keycode));
                }
                return received.size() >= typed.size();
            },
            10s);
        EXPECT_EQ(received, typed) << "the stopped program holds keys of the window the user types into";
        asking->signal(SIGCONT);
    }
    EXPECT_GT(stops, 0) << "the question grabbed nothing, so nothing was tried: " << said();
    asking->closeStandardInput();
    asking->waitForExit(30s);
}

TEST(X11InputWithoutServer, ReportsAMissingDisplay) {
    try {
        RawInputMonitor monitor([](const RawInputEvent&) {}, ":4093");
        FAIL() << "connected to a display that does not exist";
    } catch (const InputError& error) {
        EXPECT_EQ(error.kind(), InputError::Kind::noDisplay);
    }
}

} // namespace
} // namespace platform::input
