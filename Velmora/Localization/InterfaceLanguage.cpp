/*
 * Converts interface languages to and from their codes and names them for display. Both directions
 * of the conversion rest on the `jsonNames` table in the header. `system` has no locale of its
 * own, so it is resolved to a real code before a locale is built from it.
 */
#include "Velmora/Localization/InterfaceLanguage.h"

#include "Velmora/Localization/L10n.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Locale.h"

namespace velmora {

using platform::foundation::Locale;

std::string_view rawValue(InterfaceLanguage language) {
    return platform::foundation::jsonRawValue(language);
}

std::optional<InterfaceLanguage> interfaceLanguageFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<InterfaceLanguage>(rawValue);
}

std::string resolvedLanguageCode(InterfaceLanguage language) {
    if (language != InterfaceLanguage::system) return std::string(rawValue(language));
    for (const std::string& preferred : Locale::preferredLanguages()) {
        std::string code = Locale(preferred).languageCode();
        // "system" is itself a raw value, so it is ruled out here. Preferred codes "ja", "de",
        // "en" give "de", the first that matches.
        if (auto match = interfaceLanguageFromRawValue(code); match && *match != InterfaceLanguage::system) {
            return code;
        }
    }
    return "en";
}

std::string displayName(InterfaceLanguage language, InterfaceLanguage in) {
    if (language == InterfaceLanguage::system) return L10n::string("interface.language.system", in);
    const Locale locale(resolvedLanguageCode(in));
    const std::string code(rawValue(language));
    std::optional<std::string> name = locale.localizedStringForLanguageCode(code);
    // Without any localized name the code itself is shown in ASCII capitals, "mt" as "MT".
    if (!name) name = locale.localizedStringForIdentifier(code);
    if (!name) {
        std::string upper = code;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        name = upper;
    }
    return locale.capitalized(*name);
}

} // namespace velmora
