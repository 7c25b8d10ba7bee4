/*
 * Lays out a title on the left and a switch on the right, and leaves the switch's state to its
 * owner. A click is undone at once and passed on as a request; the switch moves only when the
 * owner answers with setIsOn(). Two separate guards keep the undoing and the owner's answer from
 * being taken for new clicks.
 */
#include "Velmora/UI/SettingsSwitchHeader.h"

#include "Velmora/UI/VelmoraSwitchControl.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace velmora {

void SettingsSwitchIdentifier::apply(QWidget& control) const {
    // Without an identifier the control is left as it is.
    if (identifier) setAccessibilityIdentifier(control, *identifier);
}

SettingsSwitchHeader::SettingsSwitchHeader(const std::string& title, const std::string& voiceOverLabel,
                                           std::optional<std::string> accessibilityIdentifier, QWidget* parent)
    : QWidget(parent), title_(new QLabel),
      switch_(new VelmoraSwitchControl(VelmoraSwitchToggleStyle{false, voiceOverLabel},
                                       QString::fromStdString(voiceOverLabel))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    title_->setFont(VelmoraTextStyle::subheadline(QFont::Medium));
    // Shows the title letter by letter, so that characters such as "<" are not read as markup.
    title_->setTextFormat(Qt::PlainText);
    row->addWidget(title_);
    row->addStretch(1);
    row->addSpacing(12);
    row->addWidget(switch_);
    SettingsSwitchIdentifier{std::move(accessibilityIdentifier)}.apply(*switch_);
    setTitle(title, voiceOverLabel);
    // With the switch off, a click arrives as true; the switch silently goes back to off and the
    // owner is asked for true. If the owner then calls setIsOn(true), the updating flag stops this
    // handler, and the switch stays on.
    QObject::connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        if (updating_) return;
        // The switch shows what the owner says, not what was clicked.
        const bool requested = on;
        {
            // The inner scope lifts the blocker before the callback, so a setIsOn() made from
            // there emits its signals as usual.
            const QSignalBlocker blocker(switch_);
            switch_->setChecked(!on);
        }
        if (onChange_) onChange_(requested);
    });
}

void SettingsSwitchHeader::setTitle(const std::string& title, const std::string& voiceOverLabel) {
    title_->setText(QString::fromStdString(title));
    switch_->setText(QString::fromStdString(voiceOverLabel));
}

void SettingsSwitchHeader::setIsOn(bool isOn) {
    // setChecked() emits toggled() before it returns, so the flag covers exactly the owner's own
    // change and the callback is not called for it.
    updating_ = true;
    switch_->setChecked(isOn);
    updating_ = false;
}

void SettingsSwitchHeader::setIsEnabled(bool isEnabled) {
    switch_->setEnabled(isEnabled);
}

bool SettingsSwitchHeader::isOn() const {
    return switch_->isOn();
}
QString SettingsSwitchHeader::title() const {
    return title_->text();
}

} // namespace velmora
