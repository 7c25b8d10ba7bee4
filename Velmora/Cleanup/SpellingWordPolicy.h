#pragma once

#include "Velmora/Cleanup/SpellingWordStatus.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {
class SpellChecker;
}

namespace velmora {

// Whether the spell checker knows one word in the transcript's language.
struct SpellingWordPolicy {
    // Asks the application's shared spell checker.
    static SpellingWordStatus status(std::string_view word, const std::optional<std::string>& languageIdentifier);
    // Asks `checker`; its language list is read on every call.
    static SpellingWordStatus status(std::string_view word, const std::optional<std::string>& languageIdentifier,
                                     platform::text::SpellChecker& checker);
};

} // namespace velmora
