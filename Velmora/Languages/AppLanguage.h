#pragma once

#include "platform/foundation/Locale.h"

#include <string>
#include <string_view>

namespace velmora {

// One language the user can dictate in: a platform locale, a language only
// the Parakeet recognizer covers (a bare code such as "mt"), or the
// automatic entry.
struct AppLanguage {
    // "velmora-auto": the application chooses the language.
    static constexpr std::string_view automaticIdentifier = "velmora-auto";

    // A BCP 47 identifier ("en-US"), a bare language code, or the automatic
    // identifier.
    std::string id;
    // Lower case ("en"); "auto" for the automatic entry.
    std::string languageCode;
    // The name in the interface language, capitalised.
    std::string displayName;
    // The name in the language itself, capitalised.
    std::string nativeDisplayName;
    // The platform recognizer transcribes this locale.
    bool supportsSpeechTranscriber = false;
    // The platform's dictation service transcribes this locale.
    bool supportsDictationTranscriber = false;

    static AppLanguage automatic();

    // The record of one locale, named in `displayLocale`.
    static AppLanguage make(const platform::foundation::Locale& locale,
                            const platform::foundation::Locale& displayLocale, bool supportsSpeechTranscriber,
                            bool supportsDictationTranscriber);

    // A stand-in for a remembered choice while the catalog is loading.
    static AppLanguage pending(std::string_view localeIdentifier, const platform::foundation::Locale& displayLocale);

    // The automatic identifier in any letter case becomes the automatic
    // identifier; anything else its BCP 47 form ("en_US" -> "en-US").
    static std::string normalizedIdentifier(std::string_view identifier);

    bool operator==(const AppLanguage&) const = default;
};

} // namespace velmora
