#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

struct _XDisplay;

namespace platform::testing {

// A private X server for one test program, on a display number the server
// picks free itself, so that tests type and click into it and never into a
// developer's desktop. Stopped when the object goes away, and killed with
// the test process should that die first.
class XvfbTestServer {
public:
    // Throws std::runtime_error when the server does not come up. `screen`
    // is the one screen's width, height and depth ("1280x800x24").
    explicit XvfbTestServer(const std::string& screen = "1024x768x24");
    ~XvfbTestServer();
    XvfbTestServer(const XvfbTestServer&) = delete;
    XvfbTestServer& operator=(const XvfbTestServer&) = delete;

    // Ends the server now, as when a session ends under a running program.
    void stop();

    // ":<number>", for DISPLAY.
    const std::string& displayName() const { return displayName_; }
    // The server's process, for the tests of a server that stops answering.
    pid_t processIdentifier() const { return server_; }

    // Presses or releases a key (an X key name such as "Super_L") as a user
    // would, through XTest on a connection of the test's own.
    void sendKey(const std::string& keyName, bool press) const;
    // Presses and releases a pointer button, `times` times in one burst, as
    // a quick turn of the wheel does with buttons 4 and 5: the server
    // stamps them together however slowly the test runs.
    void click(unsigned button, int times = 1) const;
    // Moves the pointer to a point of the screen.
    void movePointer(int x, int y) const;
    // Shows a plain top-level window that names `processIdentifier` as its
    // owner, as applications do; it lives as long as the server object.
    uint64_t createWindow(int x, int y, unsigned width, unsigned height, int32_t processIdentifier);

private:
    std::string displayName_;
    pid_t server_ = -1;
    // Holds the windows: they go away with the connection that made them.
    std::mutex windowLock_;
    _XDisplay* windows_ = nullptr;
};

} // namespace platform::testing
