/*
 * Lays out an icon and a text in a row and rebuilds the icon whenever something it depends on
 * changes. The setters store their value, or leave it in the text label, and updateIcon draws from
 * the stored name, colours and font together, so the setters can be called in any order.
 */
#include "Velmora/UI/SymbolLabel.h"

#include "Velmora/UI/PaletteFollower.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace velmora {

SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    text_->setTextFormat(Qt::PlainText);
    // Until a colour of its own is given, the text's follows the appearance.
    PaletteFollower::follow(*this, [this] {
        // Nothing clears colorIsSet_, so one call of setColor ends the following for good.
        if (colorIsSet_) return;
        color_ = palette().color(QPalette::WindowText);
        updateIcon();
    });
}

void SymbolLabel::set(const std::string& text, const std::string& symbolName) {
    text_->setText(QString::fromStdString(text));
    setAccessibleName(text_->text());
    // A status text may change often; the icon is drawn again only for another symbol.
    if (symbolName != symbolName_) {
        symbolName_ = symbolName;
        updateIcon();
    }
}

void SymbolLabel::setColor(const QColor& color) {
    colorIsSet_ = true;
    color_ = color;
    VelmoraTextStyle::setTextColor(*text_, color);
    updateIcon();
}

void SymbolLabel::setSymbolColor(const std::optional<QColor>& color) {
    if (color == symbolColor_) return;
    symbolColor_ = color;
    updateIcon();
}

void SymbolLabel::setTextFont(const QFont& font) {
    text_->setFont(font);
    updateIcon();
}

void SymbolLabel::setWrapping(bool wraps) {
    if (wraps) {
        VelmoraTextStyle::makeWrapping(*text_);
    } else {
        text_->setWordWrap(false);
    }
}

std::string SymbolLabel::text() const {
    return text_->text().toStdString();
}

void SymbolLabel::updateIcon() {
    // The icon is a square as high as one line of the text, which is why a new font redraws it.
    const int side = QFontMetrics(text_->font()).height();
    // The application's own pictures take the text's colour when no colour
    // of their own is asked for.
    const QIcon icon = VelmoraSymbol::icon(symbolName_, symbolColor_.value_or(color_));
    QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(side, side);
    if (!pixmap.isNull() && symbolColor_) {
        // The symbol's shape in the one colour, as a template image.
        QPainter painter(&pixmap);
        // SourceIn keeps the pixmap's alpha and replaces its colour, so the fill lands only on the
        // symbol's shape.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), *symbolColor_);
    }
    icon_->setPixmap(pixmap);
    // The size is set even for an empty pixmap, so a missing symbol still takes up its square.
    icon_->setFixedSize(side, side);
}

} // namespace velmora
