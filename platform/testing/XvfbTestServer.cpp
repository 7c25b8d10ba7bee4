/*
 * Starts Xvfb as a child process, learns its display number through a pipe, and then acts on it as
 * an X client. The constructor returns only after a whole line has arrived, so the display name is
 * complete before a caller can use it. Key, button and pointer calls each open a connection of
 * their own, while windows share one kept connection, guarded by a lock, because they vanish when
 * it closes. The destructor goes through stop, which drops that connection before it ends the
 * server.
 */
#include "platform/testing/XvfbTestServer.h"

#include "platform/testing/ChildProcess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::testing {
namespace {

constexpr auto startLimit = std::chrono::seconds(60);

// One short-lived connection per call keeps the helper free of threads.
class TestConnection {
public:
    explicit TestConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (!display_) throw std::runtime_error("cannot connect to the test X server " + name);
    }
    ~TestConnection() { XCloseDisplay(display_); }
    Display* get() const { return display_; }

private:
    Display* display_;
};

} // namespace

XvfbTestServer::XvfbTestServer(const std::string& screen) {
    int pipeFds[2];
    // Both ends close on exec, so that programs started elsewhere in the process do not inherit
    // them; the child clears the flag on the write end for Xvfb alone.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed for Xvfb");
    const int readEnd = pipeFds[0];
    const int writeEnd = pipeFds[1];
    const std::string fdText = std::to_string(writeEnd);
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", fdText, "-screen", "0",
                                          screen, "-nolisten",  "tcp",  "-noreset"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    // Linux sends the child's death signal when the thread that forked it ends, so the
    // constructing thread has to outlive the server.
    server_ = ::fork();
    if (server_ < 0) {
        ::close(readEnd);
        ::close(writeEnd);
        throw std::runtime_error("fork failed for Xvfb");
    }
    if (server_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);
        ::fcntl(writeEnd, F_SETFD, 0);
        int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(writeEnd);

    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (number.empty() || number.back() != '\n') {
        // Each round waits at most 100 ms, so the server's exit and the deadline are noticed even
        // while the pipe stays silent.
        pollfd fd{readEnd, POLLIN, 0};
        ::poll(&fd, 1, 100);
        char buffer[32];
        // Here -1 means nothing to read yet, while 0 means the write end closed before the newline
        // came, which counts as a failed start.
        ssize_t got = (fd.revents & (POLLIN | POLLHUP)) ? ::read(readEnd, buffer, sizeof buffer) : -1;
        if (got > 0) number.append(buffer, static_cast<size_t>(got));
        int status = 0;
        if (got == 0 || ::waitpid(server_, &status, WNOHANG) == server_ ||
            std::chrono::steady_clock::now() > deadline) {
            ::close(readEnd);
            ::kill(server_, SIGKILL);
            ::waitpid(server_, &status, 0);
            server_ = -1;
            throw std::runtime_error("Xvfb did not start");
        }
    }
    ::close(readEnd);
    // The line "99\n", even if read in pieces, becomes ":99".
    number.pop_back();
    displayName_ = ":" + number;
}

XvfbTestServer::~XvfbTestServer() {
    stop();
}

void XvfbTestServer::stop() {
    {
        // The connection is closed while the server still runs, since Xlib by default exits the
        // whole process when it finds a connection lost.
        std::lock_guard guard(windowLock_);
        if (windows_) XCloseDisplay(windows_);
        windows_ = nullptr;
    }
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (server_ <= 0) return;
    endChildProcess(server_, std::chrono::seconds(20));
    server_ = -1;
}

void XvfbTestServer::sendKey(const std::string& keyName, bool press) const {
    TestConnection connection(displayName_);
    KeySym keysym = XStringToKeysym(keyName.c_str());
    // Zero stands for both failures: a name X does not know, and a known key missing from this
    // server's keyboard.
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(connection.get(), keysym);
    if (keycode == 0) throw std::runtime_error("the test X server has no key " + keyName);
    XTestFakeKeyEvent(connection.get(), keycode, press ? True : False, 0);
    // Waits until the server has processed the event, so it has taken effect when the call
    // returns.
    XSync(connection.get(), False);
}

void XvfbTestServer::click(unsigned button, int times) const {
    TestConnection connection(displayName_);
    for (int press = 0; press < times; ++press) {
        XTestFakeButtonEvent(connection.get(), button, True, 0);
        XTestFakeButtonEvent(connection.get(), button, False, 0);
    }
    XSync(connection.get(), False);
}

void XvfbTestServer::movePointer(int x, int y) const {
    TestConnection connection(displayName_);
    XTestFakeMotionEvent(connection.get(), 0, x, y, 0);
    XSync(connection.get(), False);
}

uint64_t XvfbTestServer::createWindow(int x, int y, unsigned width, unsigned height, int32_t processIdentifier) {
    std::lock_guard guard(windowLock_);
    if (!windows_) windows_ = XOpenDisplay(displayName_.c_str());
    if (!windows_) throw std::runtime_error("cannot connect to the test X server " + displayName_);
    Display* display = windows_;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0,
                                        WhitePixel(display, DefaultScreen(display)));
    // Xlib reads property data of format 32 as an array of long, even where long has 64 bits, so
    // the 32-bit identifier is widened first.
    long process = processIdentifier;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&process), 1);
    XMapRaised(display, window);
    XSync(display, False);
    return window;
}

} // namespace platform::testing
