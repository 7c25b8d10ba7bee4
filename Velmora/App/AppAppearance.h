#pragma once

#include <optional>
#include <string_view>

namespace velmora {

// The appearance the user chose for the application's windows; the raw
// value is the case name.
enum class AppAppearance {
    system,
    light,
    dark,
};

constexpr std::string_view rawValue(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::light:
        return "light";
    case AppAppearance::dark:
        return "dark";
    case AppAppearance::system:
        break;
    }
    return "system";
}

// Exact match of a raw value; anything else is absent.
constexpr std::optional<AppAppearance> appAppearanceFromRawValue(std::string_view raw) {
    for (AppAppearance appearance : {AppAppearance::system, AppAppearance::light, AppAppearance::dark}) {
        if (rawValue(appearance) == raw) return appearance;
    }
    return std::nullopt;
}

} // namespace velmora
