/*
 * Draws a rounded orange banner with an icon, two lines of text and a button, all filled through
 * set(). The icon and the message take their colours from the banner's palette, so both are tinted
 * again when it changes. A click runs the action stored last.
 */
#include "Velmora/UI/PermissionBanner.h"

#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/VelmoraBrand.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velmora {

PermissionBanner::PermissionBanner(QWidget* parent)
    : QWidget(parent), icon_(new QLabel), title_(new QLabel), message_(new QLabel),
      button_(new VelmoraSettingsBezelButton({}, velmoraSettingsBezel(VelmoraBrand::accent(), true, true, 6, true))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    icon_->setFixedWidth(28);
    icon_->setAlignment(Qt::AlignCenter);
    row->addWidget(icon_);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_->setFont(VelmoraTextStyle::subheadline(QFont::DemiBold));
    message_->setFont(VelmoraTextStyle::caption());
    VelmoraTextStyle::makeWrapping(*message_);
    // Shown literally, so characters that look like markup in a title or message are not
    // interpreted.
    for (QLabel* label : {title_, message_}) label->setTextFormat(Qt::PlainText);
    column->addWidget(title_);
    column->addWidget(message_);
    row->addLayout(column, 1);
    row->addSpacing(12);
    row->addWidget(button_);
    // The tint runs at once, so the labels must exist by now. The symbol is still empty at this
    // point, which leaves the icon blank until set().
    PaletteFollower::follow(*this, [this] {
        VelmoraTextStyle::setTextColor(*message_, VelmoraTextStyle::secondary(*this));
        updateIcon();
    });
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] {
        // A copy: the request may redraw the dashboard, which sets a new
        // action while this one runs.
        const std::function<void()> action = action_;
        if (action) action();
    });
}

void PermissionBanner::set(const std::string& symbol, const std::string& title, const std::string& message,
                           const std::string& actionTitle, std::function<void()> action) {
    // Stored first because updateIcon() reads it, here and on later palette changes.
    symbol_ = symbol;
    updateIcon();
    title_->setText(QString::fromStdString(title));
    message_->setText(QString::fromStdString(message));
    button_->setText(QString::fromStdString(actionTitle));
    // An empty action is allowed; the button then does nothing.
    action_ = std::move(action);
}

// The icon is a pixmap in a fixed colour, so it has to be drawn anew for each symbol or palette.
void PermissionBanner::updateIcon() {
    const QIcon icon = symbol_.empty() ? QIcon() : VelmoraSymbol::icon(symbol_, palette().color(QPalette::WindowText));
    icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(18, 18));
}

QString PermissionBanner::title() const {
    return title_->text();
}
QString PermissionBanner::message() const {
    return message_->text();
}

void PermissionBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // The half-pixel inset keeps the one-pixel stroke inside the widget: at a width of 100 the
    // path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    QColor fill = VelmoraTextStyle::orange();
    fill.setAlphaF(0.08);
    painter.fillPath(path, fill);
    QColor stroke = VelmoraTextStyle::orange();
    stroke.setAlphaF(0.2);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(path);
}

} // namespace velmora
