#pragma once

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"
#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/Utf16Range.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Turns the raw text of one transcript into the text that is inserted:
// whitespace repaired, fillers removed, snippet shortcuts and spoken
// formatting commands ("new line", "neuer Absatz") replaced, and the text
// between them corrected towards the custom vocabulary. Every step is a
// public operation because the controller runs the steps one by one for a
// finished dictation. Stateless; ranges are UTF-16 units of UTF-8 text.
struct DictationVoiceCommands {
    struct Rule {
        // The phrase to find: a snippet's normalised shortcut, or a voice
        // command's trigger as the table spells it.
        std::string trigger;
        std::string lookupKey;
        std::string replacement;
        bool isVoiceCommand = false;
        bool operator==(const Rule&) const = default;
    };

    // A range that one rule took, with the text that takes its place.
    struct ClaimedMatch {
        platform::unicode::Utf16Range range;
        std::string replacement;
        bool operator==(const ClaimedMatch&) const = default;
    };

    // A stretch of the text that belongs to a vocabulary entry; `length` is
    // the character count of that entry's lookup key.
    struct ProtectedVocabularyRange {
        platform::unicode::Utf16Range range;
        std::int64_t length = 0;
        bool operator==(const ProtectedVocabularyRange&) const = default;
    };

    struct Definition {
        std::string_view trigger;
        std::string_view replacement;
    };

    // The spoken formatting commands of every supported language, all
    // active together when voice commands are on.
    static const std::vector<Definition>& defaultDefinitions();

    static std::string clean(std::string_view text, const std::vector<std::string>& vocabulary,
                             const std::optional<std::string>& languageIdentifier,
                             const std::optional<CustomVocabulary::Pronunciations>& pronunciations,
                             const std::map<std::string, std::string>& replacements, bool voiceCommandsEnabled,
                             bool removeFillerWords);

    // Runs of spaces and tabs become one space, no space before , . ; : ! ?
    // or around line breaks, at most one blank line, nothing horizontal at
    // either end.
    static std::string finalizeWhitespace(std::string_view text);

    // Longest lookup key first, snippets before voice commands at equal
    // length, then by key. A snippet takes the place of the voice command
    // with its lookup key.
    static std::vector<Rule> buildRules(const std::map<std::string, std::string>& replacements,
                                        bool voiceCommandsEnabled);

    // The trigger as a sequence of whole words, letter case ignored; a
    // voice command also takes one following punctuation mark.
    static std::optional<platform::unicode::RegularExpression> regularExpression(const Rule& rule);

    static std::vector<platform::unicode::Utf16Range> wordTokenRanges(std::string_view text);

    // Where vocabulary entries stand in the text, literally or as the
    // corrector would spell the phrases among them.
    static std::vector<ProtectedVocabularyRange>
    longerVocabularyRanges(std::string_view text, const std::vector<std::string>& vocabulary,
                           const std::optional<std::string>& languageIdentifier,
                           const std::optional<CustomVocabulary::Pronunciations>& pronunciations);

    // Earlier rules claim first; a snippet inside a longer vocabulary entry
    // is held back. Sorted by location.
    static std::vector<ClaimedMatch>
    findNonOverlappingMatches(std::string_view text, const std::vector<Rule>& rules,
                              const std::vector<ProtectedVocabularyRange>& protectedVocabularyRanges);

    // The segment corrected between its leading and trailing white space,
    // with snippets applied to what the correction produced.
    static std::string correctLiteralSegment(std::string_view segment, const std::vector<std::string>& vocabulary,
                                             const std::optional<std::string>& languageIdentifier,
                                             const std::optional<CustomVocabulary::Pronunciations>& pronunciations,
                                             const std::vector<Rule>& userRules,
                                             const CustomVocabularyCorrector& corrector);
};

} // namespace velmora
