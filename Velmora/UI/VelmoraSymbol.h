#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QWidget>

#include <filesystem>
#include <string>

class QPainter;

namespace velmora {

// The small named pictures of the application's views ("mic.fill", "globe",
// "checkmark", ...). A few are drawn here as vector shapes; the others are
// SVG pictures shipped in the "icons" folder of the resources, one file per
// name, so every symbol the interface uses has a picture whatever icon
// theme the desktop has.
struct VelmoraSymbol {
    // Draws `name` in `color` into `box`: the drawn shape, else the shipped
    // picture, else the desktop theme's icon, always in the one colour. An
    // unknown name draws nothing.
    static void paint(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color);
    // Whether `paint` draws anything for `name`.
    static bool isKnown(const std::string& name);
    // Whether the application has a picture of its own for `name`, drawn
    // or shipped, so that it shows whatever icon theme the desktop has.
    static bool hasOwnPicture(const std::string& name);

    // The symbol as an icon beside a text: the desktop icon theme's picture
    // in its own colours when the theme has one, else the application's own
    // in `color`; a null icon for an unknown name.
    static QIcon icon(const std::string& name, const QColor& color);
    // The shipped picture as it is drawn (the logo "velmora" in its own
    // colours); a null icon when none is shipped.
    static QIcon shippedIcon(const std::string& name);

    // Where the shipped pictures are: "icons" in the application's
    // resources unless set (tests set the build's folder).
    static void useIconFolder(std::filesystem::path folder);
    static std::filesystem::path iconFolder();
};

// One symbol in a widget of its own, centred in a square of `pointSize`.
class VelmoraSymbolView : public QWidget {
public:
    VelmoraSymbolView(std::string name, double pointSize, QColor color, QWidget* parent = nullptr);

    const std::string& name() const { return name_; }
    const QColor& color() const { return color_; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double pointSize_;
    QColor color_;
};

} // namespace velmora
