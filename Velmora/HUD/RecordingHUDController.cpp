/*
 * Places the panel at the bottom centre of the usable screen area and hides it at once or after a
 * delay. A delayed hide draws a ticket under the mutex, waits on another thread for its deadline
 * or a newer ticket, then posts back to the main thread, which checks the ticket again before
 * hiding. Showing, hiding at once and destruction each draw a new ticket first, so an older wait
 * cannot hide a panel shown later.
 */
#include "Velmora/HUD/RecordingHUDController.h"

#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/MainThreadExecutor.h"
#include "Velmora/HUD/NonactivatingRecordingHUDPanel.h"
#include "Velmora/HUD/RecordingHUDInteractionRegistry.h"
#include "Velmora/UI/RecordingHUDView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora {

namespace {

// The panel's bottom edge sits this far above the bottom of the usable area.
constexpr int bottomMargin = 42;

} // namespace

// What a waiting delayed hide shares with the controller. Every hide, show
// or cancellation draws a new ticket; a waiter whose ticket is no longer
// the latest gives up, so only the last delay counts.
struct RecordingHUDController::DelayedHide {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t ticket = 0;
    bool pending = false;
    // Main thread only; cleared when the controller goes.
    RecordingHUDController* controller = nullptr;
};

RecordingHUDController::RecordingHUDController(AppModel& model)
    : RecordingHUDController(model, AppShellBridge::shared()) {}

RecordingHUDController::RecordingHUDController(AppModel& model, AppShellBridge& bridge,
                                               std::shared_ptr<platform::dispatch::Clock> clock)
    : view_(new RecordingHUDView(model, bridge)), panel_(std::make_unique<NonactivatingRecordingHUDPanel>(view_)),
      clock_(std::move(clock)), delayedHide_(std::make_shared<DelayedHide>()) {
    delayedHide_->controller = this;
}

RecordingHUDController::~RecordingHUDController() {
    // Drawing a new ticket here wakes a waiting thread, so waitForAll() below need not sit out the
    // rest of its delay.
    hideImmediately();
    // Closures already posted to the main thread share this state and may run after the controller
    // is gone; the null pointer stops them.
    delayedHide_->controller = nullptr;
    waits_.waitForAll();
}

bool RecordingHUDController::hideIsPending() const {
    std::lock_guard lock(delayedHide_->mutex);
    return delayedHide_->pending;
}

void RecordingHUDController::cancelDelayedHide() {
    {
        std::lock_guard lock(delayedHide_->mutex);
        ++delayedHide_->ticket;
        delayedHide_->pending = false;
    }
    delayedHide_->changed.notify_all();
}

void RecordingHUDController::position() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        // Without a screen the panel keeps its old position.
        if (screens.isEmpty()) return;
        screen = screens.first();
    }
    const QRect area = screen->availableGeometry();
    // With x -1920, width 1920 and a panel 301 wide this is -1110.5, floored to -1111; the cast
    // alone would round towards zero.
    const int x = static_cast<int>(std::floor(area.x() + area.width() / 2.0 - 0.5 * panel_->width()));
    const int y = area.y() + area.height() - bottomMargin - panel_->height();
    panel_->move(x, y);
}

void RecordingHUDController::show() {
    cancelDelayedHide();
    position();
    panel_->show();
    panel_->raise();
    // winId() creates the native window if there is none yet, so a number can be published here.
    const auto windowNumber = static_cast<int64_t>(panel_->winId());
    RecordingHUDInteractionRegistry::shared().setWindowNumber(windowNumber >= 1 ? std::optional<int64_t>(windowNumber)
                                                                                : std::nullopt);
}

void RecordingHUDController::hide(double seconds) {
    // Negated because comparisons with NaN are false, which sends NaN down this branch too.
    if (!(seconds > 0)) {
        hideImmediately();
        return;
    }
    // The delay counts from now, not from when the waiting thread runs.
    const double deadline = clock_->uptime() + seconds;
    std::uint64_t ticket;
    {
        std::lock_guard lock(delayedHide_->mutex);
        ticket = ++delayedHide_->ticket;
        delayedHide_->pending = true;
    }
    delayedHide_->changed.notify_all();
    waits_.start(
        platform::dispatch::TaskPriority::medium, [state = delayedHide_, clock = clock_, deadline, ticket] {
            {
                std::unique_lock lock(state->mutex);
                if (clock->waitUntil(lock, state->changed, deadline, [&] { return state->ticket != ticket; })) return;
            }
            postToQtMainThread([state, ticket] {
                if (!state->controller) return;
                {
                    std::lock_guard lock(state->mutex);
                    // The ticket can change between the end of the wait and this call: if 5 waited
                    // and show() drew 6, the panel stays.
                    if (state->ticket != ticket) return;
                }
                // Called after the lock is released, since cancelDelayedHide() takes the same
                // non-recursive mutex.
                state->controller->hideImmediately();
            });
        });
}

void RecordingHUDController::hideImmediately() {
    cancelDelayedHide();
    if (!panel_) return;
    panel_->hide();
    // Unlike winId(), internalWinId() creates no window, so hiding a panel that was never shown
    // withdraws nothing.
    if (panel_->internalWinId()) {
        RecordingHUDInteractionRegistry::shared().withdrawWindowNumber(static_cast<int64_t>(panel_->internalWinId()));
    }
}

} // namespace velmora
