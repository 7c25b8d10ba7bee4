#pragma once

#include <array>
#include <string_view>

namespace korvane {

// Model version of the speech enhancer.
enum class LocalVqeVariant { v13, v12 };

inline constexpr std::array<LocalVqeVariant, 2> allLocalVqeVariants = {LocalVqeVariant::v13, LocalVqeVariant::v12};

constexpr std::string_view rawValue(LocalVqeVariant variant) {
    return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2";
}

} // namespace korvane
