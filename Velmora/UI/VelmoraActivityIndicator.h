#pragma once

#include <QColor>
#include <QObject>

class QAbstractButton;
class QVariantAnimation;

namespace velmora {

// The small indeterminate progress indicator of a button whose request is
// under way: an arc in the place of the button's symbol that keeps turning,
// or stands still where the desktop reduces motion. It belongs to the
// button and goes with it. Its own meta-object lets a search of the
// button's children tell it from the other helpers the button holds.
class VelmoraActivityIndicator : public QObject {
    Q_OBJECT

public:
    static constexpr int turnMilliseconds = 1000;

    // Drawn in `color`, the colour of the button's title.
    VelmoraActivityIndicator(QAbstractButton& button, const QColor& color);

    // Degrees of the arc's start, clockwise from the top.
    double angle() const { return angle_; }
    bool isTurning() const;

private:
    double angle_ = 0;
    QVariantAnimation* turning_ = nullptr;
};

} // namespace velmora
