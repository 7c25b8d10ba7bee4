/*
 * Lays out an icon beside a title and a wrapping message, with both texts looked up once in the
 * language given at construction. Fonts and spacing are fixed there too, while the colours are
 * applied in the callback handed to PaletteFollower.
 */
#include "Velmora/UI/HistoryEmptyState.h"

#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

HistoryEmptyState::HistoryEmptyState(InterfaceLanguage interfaceLanguage, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    auto* icon = new QLabel;
    // The icon's square side is the line height of the title2 font, so it follows that font's
    // size.
    const int side = QFontMetrics(VelmoraTextStyle::title2()).height();
    row->addWidget(icon);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new QLabel(QString::fromStdString(L10n::string("history.empty.title", interfaceLanguage)));
    title->setObjectName(QStringLiteral("title"));
    title->setFont(VelmoraTextStyle::subheadline(QFont::Medium));
    auto* message = new QLabel(QString::fromStdString(L10n::string("history.empty.message", interfaceLanguage)));
    message->setObjectName(QStringLiteral("message"));
    message->setFont(VelmoraTextStyle::caption());
    VelmoraTextStyle::makeWrapping(*message);
    column->addWidget(title);
    column->addWidget(message);
    row->addLayout(column, 1);
    // A pixmap has its colour baked in, so a new palette needs a newly rendered icon. The label
    // stays empty until this runs.
    PaletteFollower::follow(*this, [this, icon, message, side] {
        icon->setPixmap(VelmoraSymbol::icon("text.bubble", palette().color(QPalette::WindowText)).pixmap(side, side));
        VelmoraTextStyle::setTextColor(*message, VelmoraTextStyle::secondary(*this));
    });
}

} // namespace velmora
