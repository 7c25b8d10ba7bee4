#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"

#include "Velmora/Localization/L10n.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Locale.h"

namespace velmora {

namespace {

using K = GlobalHotKeyTriggerKeys;

struct TriggerText {
    // The modifier symbols, each followed by one space.
    std::string_view symbols;
    enum class Side { none, left, right } side;
};

TriggerText text(GlobalHotKeyTrigger trigger) {
    using T = GlobalHotKeyTrigger;
    using S = TriggerText::Side;
    switch (trigger) {
    case T::optionSpace:
        return {"⌥ ", S::none};
    case T::controlSpace:
        return {"⌃ ", S::none};
    case T::controlOptionSpace:
        return {"⌃⌥ ", S::none};
    case T::commandOptionSpace:
        return {"⌘⌥ ", S::none};
    case T::leftCommand:
        return {"⌘ ", S::left};
    case T::rightCommand:
        return {"⌘ ", S::right};
    case T::leftOption:
        return {"⌥ ", S::left};
    case T::rightOption:
        return {"⌥ ", S::right};
    case T::leftControl:
        return {"⌃ ", S::left};
    case T::rightControl:
        return {"⌃ ", S::right};
    case T::leftShift:
        return {"⇧ ", S::left};
    case T::rightShift:
        return {"⇧ ", S::right};
    }
    return {};
}

} // namespace

std::string_view rawValue(GlobalHotKeyTrigger trigger) {
    return platform::foundation::jsonRawValue(trigger);
}

std::optional<GlobalHotKeyTrigger> globalHotKeyTriggerFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<GlobalHotKeyTrigger>(rawValue);
}

GlobalHotKeyTriggerKeys keys(GlobalHotKeyTrigger trigger) {
    using T = GlobalHotKeyTrigger;
    auto chord = [](uint32_t mask) { return K{true, K::spaceKeyCode, mask, 0, 0}; };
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
    const TriggerText parts = text(trigger);
    if (parts.side == TriggerText::Side::none) {
        return std::string(parts.symbols) + L10n::string("hotkey.space", language);
    }
    const std::string side =
        L10n::string(parts.side == TriggerText::Side::left ? "hotkey.left" : "hotkey.right", language);
    return side + " " + std::string(parts.symbols) + L10n::string("hotkey.alone", language);
}

std::string displayName(GlobalHotKeyTrigger trigger, InterfaceLanguage language) {
    const TriggerText parts = text(trigger);
    if (parts.side == TriggerText::Side::none) return title(trigger, language);
    const std::string side =
        L10n::string(parts.side == TriggerText::Side::left ? "hotkey.left" : "hotkey.right", language);
    return std::string(parts.symbols) + platform::foundation::Locale(resolvedLanguageCode(language)).lowercased(side);
}

} // namespace velmora
