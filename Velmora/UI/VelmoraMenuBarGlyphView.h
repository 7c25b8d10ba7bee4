#pragma once

#include <QRect>
#include <QWidget>

#include <array>
#include <vector>

namespace velmora {

// The tray's picture: five rounded bars, tallest in the middle, in the
// desktop's text colour; one look in every dictation state.
class VelmoraMenuBarGlyphView : public QWidget {
public:
    static constexpr std::array<double, 5> barHeightFractions{0.42, 0.7, 1.0, 0.7, 0.42};

    explicit VelmoraMenuBarGlyphView(QWidget* parent = nullptr);

    // The bars for bounds of `width` by `height`, snapped outward to whole
    // pixels; none for empty bounds.
    static std::vector<QRect> barRects(double width, double height);
    // The glyph drawn on a transparent picture of `size` in `color`.
    static QPixmap render(QSize size, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora
