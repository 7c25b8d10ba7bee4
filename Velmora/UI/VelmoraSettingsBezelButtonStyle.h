#pragma once

#include "Velmora/UI/VelmoraBrand.h"

namespace velmora {

// The look of a push button of the settings, the onboarding and the
// history rows.
struct VelmoraSettingsBezelButtonStyle {
    // Fill of a prominent button; text and border of a plain one.
    VelmoraBrandColor fill = VelmoraBrand::accent();
    // Filled (primary) look instead of the outlined one.
    bool prominent = false;
    // A prominent button in the dark scheme writes black instead of white.
    bool usesDarkTextInDarkMode = true;
    // Space above and below the label.
    qreal verticalPadding = 6;

    bool operator==(const VelmoraSettingsBezelButtonStyle&) const = default;
};

} // namespace velmora
