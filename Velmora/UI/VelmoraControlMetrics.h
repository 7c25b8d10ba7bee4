#pragma once

namespace velmora {

// Sizes of controls, as the desktop's style names them.
enum class VelmoraControlSize { mini, small, regular, large };

// The one control size the application's buttons use.
struct VelmoraControlMetrics {
    static constexpr VelmoraControlSize controlSize = VelmoraControlSize::regular;
};

} // namespace velmora
