#include "Velmora/UI/VelmoraSymbol.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <string_view>

namespace velmora {

namespace {

constexpr std::array<std::string_view, 16> knownNames = {"mic.fill",
                                                         "globe",
                                                         "checkmark",
                                                         "exclamationmark.triangle.fill",
                                                         "xmark",
                                                         "waveform",
                                                         "text.cursor",
                                                         "tray.and.arrow.down.fill",
                                                         "macwindow",
                                                         "checklist",
                                                         "arrow.triangle.2.circlepath",
                                                         "power",
                                                         "mic.slash.fill",
                                                         "record.circle",
                                                         "stop.circle.fill",
                                                         "chevron.down"};

// The symbols are drawn in a unit square (0..1 each way) scaled to the box.
void strokeLine(QPainter& painter, QPointF from, QPointF to) {
    painter.drawLine(from, to);
}

} // namespace

bool VelmoraSymbol::isKnown(const std::string& name) {
    for (const auto known : knownNames) {
        if (known == name) return true;
    }
    return false;
}

void VelmoraSymbol::paint(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color) {
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side, side);
    QPen pen(color, 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    if (name == "mic.fill" || name == "mic.slash.fill") {
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0.34, 0.04, 0.32, 0.56), 0.16, 0.16);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath cup;
        cup.moveTo(0.2, 0.42);
        cup.cubicTo(0.2, 0.86, 0.8, 0.86, 0.8, 0.42);
        painter.drawPath(cup);
        strokeLine(painter, {0.5, 0.76}, {0.5, 0.94});
        if (name == "mic.slash.fill") strokeLine(painter, {0.12, 0.1}, {0.88, 0.9});
    } else if (name == "globe") {
        painter.setPen(QPen(color, 0.08));
        painter.drawEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
        painter.drawEllipse(QRectF(0.3, 0.08, 0.4, 0.84));
        strokeLine(painter, {0.08, 0.5}, {0.92, 0.5});
        strokeLine(painter, {0.5, 0.08}, {0.5, 0.92});
        strokeLine(painter, {0.17, 0.29}, {0.83, 0.29});
        strokeLine(painter, {0.17, 0.71}, {0.83, 0.71});
    } else if (name == "checkmark") {
        QPainterPath check;
        check.moveTo(0.16, 0.52);
        check.lineTo(0.4, 0.76);
        check.lineTo(0.86, 0.24);
        painter.setPen(QPen(color, 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(check);
    } else if (name == "exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(0.5, 0.08);
        triangle.lineTo(0.95, 0.9);
        triangle.lineTo(0.05, 0.9);
        triangle.closeSubpath();
        painter.fillPath(triangle, color);
        painter.setPen(QPen(Qt::black, 0.1, Qt::SolidLine, Qt::RoundCap));
        strokeLine(painter, {0.5, 0.38}, {0.5, 0.62});
        strokeLine(painter, {0.5, 0.77}, {0.5, 0.78});
    } else if (name == "xmark") {
        painter.setPen(QPen(color, 0.13, Qt::SolidLine, Qt::RoundCap));
        strokeLine(painter, {0.22, 0.22}, {0.78, 0.78});
        strokeLine(painter, {0.78, 0.22}, {0.22, 0.78});
    } else if (name == "waveform") {
        const std::array<double, 7> heights{0.2, 0.5, 0.8, 0.4, 0.65, 0.3, 0.15};
        for (std::size_t i = 0; i < heights.size(); ++i) {
            const double x = 0.11 + 0.13 * static_cast<double>(i);
            strokeLine(painter, {x, 0.5 - heights[i] / 2}, {x, 0.5 + heights[i] / 2});
        }
    } else if (name == "text.cursor") {
        strokeLine(painter, {0.5, 0.12}, {0.5, 0.88});
        strokeLine(painter, {0.34, 0.12}, {0.66, 0.12});
        strokeLine(painter, {0.34, 0.88}, {0.66, 0.88});
    } else if (name == "tray.and.arrow.down.fill") {
        QPainterPath tray;
        tray.moveTo(0.08, 0.6);
        tray.lineTo(0.32, 0.6);
        tray.lineTo(0.38, 0.72);
        tray.lineTo(0.62, 0.72);
        tray.lineTo(0.68, 0.6);
        tray.lineTo(0.92, 0.6);
        tray.lineTo(0.92, 0.92);
        tray.lineTo(0.08, 0.92);
        tray.closeSubpath();
        painter.fillPath(tray, color);
        strokeLine(painter, {0.5, 0.08}, {0.5, 0.48});
        strokeLine(painter, {0.34, 0.34}, {0.5, 0.5});
        strokeLine(painter, {0.66, 0.34}, {0.5, 0.5});
    } else if (name == "macwindow") {
        painter.drawRoundedRect(QRectF(0.1, 0.16, 0.8, 0.68), 0.1, 0.1);
        strokeLine(painter, {0.1, 0.34}, {0.9, 0.34});
    } else if (name == "checklist") {
        for (int row = 0; row < 3; ++row) {
            const double y = 0.22 + 0.28 * row;
            strokeLine(painter, {0.1, y}, {0.18, y + 0.06});
            strokeLine(painter, {0.18, y + 0.06}, {0.3, y - 0.08});
            strokeLine(painter, {0.42, y}, {0.9, y});
        }
    } else if (name == "arrow.triangle.2.circlepath") {
        painter.drawArc(QRectF(0.14, 0.14, 0.72, 0.72), 30 * 16, 150 * 16);
        painter.drawArc(QRectF(0.14, 0.14, 0.72, 0.72), 210 * 16, 150 * 16);
        strokeLine(painter, {0.81, 0.32}, {0.84, 0.14});
        strokeLine(painter, {0.19, 0.68}, {0.16, 0.86});
    } else if (name == "power") {
        painter.drawArc(QRectF(0.14, 0.18, 0.72, 0.72), 120 * 16, 300 * 16);
        strokeLine(painter, {0.5, 0.08}, {0.5, 0.5});
    } else if (name == "record.circle") {
        painter.drawEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
        painter.setBrush(color);
        painter.drawEllipse(QRectF(0.32, 0.32, 0.36, 0.36));
    } else if (name == "stop.circle.fill") {
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(0.06, 0.06, 0.88, 0.88));
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(0.34, 0.34, 0.32, 0.32));
    } else if (name == "chevron.down") {
        QPainterPath chevron;
        chevron.moveTo(0.2, 0.36);
        chevron.lineTo(0.5, 0.66);
        chevron.lineTo(0.8, 0.36);
        painter.drawPath(chevron);
    }
    painter.restore();
}

VelmoraSymbolView::VelmoraSymbolView(std::string name, double pointSize, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), pointSize_(pointSize), color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = static_cast<int>(std::ceil(pointSize_));
    setMinimumSize(side, side);
}

void VelmoraSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(QPointF(0, 0), QSizeF(pointSize_, pointSize_));
    VelmoraSymbol::paint(painter, name_, box.translated(rect().center() - box.center()), color_);
}

} // namespace velmora
