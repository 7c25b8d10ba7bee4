#include "Velmora/HUD/RecordingHUDController.h"

#include "Velmora/App/AppShellBridge.h"
#include "Velmora/HUD/NonactivatingRecordingHUDPanel.h"
#include "Velmora/HUD/RecordingHUDInteractionRegistry.h"
#include "Velmora/UI/RecordingHUDView.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace velmora {

namespace {

// The panel's bottom edge sits this far above the bottom of the usable area.
constexpr int bottomMargin = 42;

} // namespace

RecordingHUDController::RecordingHUDController(AppModel& model)
    : RecordingHUDController(model, AppShellBridge::shared()) {}

RecordingHUDController::RecordingHUDController(AppModel& model, AppShellBridge& bridge)
    : view_(new RecordingHUDView(model, bridge)), panel_(std::make_unique<NonactivatingRecordingHUDPanel>(view_)) {
    hideTimer_.setSingleShot(true);
    hideTimer_.setTimerType(Qt::PreciseTimer);
    connect(&hideTimer_, &QTimer::timeout, this, [this] { hideImmediately(); });
}

RecordingHUDController::~RecordingHUDController() {
    hideImmediately();
}

void RecordingHUDController::position() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        if (screens.isEmpty()) return;
        screen = screens.first();
    }
    const QRect area = screen->availableGeometry();
    const int x = static_cast<int>(std::floor(area.x() + area.width() / 2.0 - 0.5 * panel_->width()));
    const int y = area.y() + area.height() - bottomMargin - panel_->height();
    panel_->move(x, y);
}

void RecordingHUDController::show() {
    hideTimer_.stop();
    position();
    panel_->show();
    panel_->raise();
    const auto windowNumber = static_cast<int64_t>(panel_->winId());
    RecordingHUDInteractionRegistry::shared().setWindowNumber(windowNumber >= 1 ? std::optional<int64_t>(windowNumber)
                                                                                : std::nullopt);
}

void RecordingHUDController::hide(double seconds) {
    if (!(seconds > 0)) {
        hideImmediately();
        return;
    }
    hideTimer_.start(static_cast<int>(std::lround(seconds * 1000)));
}

void RecordingHUDController::hideImmediately() {
    hideTimer_.stop();
    if (!panel_) return;
    panel_->hide();
    if (panel_->internalWinId()) {
        RecordingHUDInteractionRegistry::shared().withdrawWindowNumber(static_cast<int64_t>(panel_->internalWinId()));
    }
}

} // namespace velmora
