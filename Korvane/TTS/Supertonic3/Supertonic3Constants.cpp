/*
 * Holds the two language lists as function-local statics, built once on first use, even with
 * several threads, and returned by reference, so callers share one copy instead of building their
 * own.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"

namespace korvane {

const std::vector<std::string>& Supertonic3Constants::availableLanguages() {
    static const std::vector<std::string> codes = {"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                                   "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                                   "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
    return codes;
}

const std::set<std::string>& Supertonic3Constants::cjkLanguages() {
    static const std::set<std::string> codes = {"ko", "ja"};
    return codes;
}

} // namespace korvane
