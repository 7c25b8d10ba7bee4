#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"
#include "platform/foundation/UserDefaults.h"

#include <optional>
#include <string_view>

namespace velmora {

// Mirrors the chosen interface language into the application's language
// preference ("AppleLanguages"), which is read once at start, so a change
// asks for a relaunch.
struct ApplicationLanguagePreferencePolicy {
    // Stores ["<code>"] for a chosen language and removes the stored list
    // for `system`. True when the stored preference changed; false when it
    // already matched, or when `system` finds nothing to remove. Without a
    // domain name the stored value cannot be compared, so it is written.
    static bool apply(InterfaceLanguage language, platform::foundation::UserDefaults& defaults,
                      std::optional<std::string_view> domainName);
};

} // namespace velmora
