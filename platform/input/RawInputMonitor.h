#pragma once

#include "platform/input/OwnSyntheticInput.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform::input {

class X11Connection;

// One key or button event of any keyboard or pointer, seen without taking
// it from anyone: other programs still receive it.
struct RawInputEvent {
    enum class Kind {
        keyPress,
        keyRelease,
        buttonPress,
    };
    Kind kind = Kind::keyPress;
    // The key code, or the button number (4 to 7 are scroll steps).
    unsigned detail = 0;
    // An automatic repeat of a held key.
    bool isRepeat = false;
};

// Watches every key press and release and every button press of the
// display, as they happen. Events this process typed itself (announced
// through OwnSyntheticInput) are skipped.
class RawInputMonitor {
public:
    // Runs on the monitor's own thread.
    using Handler = std::function<void(const RawInputEvent&)>;

    // Throws InputError: noDisplay, or missingExtension without XInput 2.2.
    explicit RawInputMonitor(Handler handler, const std::string& displayName = {});
    // The handler is never called after it returns.
    ~RawInputMonitor();
    RawInputMonitor(const RawInputMonitor&) = delete;
    RawInputMonitor& operator=(const RawInputMonitor&) = delete;

    // Whether events still arrive (the connection is alive).
    bool isListening() const;
    // The key code of an X key name; 0 when the keyboard lacks it.
    unsigned keycode(const std::string& keyName) const;
    // Whether the key is down right now.
    bool isKeyDown(unsigned keycode) const;
    // The top-level window under the pointer, if any.
    std::optional<uint64_t> windowUnderPointer() const;
    // The process that owns `window`, as the window announces it.
    std::optional<int32_t> processOfWindow(uint64_t window) const;

private:
    std::unique_ptr<X11Connection> events_;
    // Queries run on their own connection, from any thread.
    std::unique_ptr<X11Connection> queries_;
    mutable std::mutex queryLock_;
    int opcode_ = 0;
    std::set<int> syntheticDevices_;
    OwnSyntheticInput::Listener ownInput_;
};

} // namespace platform::input
