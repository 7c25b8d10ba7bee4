#pragma once

#include "Velmora/HotKeys/HotKeySlot.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora {

// What a gesture means; a slot's edges carry the behaviour of its name.
enum class HotKeyBehavior {
    toggle,
    pushToTalk,
};

constexpr auto jsonNames(HotKeyBehavior) {
    return std::array<std::pair<HotKeyBehavior, std::string_view>, 2>{{
        {HotKeyBehavior::toggle, "toggle"},
        {HotKeyBehavior::pushToTalk, "pushToTalk"},
    }};
}

std::string_view rawValue(HotKeyBehavior behavior);
std::optional<HotKeyBehavior> hotKeyBehaviorFromRawValue(std::string_view rawValue);

constexpr HotKeyBehavior behavior(HotKeySlot slot) {
    return slot == HotKeySlot::toggle ? HotKeyBehavior::toggle : HotKeyBehavior::pushToTalk;
}

} // namespace velmora
