#pragma once

#include <string>
#include <string_view>
#include <vector>

// The system spell checker: a list of languages, and for one language
// whether a text holds a misspelled word.
namespace platform::text {

class SpellChecker {
public:
    virtual ~SpellChecker() = default;

    // Identifiers of the form "de" or "de_CH", in a stable order.
    virtual std::vector<std::string> availableLanguages() = 0;

    // Whether `text` (UTF-8) holds a word that `language` does not accept. A
    // language that is not available accepts nothing.
    virtual bool containsMisspelling(std::string_view text, std::string_view language) = 0;
};

// The checker the application shares: Hunspell over the system's
// dictionaries. Safe to use from any thread.
SpellChecker& sharedSpellChecker();

} // namespace platform::text
