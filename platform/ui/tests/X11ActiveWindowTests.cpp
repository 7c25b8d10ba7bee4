#include "platform/ui/X11ActiveWindow.h"

#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/Waiting.h"
#include "platform/testing/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace platform::ui {

void PrintTo(const ActiveWindow& window, std::ostream* stream) {
    *stream << "window " << window.identifier << " pid " << window.processIdentifier.value_or(-1) << " class "
            << window.className.value_or("(none)") << " instance " << window.instanceName.value_or("(none)");
}

namespace {

using namespace std::chrono_literals;

// The test's own connection, on which it makes windows, moves the input
// focus and writes what a window manager would write.
class Desktop {
public:
    explicit Desktop(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
        if (!display_) throw std::runtime_error("cannot connect to " + displayName);
    }
    ~Desktop() { XCloseDisplay(display_); }

    Window root() const { return DefaultRootWindow(display_); }

    // A shown window with the class and the process a program gives its
    // windows, where given.
    Window window(std::optional<std::string> instanceAndClass, std::optional<long> process, Window parent = 0) {
        Window made = XCreateSimpleWindow(display_, parent ? parent : root(), 0, 0, 200, 100, 0, 0, 0);
        if (instanceAndClass) {
            std::string instance = *instanceAndClass;
            std::string className = *instanceAndClass;
            className[0] = static_cast<char>(std::toupper(className[0]));
            XClassHint hint{instance.data(), className.data()};
            XSetClassHint(display_, made, &hint);
        }
        if (process) {
            XChangeProperty(display_, made, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&*process), 1);
        }
        XMapWindow(display_, made);
        XSync(display_, False);
        return made;
    }

    void focus(Window window) {
        XSetInputFocus(display_, window, RevertToNone, CurrentTime);
        XSync(display_, False);
    }

    // What a running manager writes: its check window names itself, and
    // the root names the check window and the active window.
    void manage(Window active) {
        checkWindow_ = XCreateSimpleWindow(display_, root(), -10, -10, 1, 1, 0, 0, 0);
        setWindow(checkWindow_, "_NET_SUPPORTING_WM_CHECK", checkWindow_);
        setWindow(root(), "_NET_SUPPORTING_WM_CHECK", checkWindow_);
        setWindow(root(), "_NET_ACTIVE_WINDOW", active);
        XSync(display_, False);
    }
    // A manager that ended without clearing the root: its check window is
    // gone.
    void endManagerLeavingItsWord() {
        XDestroyWindow(display_, checkWindow_);
        XSync(display_, False);
    }
    void forgetManager() {
        XDeleteProperty(display_, root(), atom("_NET_SUPPORTING_WM_CHECK"));
        XDeleteProperty(display_, root(), atom("_NET_ACTIVE_WINDOW"));
        XSync(display_, False);
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    void setWindow(Window on, const char* property, Window value) {
        XChangeProperty(display_, on, atom(property), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }

    Display* display_;
    Window checkWindow_ = 0;
};

ActiveWindow programWindow(Window window, std::optional<std::int32_t> process, const std::string& instance) {
    std::string className = instance;
    className[0] = static_cast<char>(std::toupper(className[0]));
    return ActiveWindow{window, process, className, instance};
}

// A private server on which one program's window has the input focus, and
// which can be stopped as a hung server is; a stopped one is resumed at
// the end.
class FocusedProgram {
public:
    FocusedProgram() { desktop_.focus(notes_); }
    ~FocusedProgram() { resumeServer(); }

    ActiveWindow window() const { return programWindow(notes_, 4242, "notes"); }
    bool stopServer() { return stopped_ = ::kill(server.processIdentifier(), SIGSTOP) == 0; }
    void resumeServer() {
        if (stopped_) ::kill(server.processIdentifier(), SIGCONT);
        stopped_ = false;
    }

    platform::testing::XvfbTestServer server;

private:
    Desktop desktop_{server.displayName()};
    Window notes_ = desktop_.window("notes", 4242);
    bool stopped_ = false;
};

TEST(X11ActiveWindowTest, TheManagersWordOrElseTheInputFocusNamesTheProgramsWindow) {
    platform::testing::XvfbTestServer server;
    Desktop desktop(server.displayName());
    const Window notes = desktop.window("notes", 4242);
    const Window notesChild = desktop.window(std::nullopt, std::nullopt, notes);
    const Window terminal = desktop.window("xterm", 5151);
    const Window remote = desktop.window("remote", std::nullopt);
    X11ActiveWindow source(server.displayName());

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<ActiveWindow> expected;
    };
    const Case cases[] = {
        {"no manager: the focused window", [&] { desktop.focus(notes); }, programWindow(notes, 4242, "notes")},
        {"no manager: a child of the program's window holds the focus", [&] { desktop.focus(notesChild); },
         programWindow(notes, 4242, "notes")},
        {"no manager: a window that does not name its process", [&] { desktop.focus(remote); },
         programWindow(remote, std::nullopt, "remote")},
        {"no manager: no focus", [&] { desktop.focus(None); }, std::nullopt},
        {"no manager: the focus follows the pointer", [&] { desktop.focus(PointerRoot); }, std::nullopt},
        {"the manager's active window, not the input focus",
         [&] {
             desktop.focus(notes);
             desktop.manage(terminal);
         },
         programWindow(terminal, 5151, "xterm")},
        // As under a Wayland compositor whose own window is active.
        {"a manager that says that none is active",
         [&] {
             desktop.focus(notes);
             desktop.manage(None);
         },
         std::nullopt},
        {"a manager that ended, leaving its word",
         [&] {
             desktop.focus(notes);
             desktop.manage(terminal);
             desktop.endManagerLeavingItsWord();
         },
         programWindow(notes, 4242, "notes")},
    };
    for (const Case& c : cases) {
        desktop.forgetManager();
        c.arrange();
        EXPECT_EQ(source.read(), c.expected) << c.name;
    }
}

// Another program's window that goes while the window is read reads as
// nothing, and the next read sees the window that has the focus then.
TEST(X11ActiveWindowTest, AWindowThatWentReadsAsNothing) {
    platform::testing::XvfbTestServer server;
    Desktop desktop(server.displayName());
    X11ActiveWindow source(server.displayName());
    {
        Desktop other(server.displayName());
        desktop.focus(other.window("gone", 77));
        ASSERT_TRUE(source.read());
    }
    // The focus of a window that went reverts to none.
    EXPECT_TRUE(platform::testing::eventually([&] { return !source.read(); }, 10s));
    const Window next = desktop.window("next", 78);
    desktop.focus(next);
    EXPECT_EQ(source.read(), programWindow(next, 78, "next"));
}

// A server that stops answering costs each read its answer limit and
// reads as nothing, for a source that was connected and for one that
// connects then, from two threads at once; once it answers again both
// read the window.
TEST(X11ActiveWindowTest, AServerThatStopsAnsweringReadsAsNothingUntilItAnswersAgain) {
    FocusedProgram desktop;
    X11ActiveWindow connected(desktop.server.displayName(), 100ms);
    ASSERT_EQ(connected.read(), desktop.window());
    X11ActiveWindow connecting(desktop.server.displayName(), 100ms);

    ASSERT_TRUE(desktop.stopServer());
    std::optional<ActiveWindow> fromThreads[2] = {ActiveWindow{}, ActiveWindow{}};
    {
        std::jthread first([&] { fromThreads[0] = connected.read(); });
        std::jthread second([&] { fromThreads[1] = connected.read(); });
    }
    EXPECT_EQ(fromThreads[0], std::nullopt);
    EXPECT_EQ(fromThreads[1], std::nullopt);
    EXPECT_EQ(connecting.read(), std::nullopt);

    desktop.resumeServer();
    for (X11ActiveWindow* source : {&connected, &connecting}) {
        EXPECT_TRUE(platform::testing::eventually([&] { return source->read() == desktop.window(); }, 10s));
    }
}

// However often a server that stays stopped is read, each read gives up
// within its limit: what the reads ask for does not pile up unanswered on
// one connection until writing more of it would wait for the server (a
// few dozen reads fill a local socket). Once it answers, it is read again.
TEST(X11ActiveWindowTest, AServerThatStaysStoppedIsReadAnyNumberOfTimes) {
    FocusedProgram desktop;
    X11ActiveWindow source(desktop.server.displayName(), 2ms);
    ASSERT_TRUE(platform::testing::eventually([&] { return source.read() == desktop.window(); }, 10s));

    ASSERT_TRUE(desktop.stopServer());
    int answered = 0;
    for (int read = 0; read < 1000; ++read) answered += source.read() ? 1 : 0;
    EXPECT_EQ(answered, 0);

    desktop.resumeServer();
    EXPECT_TRUE(platform::testing::eventually([&] { return source.read() == desktop.window(); }, 10s));
}

TEST(X11ActiveWindowTest, NoServerReadsAsNothing) {
    platform::testing::XvfbTestServer server;
    X11ActiveWindow source(server.displayName());
    server.stop();
    EXPECT_EQ(source.read(), std::nullopt);

    platform::testing::ScopedEnvironment environment;
    environment.unset("DISPLAY");
    EXPECT_EQ(X11ActiveWindow().read(), std::nullopt);
}

} // namespace
} // namespace platform::ui
