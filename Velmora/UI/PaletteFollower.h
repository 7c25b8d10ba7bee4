#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace velmora {

// Colours a widget takes from a palette once (an icon drawn in the text
// colour, a label in a weaker shade of it) keep the old appearance when the
// desktop switches between light and dark, or the appearance setting
// changes, while the widget is shown. This runs such a tint again whenever
// the palette it reads changes.
class PaletteFollower final : public QObject {
public:
    // Runs `tint` now and after every change of `source`'s palette, for as
    // long as `source` lives. `tint` reads `source`'s palette and sets the
    // colours of other widgets (or of `source` other than by its palette).
    static void follow(QWidget& source, std::function<void()> tint);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PaletteFollower(QWidget& source, std::function<void()> tint);

    std::function<void()> tint_;
};

} // namespace velmora
