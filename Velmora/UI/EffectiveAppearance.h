#pragma once

#include "platform/ui/Appearance.h"

class QWidget;

namespace velmora {

// The name of the dynamic property that fixes the appearance of a widget's
// subtree, or of the whole application when set on it: "light" or "dark".
inline constexpr const char* velmoraAppearanceProperty = "velmoraAppearance";

// The appearance in effect where `widget` is drawn: the nearest fixed one on
// the widget or an ancestor, else the application's, else the desktop's as
// its palette shows it (a dark window colour means the dark look).
platform::ui::Appearance effectiveAppearance(const QWidget& widget);

} // namespace velmora
