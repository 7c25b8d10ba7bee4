#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <string>

class QPainter;

namespace velmora {

// The small named pictures of the application's views ("mic.fill", "globe",
// "checkmark", ...), drawn as vector shapes so they look the same on every
// desktop, whatever icon theme it has. An unknown name draws nothing.
struct VelmoraSymbol {
    static void paint(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color);
    static bool isKnown(const std::string& name);
};

// One symbol in a widget of its own, centred in a square of `pointSize`.
class VelmoraSymbolView : public QWidget {
public:
    VelmoraSymbolView(std::string name, double pointSize, QColor color, QWidget* parent = nullptr);

    const std::string& name() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double pointSize_;
    QColor color_;
};

} // namespace velmora
