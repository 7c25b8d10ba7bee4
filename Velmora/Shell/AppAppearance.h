#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velmora {

// The appearance setting: follow the desktop, or always light or dark.
enum class AppAppearance { system, light, dark };

// "system", "light" or "dark"; also the identity pickers use.
std::string_view rawValue(AppAppearance appearance);
// The case whose raw value is exactly `rawValue`; nothing for any other text.
std::optional<AppAppearance> appAppearance(std::string_view rawValue);

inline constexpr std::array<AppAppearance, 3> allAppAppearances = {AppAppearance::system, AppAppearance::light,
                                                                   AppAppearance::dark};

} // namespace velmora
