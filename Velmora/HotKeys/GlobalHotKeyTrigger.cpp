/*
 * Gives each trigger its stored string, the key data that events are matched against, and its
 * texts for the user. The key data and the texts come from two separate switches, keys() and
 * triggerText(), so a new trigger needs a case in both. title() and displayName() build on the
 * same text parts and differ only for single modifiers, where title() adds the word for "alone".
 */
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"

#include "Velmora/Localization/L10n.h"
#include "platform/foundation/JsonCoding.h"

#include <vector>

namespace velmora {

namespace {

using K = GlobalHotKeyTriggerKeys;

// The keys the X11 driver grabs for the stored key data: Control, the Alt
// key for Option, the Super key for Command, Shift.
enum class TriggerModifierKey { control, alt, super, shift };

// The language-independent parts of a trigger's name. Single modifiers must have exactly one key,
// because the texts read keys.front() and ignore the rest.
struct TriggerText {
    // Chords: the modifiers held with Space, in the order they are named.
    // Single modifiers: the one key.
    std::vector<TriggerModifierKey> keys;
    // The value none marks a chord; title() and displayName() branch on it instead of counting
    // keys.
    enum class Side { none, left, right } side;
};

// Space is left out of the key list, as title() appends it to every chord. The order in each list
// is the order shown: commandOptionSpace reads Super, then Alt.
TriggerText triggerText(GlobalHotKeyTrigger trigger) {
    using T = GlobalHotKeyTrigger;
    using M = TriggerModifierKey;
    using S = TriggerText::Side;
    switch (trigger) {
    case T::optionSpace:
        return {{M::alt}, S::none};
    case T::controlSpace:
        return {{M::control}, S::none};
    case T::controlOptionSpace:
        return {{M::control, M::alt}, S::none};
    case T::commandOptionSpace:
        return {{M::super, M::alt}, S::none};
    case T::leftCommand:
        return {{M::super}, S::left};
    case T::rightCommand:
        return {{M::super}, S::right};
    case T::leftOption:
        return {{M::alt}, S::left};
    case T::rightOption:
        return {{M::alt}, S::right};
    case T::leftControl:
        return {{M::control}, S::left};
    case T::rightControl:
        return {{M::control}, S::right};
    case T::leftShift:
        return {{M::shift}, S::left};
    case T::rightShift:
        return {{M::shift}, S::right};
    }
    // The empty value has side none, so it takes the chord path and never reaches keys.front() on
    // an empty list.
    return {};
}

std::string triggerKeyName(TriggerModifierKey key, InterfaceLanguage language) {
    switch (key) {
    case TriggerModifierKey::control:
        return L10n::string("hotkey.key.ctrl", language);
    case TriggerModifierKey::alt:
        return L10n::string("hotkey.key.alt", language);
    case TriggerModifierKey::super:
        return L10n::string("hotkey.key.super", language);
    case TriggerModifierKey::shift:
        return L10n::string("hotkey.key.shift", language);
    }
    return {};
}

// Everything but left reads as right, so callers must rule out none first.
std::string triggerSideName(TriggerText::Side side, InterfaceLanguage language) {
    return L10n::string(side == TriggerText::Side::left ? "hotkey.left" : "hotkey.right", language);
}

} // namespace

std::string_view rawValue(GlobalHotKeyTrigger trigger) {
    // The string comes from the enum's JSON mapping, which the reverse lookup below uses too, so
    // the two stay in step.
    return platform::foundation::jsonRawValue(trigger);
}

std::optional<GlobalHotKeyTrigger> globalHotKeyTriggerFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<GlobalHotKeyTrigger>(rawValue);
}

GlobalHotKeyTriggerKeys keys(GlobalHotKeyTrigger trigger) {
    using T = GlobalHotKeyTrigger;
    // A chord is described by Space and a modifier mask; both event flags stay 0, as they serve
    // only single modifiers.
    auto chord = [](uint32_t mask) { return K{true, K::spaceKeyCode, mask, 0, 0}; };
    // The device bit tells the two sides apart, while the family flag is shared: leftShift has 0x2
    // and rightShift 0x4, both with shiftFamilyFlag. The chord mask stays 0.
    auto single = [](uint32_t keyCode, uint64_t device, uint64_t family) {
        return K{false, keyCode, 0, device, family};
    };
    switch (trigger) {
    case T::optionSpace:
        return chord(K::optionModifierMask);
    case T::controlSpace:
        return chord(K::controlModifierMask);
    case T::controlOptionSpace:
        return chord(K::controlModifierMask | K::optionModifierMask);
    case T::commandOptionSpace:
        return chord(K::commandModifierMask | K::optionModifierMask);
    case T::leftCommand:
        // Key codes follow no left-to-right rule: the left key has the higher code here (55 and
        // 54) but the lower one for Option (58 and 61), so neither can be computed from the other.
        return single(55, 0x8, K::commandFamilyFlag);
    case T::rightCommand:
        return single(54, 0x10, K::commandFamilyFlag);
    case T::leftOption:
        return single(58, 0x20, K::optionFamilyFlag);
    case T::rightOption:
        return single(61, 0x40, K::optionFamilyFlag);
    case T::leftControl:
        return single(59, 0x1, K::controlFamilyFlag);
    case T::rightControl:
        return single(62, 0x2000, K::controlFamilyFlag);
    case T::leftShift:
        return single(56, 0x2, K::shiftFamilyFlag);
    case T::rightShift:
        return single(60, 0x4, K::shiftFamilyFlag);
    }
    return {};
}

std::string title(GlobalHotKeyTrigger trigger, InterfaceLanguage language) {
    const TriggerText parts = triggerText(trigger);
    if (parts.side == TriggerText::Side::none) {
        // The desktop's way of writing a chord: "Ctrl+Alt+Space".
        std::string chord;
        // Each key brings its own plus sign, and Space closes the chord: controlOptionSpace
        // becomes "Ctrl+", then "Ctrl+Alt+", then the full name.
        for (TriggerModifierKey key : parts.keys) chord += triggerKeyName(key, language) + "+";
        return chord + L10n::string("hotkey.space", language);
    }
    return triggerSideName(parts.side, language) + " " + triggerKeyName(parts.keys.front(), language) + " " +
           L10n::string("hotkey.alone", language);
}

std::string displayName(GlobalHotKeyTrigger trigger, InterfaceLanguage language) {
    const TriggerText parts = triggerText(trigger);
    // Chords have no "alone" to leave out, so both functions give the same text for them.
    if (parts.side == TriggerText::Side::none) return title(trigger, language);
    // The picker's own words for the key, without "alone": a sentence that
    // names the key reads as the picker reads.
    return triggerSideName(parts.side, language) + " " + triggerKeyName(parts.keys.front(), language);
}

} // namespace velmora
