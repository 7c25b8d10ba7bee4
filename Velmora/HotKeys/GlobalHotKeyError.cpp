/*
 * Pairs each failure kind with a localization key, from which both the generic German text and the
 * text in a requested language are looked up.
 */
#include "Velmora/HotKeys/GlobalHotKeyError.h"

#include "Velmora/Localization/L10n.h"

namespace velmora {

// The base class is built before kind_ is set, so the key lookup is static and takes the kind as a
// parameter.
GlobalHotKeyError::GlobalHotKeyError(Kind kind, int32_t status)
    : velmora::Error(L10n::string(localizationKey(kind), InterfaceLanguage::german)), kind_(kind), status_(status) {}

std::string_view GlobalHotKeyError::localizationKey(Kind kind) {
    switch (kind) {
    case Kind::eventHandlerInstallation:
        return "hotkey.error.handler";
    case Kind::registration:
        return "hotkey.error.registration";
    case Kind::modifierMonitoringPermissionRequired:
        return "hotkey.error.permission";
    case Kind::eventTapUnavailable:
        return "hotkey.error.listener";
    case Kind::noUsableShortcut:
        return "hotkey.error.none";
    case Kind::duplicateTrigger:
        return "hotkey.error.duplicate";
    case Kind::modifierShortcutUnsupported:
        return "hotkey.error.modifier_wayland";
    case Kind::desktopShortcutsUnavailable:
        return "hotkey.error.no_desktop_shortcuts";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "hotkey.error.handler";
}

std::string GlobalHotKeyError::localizedDescription(InterfaceLanguage language) const {
    return L10n::string(localizationKey(kind_), language);
}

} // namespace velmora
