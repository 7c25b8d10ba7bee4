#pragma once

#include "Velmora/Cleanup/InsertionSurroundings.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Fits a dictated text to the text around the cursor: a space where the
// text would otherwise run into its neighbours, no final full stop in the
// middle of a sentence, a lower-case article or conjunction where the
// dictation continues a sentence. Text in languages written without spaces
// between words stays as it is. Characters are user-perceived characters.
struct InsertionContextPolicy {
    using CharacterSet = std::set<std::string, std::less<>>;

    // Characters that attach to the text before them: no space in front.
    static const CharacterSet& attachesToPrevious();
    // Characters after which no space is put.
    static const CharacterSet& openingCharacters();
    // Characters that may open or close a quotation.
    static const CharacterSet& quoteCharacters();
    static const CharacterSet& sentenceContinuingPunctuation();
    static const std::set<std::string, std::less<>>& languagesWithoutWordSpaces();
    // Base language code to the lower-case articles, conjunctions, pronouns
    // and prepositions of that language.
    static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& functionWords();

    static std::string adapt(std::string_view text, const std::optional<InsertionSurroundings>& surroundings,
                             const std::optional<std::string>& languageIdentifier,
                             const std::vector<std::string>& vocabulary);

    // The lower-cased first piece before "-" or "_"; "pt" for "pt_BR".
    static std::optional<std::string> baseLanguageCode(const std::optional<std::string>& identifier);
    // Whether the cursor stands after a word, a digit, a comma or a
    // semicolon on the same line.
    static bool continuesSentence(std::string_view before);
    static bool needsLeadingSpace(std::string_view before, std::string_view text);
    // The text with its leading function word in lower case; nothing when
    // there is no such word or the user's vocabulary spells it.
    static std::optional<std::string> lowercasedFunctionWordStart(std::string_view text, std::string_view languageCode,
                                                                  const std::vector<std::string>& vocabulary);

private:
    static bool usesNoWordSpaces(std::string_view character);
};

} // namespace velmora
