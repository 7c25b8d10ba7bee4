#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora {

// The two configurable shortcuts: press once to start and again to stop,
// or hold to record. The raw value is the case name.
enum class HotKeySlot {
    toggle,
    pushToTalk,
};

constexpr auto jsonNames(HotKeySlot) {
    return std::array<std::pair<HotKeySlot, std::string_view>, 2>{{
        {HotKeySlot::toggle, "toggle"},
        {HotKeySlot::pushToTalk, "pushToTalk"},
    }};
}

std::string_view rawValue(HotKeySlot slot);
std::optional<HotKeySlot> hotKeySlotFromRawValue(std::string_view rawValue);

} // namespace velmora
