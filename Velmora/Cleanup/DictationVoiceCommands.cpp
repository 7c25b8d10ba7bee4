/*
 * Turns raw dictated text into its final form by tidying white space, optionally removing filler
 * words, replacing spoken commands and user shortcuts, and correcting vocabulary in the text
 * between them. Rules are ordered by priority, and their matches are claimed on the whole text
 * before the gaps go to the corrector one at a time. Vocabulary phrases are located beforehand so
 * that a shortcut does not cut into a longer entry. Match positions are UTF-16 units while the
 * text is UTF-8, so slicing goes through an offset table. A last white space pass joins the pieces
 * cleanly.
 */
#include "Velmora/Cleanup/DictationVoiceCommands.h"

#include "Velmora/Cleanup/FillerWordFilter.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora {

namespace {

namespace unicode = platform::unicode;
using platform::unicode::RegularExpression;
using platform::unicode::Utf16Range;

// The second lookbehind rejects a word that follows a dotted name: a trigger "com" does not fire
// in "example.com", where "e." stands before it.
constexpr std::string_view wordBefore = "(?<![\\p{L}\\p{M}\\p{N}_/@])(?<![\\p{L}\\p{M}\\p{N}]\\.)";
// Rejects a dot only when a letter, mark or digit follows it. At the end of a sentence the trigger
// matches, and the full stop stays in the text because a lookahead consumes nothing.
constexpr std::string_view snippetWordAfter = "(?![\\p{L}\\p{M}\\p{N}_/@])(?!\\.[\\p{L}\\p{M}\\p{N}])";
// A spoken command swallows the punctuation mark the recognizer put after
// it, so "New paragraph." leaves no stray full stop behind.
constexpr std::string_view voiceCommandWordAfter =
    "(?![\\p{L}\\p{M}\\p{N}_/@])(?!\\.[\\p{L}\\p{M}\\p{N}])(?:[ \\t]*[,.;:!?])?";

// Line breaks are deliberately not blanks here, since the white space passes treat the two
// differently.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isClosingPunctuation(char c) {
    return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?';
}

// Converts both CR LF and a lone CR to one line feed, so "a\r\n\rb" becomes "a\n\nb". The later
// passes recognize only the line feed as a break.
std::string withLineFeeds(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\r') {
            result.push_back(text[index]);
            continue;
        }
        result.push_back('\n');
        if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
    }
    return result;
}

// The UTF-8 text with the byte offset of each of its UTF-16 units.
struct CommandSource {
    // A view, so the string behind it has to outlive this object and stay unchanged.
    std::string_view text;
    std::vector<std::size_t> offsets;

    explicit CommandSource(std::string_view text) : text(text), offsets(unicode::utf16ByteOffsets(text)) {}

    // The table holds one more offset than there are units, the last one marking the end of the
    // text. "a😀b" has 4 units in 6 bytes.
    std::int64_t length() const { return static_cast<std::int64_t>(offsets.size()) - 1; }
    // Positions outside the text are clamped to its ends instead of reading past the table.
    std::size_t byte(std::int64_t unit) const {
        return offsets[static_cast<std::size_t>(std::clamp<std::int64_t>(unit, 0, length()))];
    }
    // An end before the start gives an empty view, because the length is never allowed to go below
    // zero.
    std::string_view slice(std::int64_t start, std::int64_t end) const {
        const std::size_t from = byte(start);
        return text.substr(from, std::max(byte(end), from) - from);
    }
};

// Ranges exclude their end, so neighbours do not overlap: for 0 to 4 and 4 to 6 the result is 4 -
// 4 = 0.
std::int64_t intersectionLength(const Utf16Range& a, const Utf16Range& b) {
    return std::max<std::int64_t>(0, std::min(a.end(), b.end()) - std::max(a.location, b.location));
}

std::int64_t graphemeCount(std::string_view text) {
    return static_cast<std::int64_t>(unicode::graphemeClusterCount(text));
}

// The words of a phrase with any run of spaces or tabs between them, letter
// case ignored. Only the words are matched without regard to case: the
// letter, mark and number classes around them hold every case already, and
// closing them over case again made each compilation cost milliseconds.
std::optional<std::string> wordSequencePattern(std::string_view phrase) {
    // "new line" becomes "(?i:new[ \t]+line)". The words are escaped, so a "+" or "." in a
    // shortcut is matched literally, and a line break between the words prevents a match.
    std::string joined;
    for (std::string_view piece : unicode::splitAtWhitespacesAndNewlines(phrase)) {
        if (!joined.empty()) joined += "[ \\t]+";
        joined += RegularExpression::escapedPattern(piece);
    }
    // A phrase without words has to be refused, since an empty pattern would match at every
    // position.
    if (joined.empty()) return std::nullopt;
    return "(?i:" + joined + ")";
}

// Its word limits are looser than those of the commands: an entry next to "_", "/", "@" or a dot
// is still found.
std::optional<RegularExpression> vocabularyExpression(std::string_view entry) {
    const std::optional<std::string> words = wordSequencePattern(entry);
    if (!words) return std::nullopt;
    return RegularExpression::make("(?<![\\p{L}\\p{M}\\p{N}])" + *words + "(?![\\p{L}\\p{M}\\p{N}])");
}

bool isWhiteSpaceCharacter(std::string_view character) {
    const std::u32string scalars = unicode::unicodeScalars(character);
    // The empty test is needed because all_of is true for an empty sequence. A cluster can hold
    // several scalars, as CR LF does.
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), unicode::isWhiteSpace);
}

// Expects matches sorted by position, free of overlaps, and measured on this same text, since the
// cursor only moves forward.
std::string replacingMatches(std::string_view text, const std::vector<DictationVoiceCommands::ClaimedMatch>& matches) {
    const CommandSource source(text);
    std::string result;
    std::int64_t cursor = 0;
    for (const auto& match : matches) {
        result += source.slice(cursor, match.range.location);
        result += match.replacement;
        cursor = match.range.end();
    }
    result += source.slice(cursor, source.length());
    return result;
}

} // namespace

const std::vector<DictationVoiceCommands::Definition>& DictationVoiceCommands::defaultDefinitions() {
    // A line command yields one break and a paragraph command two, which is also the most that
    // finalizeWhitespace keeps in a row.
    static const std::vector<Definition> definitions = {
        {"neue Zeile", "\n"},
        {"zeilenumbruch", "\n"},
        {"n\u00E4chste Zeile", "\n"},
        {"neuer Absatz", "\n\n"},
        {"neuen Absatz", "\n\n"},
        {"n\u00E4chster Absatz", "\n\n"},
        {"absatzumbruch", "\n\n"},
        {"new line", "\n"},
        {"newline", "\n"},
        {"next line", "\n"},
        {"line break", "\n"},
        {"new paragraph", "\n\n"},
        {"next paragraph", "\n\n"},
        {"paragraph break", "\n\n"},
        {"nouvelle ligne", "\n"},
        {"retour \u00E0 la ligne", "\n"},
        {"retour a la ligne", "\n"},
        {"aller \u00E0 la ligne", "\n"},
        {"aller a la ligne", "\n"},
        {"saut de ligne", "\n"},
        {"prochaine ligne", "\n"},
        {"nouveau paragraphe", "\n\n"},
        {"paragraphe suivant", "\n\n"},
        {"saut de paragraphe", "\n\n"},
    };
    return definitions;
}

// The steps depend on their order: text is normalized and filtered first, because the match ranges
// computed later refer to that exact string.
std::string DictationVoiceCommands::clean(std::string_view text, const std::vector<std::string>& vocabulary,
                                          const std::optional<std::string>& languageIdentifier,
                                          const std::optional<CustomVocabulary::Pronunciations>& pronunciations,
                                          const std::map<std::string, std::string>& replacements,
                                          bool voiceCommandsEnabled, bool removeFillerWords) {
    const std::string_view trimmed = unicode::trimmingWhitespacesAndNewlines(text);
    if (trimmed.empty()) return {};
    // Line ends are unified first, as finalizeWhitespace would not treat a carriage return as a
    // break.
    std::string current = finalizeWhitespace(withLineFeeds(trimmed));
    if (current.empty()) return {};

    const std::vector<std::string> entries = CustomVocabulary::normalizedUniqueEntries(vocabulary);

    if (removeFillerWords) {
        current = FillerWordFilter::clean(current, languageIdentifier, entries, pronunciations, replacements);
        if (current.empty()) return {};
    }

    const std::vector<Rule> rules = buildRules(replacements, voiceCommandsEnabled);
    const CustomVocabularyCorrector corrector;
    // With no rules there is nothing to cut out, so the corrector sees the whole text in one call
    // and its result is returned as it is.
    if (rules.empty()) {
        if (entries.empty()) return current;
        return corrector.correct(current, entries, languageIdentifier,
                                 pronunciations.value_or(CustomVocabulary::Pronunciations{}));
    }

    // Computed on the whole text, before it is cut into segments, so that the ranges share their
    // positions with the rule matches.
    const std::vector<ProtectedVocabularyRange> protectedRanges =
        longerVocabularyRanges(current, entries, languageIdentifier, pronunciations);
    const std::vector<ClaimedMatch> matches = findNonOverlappingMatches(current, rules, protectedRanges);
    // Copying keeps the priority order. Voice commands are left out, so a correction cannot
    // produce a new spoken command, only a user's shortcut.
    std::vector<Rule> userRules;
    std::copy_if(rules.begin(), rules.end(), std::back_inserter(userRules),
                 [](const Rule& rule) { return !rule.isVoiceCommand; });

    // Refers to the bytes of current, which therefore must not change until the last segment is
    // copied.
    const CommandSource source(current);
    std::string assembled;
    std::int64_t cursor = 0;
    for (const ClaimedMatch& match : matches) {
        if (cursor < match.range.location) {
            assembled += correctLiteralSegment(source.slice(cursor, match.range.location), entries, languageIdentifier,
                                               pronunciations, userRules, corrector);
        }
        // Inserted as written: replacement text does not pass through the vocabulary corrector.
        assembled += match.replacement;
        cursor = match.range.end();
    }
    if (cursor < source.length()) {
        assembled += correctLiteralSegment(source.slice(cursor, source.length()), entries, languageIdentifier,
                                           pronunciations, userRules, corrector);
    }
    // Cleans the seams. "Hello new line world" is assembled as "Hello ", a break and " world", and
    // the blanks around the break vanish here. Snippet text passes through as well, so three
    // breaks in it become two.
    return finalizeWhitespace(assembled);
}

// Works in passes that build on each other: collapse blanks, attach punctuation, strip blanks
// around breaks, limit breaks, trim the ends.
std::string DictationVoiceCommands::finalizeWhitespace(std::string_view text) {
    if (text.empty()) return {};

    std::string collapsed;
    collapsed.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (!isBlank(text[index])) {
            collapsed.push_back(text[index]);
            continue;
        }
        while (index + 1 < text.size() && isBlank(text[index + 1])) ++index;
        collapsed.push_back(' ');
    }

    std::string attached;
    attached.reserve(collapsed.size());
    for (std::size_t index = 0; index < collapsed.size(); ++index) {
        if (collapsed[index] == ' ') {
            std::size_t next = index;
            while (next < collapsed.size() && collapsed[next] == ' ') ++next;
            // Drops the blank in "Hello ," to give "Hello,". Setting the index to next - 1 lets
            // the loop's own increment land on the punctuation mark.
            if (next < collapsed.size() && isClosingPunctuation(collapsed[next])) {
                index = next - 1;
                continue;
            }
        }
        attached.push_back(collapsed[index]);
    }

    // Blanks touching a run of line breaks go, the run itself stays.
    std::string lines;
    lines.reserve(attached.size());
    std::size_t index = 0;
    while (index < attached.size()) {
        std::size_t blanksEnd = index;
        while (blanksEnd < attached.size() && isBlank(attached[blanksEnd])) ++blanksEnd;
        // Breaks separated by blanks end up side by side: in "a \n \n b" the blanks behind the
        // first break are skipped, the next round starts at the second break, and the result is
        // "a\n\nb".
        if (blanksEnd < attached.size() && attached[blanksEnd] == '\n') {
            std::size_t breaksEnd = blanksEnd;
            while (breaksEnd < attached.size() && attached[breaksEnd] == '\n') ++breaksEnd;
            lines.append(breaksEnd - blanksEnd, '\n');
            while (breaksEnd < attached.size() && isBlank(attached[breaksEnd])) ++breaksEnd;
            index = breaksEnd;
            continue;
        }
        // No break follows, so the blanks are kept together with the character after them.
        lines.append(attached, index, blanksEnd - index);
        if (blanksEnd < attached.size()) lines.push_back(attached[blanksEnd]);
        index = blanksEnd + 1;
    }

    std::string paragraphs;
    paragraphs.reserve(lines.size());
    for (std::size_t position = 0; position < lines.size(); ++position) {
        if (lines[position] != '\n') {
            paragraphs.push_back(lines[position]);
            continue;
        }
        std::size_t end = position;
        while (end < lines.size() && lines[end] == '\n') ++end;
        // Must follow the pass above, because breaks with blanks between them form one countable
        // run only after that pass. Four breaks become two.
        paragraphs.append(std::min<std::size_t>(end - position, 2), '\n');
        position = end - 1;
    }

    // The line feed is missing from this set on purpose of the result: a break produced by a
    // command at the very start or end of the text is kept.
    const std::size_t first = paragraphs.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const std::size_t last = paragraphs.find_last_not_of(" \t\r");
    return paragraphs.substr(first, last - first + 1);
}

// Merges user shortcuts and built-in commands into one list in matching priority. Entries whose
// trigger, key or text comes out empty are dropped.
std::vector<DictationVoiceCommands::Rule>
DictationVoiceCommands::buildRules(const std::map<std::string, std::string>& replacements, bool voiceCommandsEnabled) {
    std::map<std::string, Rule> byKey;
    for (const auto& [shortcut, replacement] : replacements) {
        std::optional<std::string> trigger = TextSnippets::normalizedShortcut(shortcut);
        if (!trigger) continue;
        std::string key = TextSnippets::lookupKey(*trigger);
        std::string text = withLineFeeds(replacement);
        if (key.empty() || text.empty()) continue;
        // Shortcuts that share a lookup key overwrite each other, so the last one in map order
        // stays.
        byKey[key] = Rule{std::move(*trigger), key, std::move(text), false};
    }
    if (voiceCommandsEnabled) {
        for (const Definition& definition : defaultDefinitions()) {
            std::string key = TextSnippets::lookupKey(definition.trigger);
            // User shortcuts are already in the map, so a user can redefine a built-in command by
            // using the same phrase.
            if (key.empty() || byKey.contains(key)) continue;
            byKey.emplace(key, Rule{std::string(definition.trigger), key, std::string(definition.replacement), true});
        }
    }

    // Holds the sort values next to each rule so they are computed once instead of in every
    // comparison.
    struct Keyed {
        Rule rule;
        std::int64_t characters;
        std::string composedKey;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(byKey.size());
    for (auto& [key, rule] : byKey) {
        keyed.push_back(
            {std::move(rule), graphemeCount(key), unicode::normalized(key, unicode::NormalizationForm::nfc)});
    }
    // Longer keys come first because the first rule to claim a stretch of text keeps it: "home
    // address" (12) is tried before "address" (7). On equal length the user's rule precedes a
    // voice command, and the composed key makes the rest of the order definite.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& lhs, const Keyed& rhs) {
        if (lhs.characters != rhs.characters) return lhs.characters > rhs.characters;
        if (lhs.rule.isVoiceCommand != rhs.rule.isVoiceCommand) return !lhs.rule.isVoiceCommand;
        return lhs.composedKey < rhs.composedKey;
    });
    std::vector<Rule> rules;
    rules.reserve(keyed.size());
    for (Keyed& item : keyed) rules.push_back(std::move(item.rule));
    return rules;
}

// The two kinds differ in their ending: a voice command also consumes one following punctuation
// mark, while a snippet leaves it in place.
std::optional<RegularExpression> DictationVoiceCommands::regularExpression(const Rule& rule) {
    const std::optional<std::string> words = wordSequencePattern(rule.trigger);
    if (!words) return std::nullopt;
    const std::string pattern =
        std::string(wordBefore) + *words + std::string(rule.isVoiceCommand ? voiceCommandWordAfter : snippetWordAfter);
    return RegularExpression::make(pattern);
}

// Apostrophes and hyphens separate tokens, so "don't" counts as two. The expression is compiled
// once and reused.
std::vector<Utf16Range> DictationVoiceCommands::wordTokenRanges(std::string_view text) {
    static const std::optional<RegularExpression> expression = RegularExpression::make("[\\p{L}\\p{M}\\p{N}]+");
    if (!expression) return {};
    return expression->matches(text);
}

// Collects where vocabulary entries stand in the text, first by literal match and then by
// comparing the text with a corrected copy.
std::vector<DictationVoiceCommands::ProtectedVocabularyRange>
DictationVoiceCommands::longerVocabularyRanges(std::string_view text, const std::vector<std::string>& vocabulary,
                                               const std::optional<std::string>& languageIdentifier,
                                               const std::optional<CustomVocabulary::Pronunciations>& pronunciations) {
    std::vector<ProtectedVocabularyRange> result;
    if (vocabulary.empty()) return result;

    for (const std::string& entry : vocabulary) {
        // Measured on the lookup key, as it is for rules, so that the two lengths can be compared
        // later.
        const std::int64_t length = graphemeCount(TextSnippets::lookupKey(entry));
        if (length < 1) continue;
        const std::optional<RegularExpression> expression = vocabularyExpression(entry);
        if (!expression) continue;
        for (const Utf16Range& match : expression->matches(text)) {
            if (match.length > 0) result.push_back({match, length});
        }
    }

    // A phrase heard in other words ("cube control" for "Kube Control")
    // belongs to the vocabulary as much as one heard right: find where the
    // corrector would put it and map that back through the word tokens.
    std::vector<std::string> phrases;
    std::copy_if(vocabulary.begin(), vocabulary.end(), std::back_inserter(phrases),
                 [](const std::string& entry) { return entry.find(' ') != std::string::npos; });
    if (phrases.empty()) return result;
    // The corrector receives only entries containing a space, so corrections of single-word
    // entries do not disturb the comparison.
    const std::string output = CustomVocabularyCorrector().correct(
        text, phrases, languageIdentifier, pronunciations.value_or(CustomVocabulary::Pronunciations{}));
    if (output == text) return result;
    const std::vector<Utf16Range> inputTokens = wordTokenRanges(text);
    const std::vector<Utf16Range> outputTokens = wordTokenRanges(output);
    // Tokens are paired by index, which works only if their number is unchanged. "cube control"
    // and "Kube Control" have two each; a correction that merges words ends the mapping here.
    if (inputTokens.size() != outputTokens.size()) return result;

    for (const std::string& phrase : phrases) {
        const std::int64_t length = graphemeCount(TextSnippets::lookupKey(phrase));
        if (length < 1) continue;
        const std::optional<RegularExpression> expression = vocabularyExpression(phrase);
        if (!expression) continue;
        for (const Utf16Range& match : expression->matches(output)) {
            // The phrase must begin and end exactly on token limits, otherwise it has no
            // counterpart in the input.
            const auto start = std::find_if(outputTokens.begin(), outputTokens.end(),
                                            [&](const Utf16Range& token) { return token.location == match.location; });
            if (start == outputTokens.end()) continue;
            const auto end = std::find_if(outputTokens.rbegin(), outputTokens.rend(),
                                          [&](const Utf16Range& token) { return token.end() == match.end(); });
            if (end == outputTokens.rend()) continue;
            const auto startIndex = static_cast<std::size_t>(start - outputTokens.begin());
            // Turns a reverse iterator into a forward index: for token 1 of 5, rend - end is 2,
            // and subtracting 1 gives 1.
            const auto endIndex = static_cast<std::size_t>(outputTokens.rend() - end) - 1;
            if (endIndex < startIndex) continue;
            const std::int64_t location = inputTokens[startIndex].location;
            // Spans from the first to the last input token, with whatever separates them. A phrase
            // also found literally is listed twice, which does not matter to a search for one
            // covering range.
            result.push_back({{location, inputTokens[endIndex].end() - location}, length});
        }
    }
    return result;
}

// Claims matches greedily in rule order, so the caller's sorting decides who wins an overlap.
std::vector<DictationVoiceCommands::ClaimedMatch> DictationVoiceCommands::findNonOverlappingMatches(
    std::string_view text, const std::vector<Rule>& rules,
    const std::vector<ProtectedVocabularyRange>& protectedVocabularyRanges) {
    std::vector<ClaimedMatch> claimed;
    for (const Rule& rule : rules) {
        const std::optional<RegularExpression> expression = regularExpression(rule);
        if (!expression) continue;
        const std::int64_t keyLength = graphemeCount(rule.lookupKey);
        for (const Utf16Range& match : expression->matches(text)) {
            if (match.length <= 0) continue;
            const bool overlaps = std::any_of(claimed.begin(), claimed.end(), [&](const ClaimedMatch& other) {
                return intersectionLength(match, other.range) > 0;
            });
            if (overlaps) continue;
            // A shortcut inside a longer vocabulary entry is part of the
            // entry; one at least as long as the entry is what the user said.
            const bool heldBack =
                !rule.isVoiceCommand && std::any_of(protectedVocabularyRanges.begin(), protectedVocabularyRanges.end(),
                                                    [&](const ProtectedVocabularyRange& range) {
                                                        return range.length > keyLength &&
                                                               intersectionLength(range.range, match) == match.length;
                                                    });
            if (heldBack) continue;
            claimed.push_back({match, rule.replacement});
        }
    }
    // Claims arrive in rule order, but the callers copy the text from left to right and need them
    // by position.
    std::stable_sort(claimed.begin(), claimed.end(), [](const ClaimedMatch& lhs, const ClaimedMatch& rhs) {
        return lhs.range.location < rhs.range.location;
    });
    return claimed;
}

// Corrects the text between two matches while leaving its outer white space untouched, so the
// words keep their distance from the inserted replacements.
std::string
DictationVoiceCommands::correctLiteralSegment(std::string_view segment, const std::vector<std::string>& vocabulary,
                                              const std::optional<std::string>& languageIdentifier,
                                              const std::optional<CustomVocabulary::Pronunciations>& pronunciations,
                                              const std::vector<Rule>& userRules,
                                              const CustomVocabularyCorrector& corrector) {
    if (vocabulary.empty()) return std::string(segment);

    const std::vector<std::string> characters = unicode::graphemeClusters(segment);
    std::size_t leading = 0;
    while (leading < characters.size() && isWhiteSpaceCharacter(characters[leading])) ++leading;
    std::size_t trailing = 0;
    // Subtracting the leading count keeps the two scans from overlapping. In an all-blank segment
    // the trailing scan does not start, and the next test returns the segment unchanged.
    while (trailing < characters.size() - leading &&
           isWhiteSpaceCharacter(characters[characters.size() - 1 - trailing]))
        ++trailing;
    if (leading + trailing >= characters.size()) return std::string(segment);

    // The scans counted grapheme clusters, which can be several bytes long, so the counts are
    // converted to bytes before slicing.
    std::size_t leadingBytes = 0;
    for (std::size_t index = 0; index < leading; ++index) leadingBytes += characters[index].size();
    std::size_t trailingBytes = 0;
    for (std::size_t index = 0; index < trailing; ++index)
        trailingBytes += characters[characters.size() - 1 - index].size();
    const std::string_view core = segment.substr(leadingBytes, segment.size() - leadingBytes - trailingBytes);

    std::string corrected = corrector.correct(core, vocabulary, languageIdentifier,
                                              pronunciations.value_or(CustomVocabulary::Pronunciations{}));
    // The correction can spell out a shortcut that the recognizer misheard;
    // the snippet applies to it as if it had been heard right.
    if (corrected != core && !userRules.empty()) {
        // Protected ranges are computed anew because the old ones refer to positions in the
        // uncorrected text. An unchanged core skips this step, as the first pass already searched
        // it for shortcuts.
        const std::vector<ClaimedMatch> matches = findNonOverlappingMatches(
            corrected, userRules, longerVocabularyRanges(corrected, vocabulary, languageIdentifier, pronunciations));
        if (!matches.empty()) corrected = replacingMatches(corrected, matches);
    }

    std::string result(segment.substr(0, leadingBytes));
    result += corrected;
    result += segment.substr(segment.size() - trailingBytes);
    return result;
}

} // namespace velmora
