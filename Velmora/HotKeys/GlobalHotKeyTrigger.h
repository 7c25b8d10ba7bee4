#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// What starts and stops a dictation: a chord of modifiers with Space, or a
// single modifier key pressed alone. The raw value (also the stored
// preference) is the case name.
enum class GlobalHotKeyTrigger {
    optionSpace,
    controlSpace,
    controlOptionSpace,
    commandOptionSpace,
    leftCommand,
    rightCommand,
    leftOption,
    rightOption,
    leftControl,
    rightControl,
    leftShift,
    rightShift,
};

constexpr auto jsonNames(GlobalHotKeyTrigger) {
    using T = GlobalHotKeyTrigger;
    return std::array<std::pair<GlobalHotKeyTrigger, std::string_view>, 12>{{
        {T::optionSpace, "optionSpace"},
        {T::controlSpace, "controlSpace"},
        {T::controlOptionSpace, "controlOptionSpace"},
        {T::commandOptionSpace, "commandOptionSpace"},
        {T::leftCommand, "leftCommand"},
        {T::rightCommand, "rightCommand"},
        {T::leftOption, "leftOption"},
        {T::rightOption, "rightOption"},
        {T::leftControl, "leftControl"},
        {T::rightControl, "rightControl"},
        {T::leftShift, "leftShift"},
        {T::rightShift, "rightShift"},
    }};
}

inline constexpr auto allGlobalHotKeyTriggers = [] {
    std::array<GlobalHotKeyTrigger, jsonNames(GlobalHotKeyTrigger{}).size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = jsonNames(GlobalHotKeyTrigger{})[i].first;
    return cases;
}();

// The key data of a trigger as the shortcut preferences have always stored
// them: the Apple keyboard's virtual key codes, hot-key modifier masks and
// event flag bits. The X11 driver maps them to its own keys (Command is the
// Super key, Option the Alt key), so stored shortcuts keep their meaning.
struct GlobalHotKeyTriggerKeys {
    static constexpr uint32_t spaceKeyCode = 49;
    static constexpr uint32_t commandModifierMask = 0x0100;
    static constexpr uint32_t optionModifierMask = 0x0800;
    static constexpr uint32_t controlModifierMask = 0x1000;
    static constexpr uint64_t commandFamilyFlag = 0x100000;
    static constexpr uint64_t optionFamilyFlag = 0x80000;
    static constexpr uint64_t controlFamilyFlag = 0x40000;
    static constexpr uint64_t shiftFamilyFlag = 0x20000;

    bool isChord = false;
    // Space for chords, the modifier key itself otherwise.
    uint32_t keyCode = 0;
    // Chords: the modifiers held with Space.
    uint32_t modifierMask = 0;
    // Single modifiers: the key's own device bit and its family flag.
    uint64_t deviceFlag = 0;
    uint64_t familyFlag = 0;

    bool operator==(const GlobalHotKeyTriggerKeys&) const = default;
};

std::string_view rawValue(GlobalHotKeyTrigger trigger);
// Exact, case-sensitive match of a raw value.
std::optional<GlobalHotKeyTrigger> globalHotKeyTriggerFromRawValue(std::string_view rawValue);

GlobalHotKeyTriggerKeys keys(GlobalHotKeyTrigger trigger);

// The keys the X11 driver grabs, named as a Linux desktop names them:
// "Strg+Alt+Leertaste", "Links Super allein", … in `language`.
std::string title(GlobalHotKeyTrigger trigger, InterfaceLanguage language);
// The short form: the chord's title, or the key as its title names it
// without "alone" ("Links Super", "Left Alt") for a single modifier.
std::string displayName(GlobalHotKeyTrigger trigger, InterfaceLanguage language);

} // namespace velmora
