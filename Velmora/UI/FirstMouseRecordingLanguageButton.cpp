/*
 * Paints a globe and the button's text as one centred group and hands a mouse press to a callback.
 * Press and release are consumed here without reaching QPushButton, so the mouse produces neither
 * its pressed state nor its clicked signal; an owner reacts through onMouseDown instead.
 */
#include "Velmora/UI/FirstMouseRecordingLanguageButton.h"

#include "Velmora/UI/VelmoraSymbol.h"

#include <QMouseEvent>
#include <QPainter>

namespace velmora {

FirstMouseRecordingLanguageButton::FirstMouseRecordingLanguageButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    QFont buttonFont = font();
    buttonFont.setPixelSize(12);
    buttonFont.setWeight(QFont::DemiBold);
    setFont(buttonFont);
    setCursor(Qt::ArrowCursor);
}

void FirstMouseRecordingLanguageButton::configureAccessibility(const QString& label, const QString& value,
                                                               const QString& help) {
    setObjectName(QStringLiteral("velmora.recording.language"));
    setAccessibleName(label);
    // Kept as a dynamic property because QWidget has no setter for an accessible value.
    setProperty("accessibilityValue", value);
    setAccessibleDescription(help);
}

void FirstMouseRecordingLanguageButton::mousePressEvent(QMouseEvent* event) {
    // Neither highlighted nor clicked: the menu is the whole reaction.
    event->accept();
    // Calling an empty std::function would throw, so a button without a handler just swallows the
    // press.
    if (onMouseDown) onMouseDown(*this);
}

void FirstMouseRecordingLanguageButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void FirstMouseRecordingLanguageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor tint(Qt::white);
    tint.setAlphaF(0.92f);
    const QFontMetricsF metrics(font());
    const double symbolSide = 14;
    const double spacing = 4;
    const double textWidth = metrics.horizontalAdvance(text());
    const double total = symbolSide + spacing + textWidth;
    // With 60 wide text the total is 78, so a 100 wide button starts the globe at 11 and the text
    // at 29. A button narrower than the total makes this negative.
    const double left = (width() - total) / 2;
    VelmoraSymbol::paint(painter, "globe", QRectF(left, (height() - symbolSide) / 2, symbolSide, symbolSide), tint);
    painter.setPen(tint);
    painter.setFont(font());
    painter.drawText(QRectF(left + symbolSide + spacing, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

} // namespace velmora
