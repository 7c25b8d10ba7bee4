/*
 * Classifies a word as known, unknown or unavailable by trying two spellings in each language that
 * SpellingLanguagePolicy selects. The shorter overload supplies the shared checker; the other
 * accepts one from the caller.
 */
#include "Velmora/Cleanup/SpellingWordPolicy.h"

#include "Velmora/Cleanup/SpellingLanguagePolicy.h"
#include "platform/foundation/Locale.h"
#include "platform/text/SpellChecker.h"
#include "platform/unicode/UnicodeText.h"

namespace velmora {

SpellingWordStatus SpellingWordPolicy::status(std::string_view word,
                                              const std::optional<std::string>& languageIdentifier) {
    return status(word, languageIdentifier, platform::text::sharedSpellChecker());
}

SpellingWordStatus SpellingWordPolicy::status(std::string_view word,
                                              const std::optional<std::string>& languageIdentifier,
                                              platform::text::SpellChecker& checker) {
    namespace unicode = platform::unicode;
    const std::vector<std::string> languages =
        SpellingLanguagePolicy::resolve(languageIdentifier, checker.availableLanguages());
    // No matching language says nothing about the word, so this is kept apart from unknown.
    if (languages.empty()) return SpellingWordStatus::unavailable;

    // A place name dictated in lower case is still a known word.
    static const platform::foundation::Locale neutral("en_US_POSIX");
    // Composed form makes "ä" and "a" with a combining mark the same spelling, also for the
    // comparison below that avoids checking a word twice.
    std::vector<std::string> spellings{unicode::normalized(word, unicode::NormalizationForm::nfc)};
    std::string capitalized = unicode::normalized(neutral.capitalized(word), unicode::NormalizationForm::nfc);
    if (capitalized != spellings.front()) spellings.push_back(std::move(capitalized));

    for (const std::string& language : languages) {
        for (const std::string& spelling : spellings) {
            // One accepted spelling in one language is enough: "berlin" may fail and "Berlin"
            // still makes the word known.
            if (!checker.containsMisspelling(spelling, language)) return SpellingWordStatus::known;
        }
    }
    return SpellingWordStatus::unknown;
}

} // namespace velmora
