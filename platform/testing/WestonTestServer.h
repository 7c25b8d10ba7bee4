#pragma once

#include "platform/testing/XvfbTestServer.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace platform::testing {

// A Wayland compositor for one test: Weston drawing in memory into a window
// of a private X server, whose keyboard and pointer are the compositor's
// seat, so that keys typed into that X server reach the focused Wayland
// window as a user's would. (Weston's headless backend has no seat, and
// without one a Wayland session has neither keyboard focus nor a
// clipboard.) Its socket lies in `runtimeFolder`, the XDG_RUNTIME_DIR of
// the programs that use it. Stopped when the object goes away, and killed
// with the test process should that die first.
class WestonTestServer {
public:
    // Throws std::runtime_error when the compositor does not come up.
    explicit WestonTestServer(const std::filesystem::path& runtimeFolder, int width = 1280, int height = 800);
    ~WestonTestServer();
    WestonTestServer(const WestonTestServer&) = delete;
    WestonTestServer& operator=(const WestonTestServer&) = delete;

    // For WAYLAND_DISPLAY.
    const std::string& socketName() const { return socketName_; }
    // The X server the compositor takes its keyboard and pointer from.
    XvfbTestServer& input() { return xvfb_; }

private:
    XvfbTestServer xvfb_;
    std::string socketName_ = "wayland-velmora-test";
    pid_t compositor_ = -1;
};

} // namespace platform::testing
