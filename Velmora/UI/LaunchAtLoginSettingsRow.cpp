/*
 * Shows the launch-at-login setting as a switch, a status line, a link to the system settings and
 * an error line. Clicks go straight to LaunchAtLoginSettings; what the row displays comes back
 * through update(), which rereads the state and the error key. update() runs from the settings
 * observer, the palette callback and setLanguage(). The row holds the settings by reference, and
 * they must outlive it because its destructor still calls them.
 */
#include "Velmora/UI/LaunchAtLoginSettingsRow.h"

#include "Velmora/Localization/L10n.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/SettingsSwitchHeader.h"
#include "Velmora/UI/SymbolLabel.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

// The first match wins: a selected item that still awaits approval reports the approval, not
// "enabled". The first field is a localization key, which update() turns into text.
LaunchAtLoginSettingsRow::Status LaunchAtLoginSettingsRow::status(const LaunchAtLoginState& state) {
    if (!state.isAvailable) return {"launch_at_login.unavailable", "exclamationmark.triangle.fill", true};
    if (state.requiresApproval) return {"launch_at_login.approval", "exclamationmark.triangle.fill", true};
    if (state.isSelected) return {"launch_at_login.enabled", "checkmark.circle.fill", false};
    return {"launch_at_login.disabled", "circle", false};
}

LaunchAtLoginSettingsRow::LaunchAtLoginSettingsRow(LaunchAtLoginSettings& settings, InterfaceLanguage language,
                                                   QWidget* parent)
    : QWidget(parent), settings_(settings), language_(language),
      header_(new SettingsSwitchHeader({}, {}, std::string("dashboard.launch_at_login"))), status_(new SymbolLabel),
      openSettings_(new QPushButton), error_(new SymbolLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(header_);
    status_->setTextFont(VelmoraTextStyle::caption());
    status_->setWrapping(true);
    setAccessibilityIdentifier(*status_, "dashboard.launch_at_login_status");
    column->addWidget(status_);
    openSettings_->setFlat(true);
    openSettings_->setCursor(Qt::PointingHandCursor);
    QFont underlined = openSettings_->font();
    underlined.setUnderline(true);
    openSettings_->setFont(underlined);
    // Removes the frame and padding so that the button reads as an underlined link, flush with the
    // texts above it.
    openSettings_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    setAccessibilityIdentifier(*openSettings_, "dashboard.launch_at_login_open_settings");
    column->addWidget(openSettings_, 0, Qt::AlignLeft);
    error_->setTextFont(VelmoraTextStyle::caption());
    error_->setWrapping(true);
    error_->setColor(VelmoraTextStyle::orange());
    setAccessibilityIdentifier(*error_, "dashboard.launch_at_login_error");
    column->addWidget(error_);

    header_->setOnChange([this](bool enabled) { settings_.setEnabled(enabled); });
    QObject::connect(openSettings_, &QPushButton::clicked, this, [this] { settings_.openSystemSettings(); });
    observer_ = settings_.addObserver([this] { update(); });
    // update() belongs here too, because the status and link colours are resolved against this
    // widget.
    PaletteFollower::follow(*this, [this] {
        openSettings_->setIcon(VelmoraSymbol::icon("gear", palette().color(QPalette::ButtonText)));
        update();
    });
}

LaunchAtLoginSettingsRow::~LaunchAtLoginSettingsRow() {
    // The observer captured `this`; left registered, it would call update() on a destroyed row.
    settings_.removeObserver(observer_);
}

void LaunchAtLoginSettingsRow::setLanguage(InterfaceLanguage language) {
    language_ = language;
    update();
}

// Rewrites the whole row on each call, so callers need not say what changed. It hides
// QWidget::update(), which would schedule a repaint.
void LaunchAtLoginSettingsRow::update() {
    const LaunchAtLoginState& state = settings_.state();
    header_->setTitle(L10n::string("launch_at_login.title", language_),
                      L10n::string("launch_at_login.open", language_));
    header_->setIsEnabled(state.isAvailable);
    // The switch follows the state, not the click: if a click leaves isSelected false, the next
    // update() turns the switch off again.
    header_->setIsOn(state.isSelected);
    const Status current = status(state);
    status_->set(L10n::string(current.key, language_), current.symbol);
    status_->setColor(current.isAttention ? VelmoraTextStyle::orange() : VelmoraTextStyle::secondary(*this));
    openSettings_->setText(QString::fromStdString(L10n::string("launch_at_login.settings", language_)));
    VelmoraTextStyle::setTextColor(*openSettings_, VelmoraBrand::accent().resolved(*this));
    // Depends on requiresApproval alone, whichever status line was chosen above.
    openSettings_->setVisible(state.requiresApproval);
    // Without an error key the label keeps its old text and is hidden below.
    if (settings_.errorKey()) {
        error_->set(L10n::string(*settings_.errorKey(), language_), "exclamationmark.triangle.fill");
    }
    error_->setVisible(settings_.errorKey().has_value());
}

} // namespace velmora
