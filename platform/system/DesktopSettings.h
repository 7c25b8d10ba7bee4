#pragma once

#include <string_view>

namespace platform::system {

// The desktop's own settings application.
struct DesktopSettings {
    // Opens the settings panel `panel` ("universal-access", "sound", ...) of
    // GNOME's settings application when it is installed, as a process of
    // its own that is no child of this one (nothing waits for it). Answers
    // whether it was started; on other desktops nothing
    // happens (the README says where the switches are). Panel names are
    // lower-case letters and "-" only, not starting with "-"; anything else
    // starts nothing.
    static bool openPanel(std::string_view panel);
};

} // namespace platform::system
