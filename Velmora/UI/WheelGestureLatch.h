#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>

class QWidget;

namespace velmora {

struct WheelGestureConstants {
    // A mouse wheel reports its notches one by one, without the phases a
    // touchpad gives: notches closer together than this are one turn of
    // the wheel, as a browser groups them.
    static constexpr std::chrono::milliseconds gestureGap{1500};
};

// Which widget a turn of the wheel belongs to: the one under the pointer at
// its first notch, whatever a scroll of the page brings under the pointer
// later, as a browser latches a scroll. The application's one latch sees
// every wheel event before any widget does.
class WheelGestureLatch final : public QObject {
public:
    // The latch of the running application, made on first use.
    static WheelGestureLatch& ofApplication();

    // Whether the turn of the wheel under way began over `widget` (or a
    // widget inside it) while `widget` had the keyboard focus.
    bool beganOverFocused(const QWidget& widget) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGestureLatch(QObject* application);

    QPointer<QWidget> origin_;
    QPointer<QWidget> focusAtStart_;
    // The window system's time of the last notch, in milliseconds.
    std::uint64_t lastNotch_ = 0;
    bool underWay_ = false;
};

} // namespace velmora
