/*
 * Resolves the stored tray icon choice to a plain yes or no.
 */
#include "Velmora/Shell/MenuBarExtraPreferencePolicy.h"

#include "platform/foundation/UserDefaults.h"

namespace velmora {

bool MenuBarExtraPreferencePolicy::load(const platform::foundation::UserDefaults& defaults) {
    if (!defaults.object("showMenuBarExtra")) return true;
    // A value that is present but yields no boolean hides the icon.
    return defaults.boolValue("showMenuBarExtra").value_or(false);
}

} // namespace velmora
