#pragma once

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// How the stored choice of showing the tray icon is read: shown unless the
// user turned it off.
struct MenuBarExtraPreferencePolicy {
    static bool load(const platform::foundation::UserDefaults& defaults);
};

} // namespace velmora
