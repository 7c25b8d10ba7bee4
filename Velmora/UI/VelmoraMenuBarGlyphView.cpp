/*
 * Draws a five-bar glyph, either live in a widget or into a separate pixmap. Both ways end in
 * paintBars, which gets whole-pixel rectangles from barRects and rounds their ends. They differ in
 * the colour: the widget reads its palette at each paint, while render uses the one it is given.
 */
#include "Velmora/UI/VelmoraMenuBarGlyphView.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace velmora {

VelmoraMenuBarGlyphView::VelmoraMenuBarGlyphView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Clicks go to whatever holds the glyph.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::vector<QRect> VelmoraMenuBarGlyphView::barRects(double width, double height) {
    std::vector<QRect> bars;
    // Written as negated comparisons so that NaN is turned away along with zero and negative
    // sizes.
    if (!(width > 0) || !(height > 0)) return bars;
    // Below both caps the five bars and four gaps take about 0.99 of the width. At width 18 both
    // caps hold: 5 * 2.3 + 4 * 1.45 = 17.3, which leaves 0.35 on the left.
    const double barWidth = std::min(width / 7.5, 2.3);
    const double gap = std::min(width / 12.4, 1.45);
    const double totalWidth = 5 * barWidth + 4 * gap;
    const double maximumHeight = std::min(height - 1, 15.0);
    const double left = width / 2 - totalWidth / 2;
    // Bars centre on the middle line; the picture's y runs downwards, which
    // leaves a centred bar where it is.
    for (std::size_t i = 0; i < barHeightFractions.size(); ++i) {
        const double x = left + static_cast<double>(i) * (barWidth + gap);
        const double barHeight = barHeightFractions[i] * maximumHeight;
        const double y = height / 2 - barHeight / 2;
        // In bounds of 18 by 18 the first bar spans 0.35 to 2.65 across and 5.85 to 12.15 down, so
        // it becomes x 0, y 5, width 3, height 8.
        const int x0 = static_cast<int>(std::floor(x));
        const int y0 = static_cast<int>(std::floor(y));
        const int x1 = static_cast<int>(std::ceil(x + barWidth));
        const int y1 = static_cast<int>(std::ceil(y + barHeight));
        bars.emplace_back(x0, y0, x1 - x0, y1 - y0);
    }
    return bars;
}

namespace {

void paintBars(QPainter& painter, double width, double height, const QColor& color) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QRect& bar : VelmoraMenuBarGlyphView::barRects(width, height)) {
        const double radius = bar.width() / 2.0;
        painter.drawRoundedRect(QRectF(bar), radius, radius);
    }
}

} // namespace

QPixmap VelmoraMenuBarGlyphView::render(QSize size, const QColor& color) {
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paintBars(painter, size.width(), size.height(), color);
    return picture;
}

void VelmoraMenuBarGlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBars(painter, width(), height(), palette().color(QPalette::ButtonText));
}

} // namespace velmora
