#pragma once

#include "Velmora/UI/VelmoraSettingsBezelButtonStyle.h"

namespace velmora {

// The five values that give a button the settings bezel look; a
// VelmoraSettingsBezelButton keeps them together with its keyboard focus.
struct VelmoraSettingsBezelModifier {
    VelmoraBrandColor fill = VelmoraBrand::accent();
    bool prominent = false;
    bool usesDarkTextInDarkMode = true;
    qreal verticalPadding = 6;
    // Pads the button by reservedFocusRingMargin on every side so that its
    // focus ring lies inside its own layout.
    bool reservesFocusRing = false;

    static constexpr qreal reservedFocusRingMargin = 4;

    VelmoraSettingsBezelButtonStyle buttonStyle() const {
        return VelmoraSettingsBezelButtonStyle{fill, prominent, usesDarkTextInDarkMode, verticalPadding};
    }
    // 12 when the ring is reserved, else 8 (the bezel's own radius).
    qreal focusRingCornerRadius() const { return 8 + (reservesFocusRing ? reservedFocusRingMargin : 0); }

    bool operator==(const VelmoraSettingsBezelModifier&) const = default;
};

// How every view gives a button its look.
inline VelmoraSettingsBezelModifier velmoraSettingsBezel(VelmoraBrandColor fill, bool prominent,
                                                         bool usesDarkTextInDarkMode, qreal verticalPadding,
                                                         bool reservesFocusRing) {
    return VelmoraSettingsBezelModifier{fill, prominent, usesDarkTextInDarkMode, verticalPadding, reservesFocusRing};
}

} // namespace velmora
