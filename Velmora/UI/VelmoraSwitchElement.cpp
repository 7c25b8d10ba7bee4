/*
 * Exposes the switch to assistive software. The control's constructor installs the factory,
 * through which Qt asks for an element for an object. The element keeps no copy of the switch's
 * state: name, value, state and bounds are read from the control at each query, and actions go
 * back to it as a toggle.
 */
#include "Velmora/UI/VelmoraSwitchElement.h"

#include "Velmora/UI/VelmoraSwitchControl.h"
#include "Velmora/UI/VelmoraSwitchVoiceOver.h"

#include <QAccessible>
#include <QLocale>

#include <mutex>

namespace velmora {

namespace {

QAccessibleInterface* makeElement(const QString&, QObject* object) {
    // The control declares no meta-object of its own, so the class name passed in cannot tell it
    // apart and the cast decides. Null leaves other objects to other factories.
    if (auto* control = dynamic_cast<VelmoraSwitchControl*>(object)) return new VelmoraSwitchElement(control);
    return nullptr;
}

} // namespace

VelmoraSwitchElement::VelmoraSwitchElement(VelmoraSwitchControl* control)
    : QAccessibleWidget(control, QAccessible::CheckBox) {}

void VelmoraSwitchElement::installFactory() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(makeElement); });
}

VelmoraSwitchControl* VelmoraSwitchElement::control() const {
    return static_cast<VelmoraSwitchControl*>(widget());
}

QString VelmoraSwitchElement::text(QAccessible::Text textKind) const {
    switch (textKind) {
    case QAccessible::Name:
        // The name comes from the style alone; the button's visible text is not used.
        return QString::fromStdString(control()->style().voiceOverLabel.value_or(std::string()));
    case QAccessible::Value: {
        const platform::foundation::Locale locale(control()->locale().bcp47Name().toStdString());
        return QString::fromStdString(VelmoraSwitchVoiceOver::value(control()->isOn(), locale));
    }
    default:
        return QString();
    }
}

QAccessible::State VelmoraSwitchElement::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = control()->isOn();
    state.disabled = !control()->isEnabled();
    return state;
}

QRect VelmoraSwitchElement::rect() const {
    if (!control()->isVisible()) return QAccessibleWidget::rect();
    // Rounds outward to whole pixels, so the bounds cover the entire track.
    const QRect track = control()->trackRect().toAlignedRect();
    return QRect(control()->mapToGlobal(track.topLeft()), track.size());
}

QStringList VelmoraSwitchElement::actionNames() const {
    return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()};
}

void VelmoraSwitchElement::doAction(const QString& actionName) {
    if (actionName == QAccessibleActionInterface::pressAction() ||
        actionName == QAccessibleActionInterface::toggleAction()) {
        accessibilityPerformPress();
    }
}

bool VelmoraSwitchElement::accessibilityPerformPress() {
    // `toggle()` would also change a disabled button, so the check has to be made here.
    if (!control()->isEnabled()) return false;
    control()->toggle();
    return true;
}

} // namespace velmora
