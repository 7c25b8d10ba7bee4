#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::input {

class PortalBus;

// The desktop's keyboard as its remote desktop portal lends it, the way a
// Wayland desktop lets a program type into the focused window. The desktop
// asks the user once; the restore token it hands out lets a later session
// start without asking again (each token serves one start and the session
// hands out the next one). The session stays open until the object goes.
class PortalRemoteKeyboard {
public:
    static constexpr const char* interfaceName = "org.freedesktop.portal.RemoteDesktop";
    // The X key symbols of the paste keystroke.
    static constexpr std::uint32_t controlLeftKeysym = 0xffe3;
    static constexpr std::uint32_t vKeysym = 0x0076;

    enum class State {
        // Waiting for the desktop (and perhaps the user) to answer.
        starting,
        ready,
        // The user declined, or the desktop lent no keyboard.
        refused,
        // No portal, a failed request, or a session the desktop closed.
        failed,
    };

    // Starts the session at once. `restoreToken` is the token of an earlier
    // session, or empty; `onRestoreToken` receives the next one, on the
    // keyboard's own thread. Throws InputError noDisplay without a session
    // bus.
    PortalRemoteKeyboard(std::string restoreToken, std::function<void(const std::string&)> onRestoreToken);
    // Closes the session.
    ~PortalRemoteKeyboard();
    PortalRemoteKeyboard(const PortalRemoteKeyboard&) = delete;
    PortalRemoteKeyboard& operator=(const PortalRemoteKeyboard&) = delete;

    State state() const;
    // What went wrong, for the log, once the state says so.
    std::string failureDetail() const;
    // Waits up to `limit` while the session is starting; the state then.
    State waitWhileStarting(std::chrono::milliseconds limit) const;

    // Presses the keys (X key symbols) in order and releases them in
    // reverse order. True when the desktop took every event; false at once
    // when the session is not ready.
    bool typeCombination(const std::vector<std::uint32_t>& keysyms);
    // Control+V.
    bool paste() { return typeCombination({controlLeftKeysym, vKeysym}); }

private:
    struct Session;

    std::unique_ptr<PortalBus> bus_;
    std::shared_ptr<Session> session_;
};

} // namespace platform::input
