#include "platform/ui/QtOwnWindowFocus.h"

#include <QGuiApplication>
#include <QWindow>

#include <atomic>

namespace platform::ui {

struct QtOwnWindowFocus::State {
    std::atomic<bool> active{false};
    QMetaObject::Connection changed;
};

QtOwnWindowFocus::QtOwnWindowFocus() : state_(std::make_shared<State>()) {
    state_->active = QGuiApplication::focusWindow() != nullptr;
    state_->changed = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged,
                                       [state = state_.get()](QWindow* window) { state->active = window != nullptr; });
}

QtOwnWindowFocus::~QtOwnWindowFocus() {
    QObject::disconnect(state_->changed);
}

bool QtOwnWindowFocus::ownWindowIsActive() const {
    return state_->active;
}

} // namespace platform::ui
