/*
 * Computes fonts by scaling the application font's point size by a ratio to a 13-point body text,
 * and colours from a widget's palette or from fixed values. Nothing is cached, so a changed
 * application font or palette shows up at the next call. The text treatments write into the
 * widget's own palette or layout settings.
 */
#include "Velmora/UI/VelmoraTextStyle.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QSizePolicy>
#include <QWidget>

namespace velmora {
namespace {

// The macOS text styles are given in points for a 13-point body text; the
// same ratios over the desktop's application font.
QFont scaled(qreal bodyRatio, QFont::Weight weight) {
    QFont font = QApplication::font();
    // pointSizeF() is -1 for a font whose size was set in pixels, so 10 points then serve as the
    // base. Over a 10-point base, title2 comes to 10 × 17 / 13, about 13.1 points.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    font.setPointSizeF(base * bodyRatio);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

} // namespace

QFont VelmoraTextStyle::caption() {
    return scaled(10.0 / 13.0, QFont::Normal);
}
QFont VelmoraTextStyle::callout() {
    return scaled(12.0 / 13.0, QFont::Normal);
}
QFont VelmoraTextStyle::subheadline(QFont::Weight weight) {
    return scaled(11.0 / 13.0, weight);
}
QFont VelmoraTextStyle::headline() {
    return scaled(1.0, QFont::DemiBold);
}
QFont VelmoraTextStyle::title2() {
    return scaled(17.0 / 13.0, QFont::Normal);
}
QFont VelmoraTextStyle::title3(QFont::Weight weight) {
    return scaled(15.0 / 13.0, weight);
}

QColor VelmoraTextStyle::secondary(const QWidget& widget) {
    // The alpha replaces the one the palette colour had and is not multiplied with it. After
    // setTextColor the result is a faded form of the new colour.
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.5);
}

QColor VelmoraTextStyle::tertiary(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.26);
}

QColor VelmoraTextStyle::orange() {
    return QColor(255, 149, 0);
}
QColor VelmoraTextStyle::green() {
    return QColor(52, 199, 89);
}

void VelmoraTextStyle::setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    // Without a colour group, setColor writes the Active, Inactive and Disabled groups alike, so a
    // disabled widget keeps this colour at full strength.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

void VelmoraTextStyle::setDestructiveTextColor(QWidget& widget) {
    const QColor red(255, 59, 48);
    setTextColor(widget, red);
    // The palette is read again after setTextColor, which filled the Disabled group with the full
    // red; fading that group first would be overwritten.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(red, 0.4));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(red, 0.4));
    widget.setPalette(palette);
}

void VelmoraTextStyle::makeWrapping(QLabel& label) {
    label.setWordWrap(true);
    // A vertical Minimum policy makes the size hint the least height, so a layout does not squeeze
    // the wrapped lines.
    label.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void setAccessibilityIdentifier(QWidget& widget, const std::string& identifier) {
    widget.setObjectName(QString::fromStdString(identifier));
}

} // namespace velmora
