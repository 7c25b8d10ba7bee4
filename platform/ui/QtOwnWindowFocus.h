#pragma once

#include <memory>

namespace platform::ui {

// Whether one of this process's own windows has the keyboard focus, as
// Qt's main thread learns it, kept where threads that must not touch Qt
// can read it.
class QtOwnWindowFocus {
public:
    // On the main thread, once the QGuiApplication exists.
    QtOwnWindowFocus();
    // On the main thread.
    ~QtOwnWindowFocus();
    QtOwnWindowFocus(const QtOwnWindowFocus&) = delete;
    QtOwnWindowFocus& operator=(const QtOwnWindowFocus&) = delete;

    // From any thread; as of the last focus change the main thread handled.
    bool ownWindowIsActive() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform::ui
