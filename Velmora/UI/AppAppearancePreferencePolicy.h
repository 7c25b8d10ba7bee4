#pragma once

#include "Velmora/Shell/AppAppearance.h"

class QApplication;

namespace velmora {

// Applies the appearance setting to the whole application.
struct AppAppearancePreferencePolicy {
    // `system` follows the desktop again; `light` and `dark` fix the look
    // and give the application the matching palette.
    static void apply(AppAppearance appearance, QApplication& application);
};

} // namespace velmora
