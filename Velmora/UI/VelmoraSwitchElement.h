#pragma once

#include <QAccessibleWidget>

namespace velmora {

class VelmoraSwitchControl;

// The one accessibility element of a switch: a check box with the switch's
// spoken label, its value as "on"/"off" (or "ein"/"aus" in German) and the
// bounds of the track.
class VelmoraSwitchElement : public QAccessibleWidget {
public:
    explicit VelmoraSwitchElement(VelmoraSwitchControl* control);

    // Makes every switch answer through this element; idempotent.
    static void installFactory();

    QString text(QAccessible::Text textKind) const override;
    QAccessible::State state() const override;
    QRect rect() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // Flips the switch when it is enabled and answers true; otherwise
    // changes nothing and answers false.
    bool accessibilityPerformPress();

private:
    VelmoraSwitchControl* control() const;
};

} // namespace velmora
