/*
 * Stacks a switch header over a wrapped line of help text. The constructor leaves both without
 * text; set() supplies the wording together with the switch's position, and setOnChange() hands
 * the handler straight to the header, which owns the switch's behaviour.
 */
#include "Velmora/UI/MenuBarExtraSettingsRow.h"

#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SettingsSwitchHeader.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

MenuBarExtraSettingsRow::MenuBarExtraSettingsRow(QWidget* parent)
    : QWidget(parent), header_(new SettingsSwitchHeader({}, {}, std::nullopt)), help_(new QLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(header_);
    help_->setFont(VelmoraTextStyle::caption());
    // Plain text keeps Qt from guessing the format, so a help text with angle brackets appears as
    // written.
    help_->setTextFormat(Qt::PlainText);
    VelmoraTextStyle::makeWrapping(*help_);
    column->addWidget(help_);
    PaletteFollower::follow(*this,
                            [this] { VelmoraTextStyle::setTextColor(*help_, VelmoraTextStyle::secondary(*this)); });
}

void MenuBarExtraSettingsRow::set(const std::string& title, const std::string& toggleTitle, const std::string& help,
                                  bool isOn) {
    header_->setTitle(title, toggleTitle);
    header_->setIsOn(isOn);
    help_->setText(QString::fromStdString(help));
}

void MenuBarExtraSettingsRow::setOnChange(std::function<void(bool)> onChange) {
    header_->setOnChange(std::move(onChange));
}

} // namespace velmora
