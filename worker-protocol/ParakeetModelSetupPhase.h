#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace velmora::ipc {

// Steps of the first model installation, in the order they happen; a
// progress record's phase never goes back.
enum class ParakeetModelSetupPhase { downloading, verifying, preparing };

constexpr auto jsonNames(ParakeetModelSetupPhase) {
    return std::array{
        std::pair{ParakeetModelSetupPhase::downloading, std::string_view("downloading")},
        std::pair{ParakeetModelSetupPhase::verifying, std::string_view("verifying")},
        std::pair{ParakeetModelSetupPhase::preparing, std::string_view("preparing")},
    };
}

} // namespace velmora::ipc
