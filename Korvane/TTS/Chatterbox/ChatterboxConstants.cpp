/*
 * Holds the two language sets as function-local statics, built on first use and then shared by
 * reference; their sorted iteration order shows in the message that ChatterboxError builds.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"

namespace korvane {

const std::set<std::string>& ChatterboxConstants::supportedLanguages() {
    static const std::set<std::string> languages = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                                    "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    return languages;
}

const std::set<std::string>& ChatterboxConstants::unsupportedLanguages() {
    static const std::set<std::string> languages = {"zh", "ja", "he", "ko", "ru"};
    return languages;
}

} // namespace korvane
