#pragma once

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/Utf16Range.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// Removes hesitation sounds ("äh", "um", "euh") from German, English and
// French transcripts and repairs the commas, spaces and capitalisation
// around each removal. A filler inside a vocabulary entry, a spoken form or
// a snippet shortcut in the text stays. Ranges are UTF-16 units of UTF-8
// text.
struct FillerWordFilter {
    static constexpr std::string_view isEnabledKey = "fillerWordsRemovalEnabled";

    // The stretch of text that one group of fillers occupies.
    struct FillerSpan {
        platform::unicode::Utf16Range range;
        // Whether the group's first filler begins with a capital letter.
        bool startsUppercase = false;
    };

    // Language code to filler words, in stored order.
    static const std::map<std::string, std::vector<std::string>, std::less<>>& wordsByLanguage();

    static std::string clean(std::string_view text, const std::optional<std::string>& languageIdentifier,
                             const std::vector<std::string>& vocabulary,
                             const std::optional<CustomVocabulary::Pronunciations>& pronunciations,
                             const std::map<std::string, std::string>& replacements);
    // The switch, on unless a flag says otherwise.
    static bool loadIsEnabled(const platform::foundation::UserDefaults& defaults);
    // The lower-cased first piece of the identifier; nothing for none, a
    // blank one or "auto".
    static std::optional<std::string> languageCode(const std::optional<std::string>& identifier);
    // Any of the words as a whole word, longest first, letter case ignored.
    static std::optional<platform::unicode::RegularExpression> fillerWordRegex(const std::vector<std::string>& words);
    static std::vector<platform::unicode::RegularExpression>
    protectedPhraseExpressions(const std::vector<std::string>& vocabulary,
                               const std::optional<CustomVocabulary::Pronunciations>& pronunciations,
                               const std::map<std::string, std::string>& replacements);
    static std::vector<platform::unicode::Utf16Range>
    protectedRanges(std::string_view text, const std::vector<platform::unicode::RegularExpression>& expressions);
    // The first filler and the ones after it that only blanks and commas
    // separate from it.
    static FillerSpan groupedFirstSpan(std::string_view text, const std::vector<platform::unicode::Utf16Range>& matches,
                                       const platform::unicode::Utf16Range& first);
    static bool isAtSentenceStart(std::string_view prefix);
    static std::string capitalizingLeadingWordIfPlainLowercase(std::string_view text, std::string_view languageCode);
    static std::string removeSpan(const FillerSpan& span, std::string_view text, std::string_view languageCode);
    static std::string normalizeWhitespace(std::string_view text);
};

} // namespace velmora
