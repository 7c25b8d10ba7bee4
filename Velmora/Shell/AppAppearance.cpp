/*
 * Turns the appearance setting into its text and back; the way back compares with rawValue() of
 * each case, so the texts stand in one place.
 */
#include "Velmora/Shell/AppAppearance.h"

namespace velmora {

std::string_view rawValue(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::system:
        return "system";
    case AppAppearance::light:
        return "light";
    case AppAppearance::dark:
        return "dark";
    }
    // Reached only by a value outside the enumerators.
    return "system";
}

std::optional<AppAppearance> appAppearance(std::string_view value) {
    for (AppAppearance appearance : allAppAppearances) {
        if (rawValue(appearance) == value) return appearance;
    }
    return std::nullopt;
}

} // namespace velmora
