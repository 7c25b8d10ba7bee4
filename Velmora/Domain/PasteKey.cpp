/*
 * Builds the displayed name of a paste shortcut from localized key names joined by plus signs,
 * with the letter V left untranslated. The final return also covers values outside the
 * enumeration.
 */
#include "Velmora/Domain/PasteKey.h"

#include "Velmora/Localization/L10n.h"

namespace velmora {

std::string pasteKeyName(PasteKey key, InterfaceLanguage language) {
    const std::string control = L10n::string("hotkey.key.ctrl", language);
    const std::string shift = L10n::string("hotkey.key.shift", language);
    switch (key) {
    case PasteKey::controlShiftV:
        return control + "+" + shift + "+V";
    case PasteKey::shiftInsert:
        return shift + "+" + L10n::string("hotkey.key.insert", language);
    case PasteKey::controlV:
        break;
    }
    return control + "+V";
}

} // namespace velmora
