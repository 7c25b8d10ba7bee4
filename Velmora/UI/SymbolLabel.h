#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace velmora {

// A text with a symbol before it, in one font and colour: the views' notes
// and status lines.
class SymbolLabel : public QWidget {
public:
    SymbolLabel(QWidget* parent = nullptr);

    void set(const std::string& text, const std::string& symbolName);
    void setColor(const QColor& color);
    // Draws the symbol in one colour (absent: the icon's own colours).
    void setSymbolColor(const std::optional<QColor>& color);
    const std::optional<QColor>& symbolColor() const { return symbolColor_; }
    void setTextFont(const QFont& font);
    // Lets the text wrap onto further lines instead of being cut off.
    void setWrapping(bool wraps);

    std::string text() const;
    const std::string& symbolName() const { return symbolName_; }
    // Where the symbol is drawn.
    const QLabel& iconLabel() const { return *icon_; }
    QColor color() const { return color_; }

private:
    void updateIcon();

    QLabel* icon_;
    QLabel* text_;
    std::string symbolName_;
    QColor color_;
    bool colorIsSet_ = false;
    std::optional<QColor> symbolColor_;
};

} // namespace velmora
