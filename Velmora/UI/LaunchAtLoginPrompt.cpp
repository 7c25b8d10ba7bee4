/*
 * Shows the launch-at-login invitation as a tinted card with one button that enables and one that
 * dismisses. The constructor lays out the widgets and wires the buttons; update() supplies the
 * texts and the visibility from the dashboard's model and login settings. The buttons act on the
 * settings and do not hide the card themselves: it goes away when update() next finds the prompt
 * flag off. The card registers no observer with the settings, so its owner has to call update()
 * after they change.
 */
#include "Velmora/UI/LaunchAtLoginPrompt.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

// The widgets start without a parent; the layout installed on the prompt hands them over to it, so
// Qt deletes them with the prompt.
LaunchAtLoginPrompt::LaunchAtLoginPrompt(DashboardView& dashboard)
    : dashboard_(dashboard), title_(new QLabel), message_(new QLabel),
      enable_(new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), true, true, 6, true))),
      close_(new QToolButton) {
    setAccessibilityIdentifier(*this, "dashboard.launch_at_login_prompt");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    auto* symbol = new QLabel;
    symbol->setFixedWidth(24);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    title_->setFont(VelmoraTextStyle::subheadline(QFont::DemiBold));
    message_->setFont(VelmoraTextStyle::caption());
    VelmoraTextStyle::makeWrapping(*message_);
    texts->addWidget(title_);
    texts->addWidget(message_);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    row->addWidget(enable_, 0, Qt::AlignTop);
    close_->setAutoRaise(true);
    // A pixmap keeps the colours it was drawn with, so the symbols are made again here from the
    // palette. `symbol` is a child of the prompt and lives as long as it does.
    PaletteFollower::follow(*this, [this, symbol] {
        symbol->setPixmap(VelmoraSymbol::icon("power", palette().color(QPalette::WindowText)).pixmap(18, 18));
        VelmoraTextStyle::setTextColor(*message_, VelmoraTextStyle::secondary(*this));
        close_->setIcon(VelmoraSymbol::icon("xmark", close_->palette().color(QPalette::ButtonText)));
    });
    setAccessibilityIdentifier(*close_, "dashboard.launch_at_login_dismiss");
    row->addWidget(close_, 0, Qt::AlignTop);

    QObject::connect(enable_, &QAbstractButton::clicked, this, [this] {
        // Dismissed first: the prompt goes away even when enabling fails,
        // and the launch-at-login row shows that failure.
        LaunchAtLoginSettings& settings = dashboard_.launchAtLogin();
        settings.dismissExistingUserPrompt();
        settings.setEnabled(true);
    });
    QObject::connect(close_, &QToolButton::clicked, this,
                     [this] { dashboard_.launchAtLogin().dismissExistingUserPrompt(); });
}

// Hides QWidget::update(): a call on this type refreshes texts and visibility instead of
// scheduling a repaint.
void LaunchAtLoginPrompt::update() {
    const AppModel& model = dashboard_.model();
    const InterfaceLanguage language = model.interfaceLanguage();
    title_->setText(QString::fromStdString(L10n::string("launch_at_login.prompt_title", language)));
    // The shortcut is promised only where one works now.
    const bool aShortcutWorks = (model.toggleHotKeyIsEnabled() && model.toggleHotKeyIsAvailable()) ||
                                (model.pushToTalkHotKeyIsEnabled() && model.pushToTalkHotKeyIsAvailable());
    // With the toggle shortcut enabled but unavailable and push-to-talk off, the message without a
    // shortcut is used.
    message_->setText(QString::fromStdString(L10n::string(
        aShortcutWorks ? "launch_at_login.prompt_message" : "launch_at_login.prompt_message.without_shortcut",
        language)));
    enable_->setText(QString::fromStdString(L10n::string("launch_at_login.prompt_action", language)));
    const QString dismiss = QString::fromStdString(L10n::string("launch_at_login.dismiss", language));
    // The button has an icon and no text, so the same words serve as its tooltip and its name for
    // screen readers.
    close_->setToolTip(dismiss);
    close_->setAccessibleName(dismiss);
    setVisible(dashboard_.launchAtLogin().showsExistingUserPrompt());
}

void LaunchAtLoginPrompt::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    // The accent is resolved for this widget at each paint, then thinned to 8 percent so the
    // background shows through.
    QColor fill = VelmoraBrand::accent().resolved(*this);
    fill.setAlphaF(0.08);
    painter.fillPath(path, fill);
}

} // namespace velmora
