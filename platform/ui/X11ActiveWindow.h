#pragma once

#include "platform/ui/ActiveWindow.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

// The active window of an X display, read on a connection of its own: the
// window manager's word where one runs (its active window, none when it
// says none of the display's windows is active, as under a Wayland
// compositor whose own window has the focus), else the window that holds
// the input focus. Every read returns within about its answer limit, also
// when the server has stopped answering, and then reads nothing; a read
// after that starts on a new connection. Safe from any thread; reads from
// several threads take turns, each within its own limit.
class X11ActiveWindow {
public:
    struct Constants {
        // A local server answers within a millisecond; one that has not
        // answered in this long is stopped or stuck.
        static constexpr std::chrono::milliseconds answerLimit{250};
    };

    // `displayName` empty: $DISPLAY at the first read.
    explicit X11ActiveWindow(std::string displayName = {},
                             std::chrono::milliseconds answerLimit = Constants::answerLimit);
    ~X11ActiveWindow();
    X11ActiveWindow(const X11ActiveWindow&) = delete;
    X11ActiveWindow& operator=(const X11ActiveWindow&) = delete;

    // Nothing where there is no display, no active window, or no answer.
    std::optional<ActiveWindow> read();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform::ui
