#pragma once

#include "platform/ui/Appearance.h"

namespace velmora {

// The colour scheme a control is drawn in.
enum class VelmoraColorScheme { light, dark };

// Dark only for an appearance that counts as dark.
inline VelmoraColorScheme colorScheme(const platform::ui::Appearance& appearance) {
    using platform::ui::AppearanceName;
    return appearance.bestMatch({AppearanceName::dark, AppearanceName::light}) == AppearanceName::dark
               ? VelmoraColorScheme::dark
               : VelmoraColorScheme::light;
}

} // namespace velmora
