/*
 * Wraps one bezel button that fills the width and switches between a start and a stop look.
 * Callers push the whole state through set, which touches the icon and the look only when they
 * differ, and clicks go out through the stored action. The symbol's name is kept so that the icon
 * can be made again in another colour.
 */
#include "Velmora/UI/VelmoraRecordButton.h"

#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QHBoxLayout>

namespace velmora {
namespace {

VelmoraSettingsBezelModifier recordLook(bool isRecording) {
    // Prominent without dark text, so the label is white in both colour schemes. No room is
    // reserved for the focus ring, which is then drawn over the neighbours.
    return velmoraSettingsBezel(isRecording ? VelmoraBrand::stop() : VelmoraBrand::start(), true, false, 11, false);
}

} // namespace

VelmoraRecordButton::VelmoraRecordButton(QWidget* parent)
    : QWidget(parent), button_(new VelmoraSettingsBezelButton({}, recordLook(false))) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibilityIdentifier(*button_, "dashboard.primary_action");
    layout->addWidget(button_);
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] {
        // Without an action a click does nothing.
        if (action_) action_();
    });
    PaletteFollower::follow(*this, [this] {
        // The icon is made in one fixed colour, so it has to be made anew from the current
        // palette. Before the first symbol there is none to make.
        if (!symbol_.empty())
            button_->setIcon(VelmoraSymbol::icon(symbol_, button_->palette().color(QPalette::ButtonText)));
    });
}

void VelmoraRecordButton::set(const std::string& title, const std::string& symbol, bool isRecording, bool isDisabled) {
    button_->setText(QString::fromStdString(title));
    if (symbol != symbol_) {
        symbol_ = symbol;
        button_->setIcon(VelmoraSymbol::icon(symbol, button_->palette().color(QPalette::ButtonText)));
    }
    // The look is compared as well as the flag, since button() lets others change it directly.
    if (isRecording != isRecording_ || button_->look() != recordLook(isRecording)) {
        isRecording_ = isRecording;
        button_->setLook(recordLook(isRecording));
    }
    button_->setEnabled(!isDisabled);
}

} // namespace velmora
