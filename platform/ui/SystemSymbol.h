#pragma once

#include <QIcon>

#include <string>
#include <string_view>

namespace platform::ui {

// The named symbols that the views show next to texts and on buttons, drawn
// from the desktop's icon theme (Adwaita when the desktop names none). A
// name the table does not know, or one no installed theme has, gives a null
// icon, so the caller can draw its own picture instead.
struct SystemSymbol {
    // The icon theme's name for a symbol, empty for an unknown one.
    static std::string themeName(std::string_view symbolName);
    static QIcon icon(std::string_view symbolName);
};

} // namespace platform::ui
