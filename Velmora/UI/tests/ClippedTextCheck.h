#pragma once

// Finds the texts a translation made too long for their place: labels and
// buttons whose text does not fit the size the layout gave them, or that
// reach past the area they must stay in.

#include <QRect>

#include <string>
#include <vector>

class QWidget;

namespace velmora::testing {

// One line per shown label or button under `root` whose text is cut: by its
// own width (single-line texts), by its height (wrapping texts), or by
// `bounds` (in `root`'s coordinates; an empty rectangle checks only sizes).
std::vector<std::string> clippedTexts(const QWidget& root, const QRect& bounds = QRect());

} // namespace velmora::testing
