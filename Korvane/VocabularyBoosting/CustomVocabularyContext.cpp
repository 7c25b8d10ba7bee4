/*
 * Reads a vocabulary file into a CustomVocabularyContext and can later fill in missing CTC ids.
 * loadVocabularyFile looks at the first non-blank byte and hands over to load for JSON or
 * loadFromSimpleFormat for a plain list. Both run term texts and aliases through
 * sanitizeVocabularyTerm and skip terms it leaves empty, but only load logs the warnings.
 * tokenizingMissingCtcTokens builds a new context and leaves its own object unchanged.
 */
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyConfig.h"

#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/PosixError.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorerText.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

namespace korvane {

using rescoring::joined;

namespace {

namespace unicode = platform::unicode;

// Callers keep `sanitized`; the warnings are wording for a log line and never cause a term to be
// rejected.
struct SanitizedTerm {
    std::string sanitized;
    std::vector<std::string> warnings;
};

// Digits and most punctuation fail this test, so "R2-D2" draws both the number warning and the
// unusual-character warning.
bool isPlainTermCharacter(char32_t scalar) {
    return unicode::isLetterOrMark(scalar) ||
           unicode::generalCategory(scalar) == unicode::GeneralCategory::spaceSeparator || scalar == U'\t' ||
           scalar == U'-' || scalar == U'\'';
}

// The advisory check of a term's characters. It only ever removes white
// space and line breaks that sit among control characters (a pasted tab),
// and only reports everything else.
SanitizedTerm sanitizeVocabularyTerm(std::string_view text) {
    SanitizedTerm result;
    bool hasControl = false;
    for (char32_t scalar : unicode::unicodeScalars(text)) {
        if (unicode::isControlOrFormat(scalar)) {
            hasControl = true;
            break;
        }
    }
    if (hasControl) {
        result.warnings.push_back("contains control characters");
        // Works on whole grapheme clusters so that a letter and its combining marks stay together.
        // The plain space is exempt: "a\tb c" becomes "ab c". Control characters that are not
        // white space are kept.
        for (const std::string& character : unicode::graphemeClusters(text)) {
            const std::u32string scalars = unicode::unicodeScalars(character);
            const bool whitespace = !scalars.empty() && unicode::isWhiteSpace(scalars.front());
            if (!whitespace || character == " ") result.sanitized += character;
        }
    } else {
        result.sanitized = std::string(text);
    }

    // The folded copy serves only this comparison; the term keeps its accents. Canonical
    // equivalence ignores whether an accent is precomposed or combining, so only a real loss
    // counts: "café" folds to "cafe" and is reported.
    const std::string folded = unicode::folded(result.sanitized, {.diacriticInsensitive = true});
    if (!unicode::canonicallyEquivalent(folded, result.sanitized)) {
        result.warnings.push_back("contains diacritics - consider adding ASCII alias");
    }
    const std::u32string scalars = unicode::unicodeScalars(result.sanitized);
    // This loop and the next stop at the first hit, so each warning appears at most once per term.
    for (char32_t scalar : scalars) {
        if (unicode::isDecimalDigit(scalar)) {
            result.warnings.push_back("contains numbers");
            break;
        }
    }
    for (char32_t scalar : scalars) {
        if (!isPlainTermCharacter(scalar)) {
            result.warnings.push_back("contains unusual characters");
            break;
        }
    }
    return result;
}

// Warnings about aliases are discarded. No aliases at all and aliases that all become empty both
// give nullopt, so the result is never an empty list.
std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> kept;
    for (const std::string& alias : aliases) {
        std::string sanitized = sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

// Splits at every line break: LF, VT, FF, CR (CR LF as one), U+0085, U+2028
// and U+2029. Empty lines are left out. `text` is valid UTF-8, so the byte
// patterns of the three multi-byte breaks cannot occur inside another
// character.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t i = 0;
    // Ends the line at `end` and moves both positions past the break. Two breaks in a row make
    // `end` equal `start`, which adds nothing.
    auto emit = [&](std::size_t end, std::size_t breakLength) {
        if (end > start) result.push_back(text.substr(start, end - start));
        i = end + breakLength;
        start = i;
    };
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            emit(i, 2);
        } else if (byte >= '\n' && byte <= '\r') {
            // LF, VT, FF and CR are the adjacent bytes 0x0A to 0x0D, so one range covers them; a
            // CR that gets here has no LF behind it.
            emit(i, 1);
        } else if (text.substr(i, 2) == "\u0085") {
            // substr shortens itself near the end of the text, so these comparisons never read
            // past it.
            emit(i, 2);
        } else if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029") {
            emit(i, 3);
        } else {
            ++i;
        }
    }
    // Text after the last break is a line too; if the text ends in a break, nothing is left to
    // add.
    emit(text.size(), 0);
    return result;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// caller filters them out.
std::vector<std::string_view> splitAtCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

} // namespace

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& file) {
    const AppLogger logger("CustomVocabulary");
    const std::string bytes = readModelFile(file, ModelFileLimits::vocabularyBytes);
    const auto config =
        platform::foundation::decodeJson<CustomVocabularyConfig>(platform::foundation::parseJson(bytes));

    // A fresh context already holds the defaults, so each value_or falls back to the value that is
    // in place.
    CustomVocabularyContext context;
    context.alpha = config.alpha.value_or(context.alpha);
    context.minCtcScore = config.minCtcScore.value_or(context.minCtcScore);
    context.minSimilarity = config.minSimilarity.value_or(context.minSimilarity);
    context.minCombinedConfidence = config.minCombinedConfidence.value_or(context.minCombinedConfidence);
    context.minTermLength = config.minTermLength.value_or(context.minTermLength);

    for (const CustomVocabularyTerm& term : config.terms) {
        SanitizedTerm checked = sanitizeVocabularyTerm(term.text());
        if (!checked.warnings.empty()) {
            logger.warning("Term '" + term.text() + "': " + joined(checked.warnings, ", "));
        }
        // A term that is just a tab is logged twice, for its control character and for being
        // skipped; an empty text gets only this message.
        if (checked.sanitized.empty()) {
            logger.warning("Term '" + term.text() + "' is empty after sanitization, skipping");
            continue;
        }
        std::optional<std::vector<std::string>> aliases;
        if (term.aliases()) aliases = sanitizedAliases(*term.aliases());
        context.terms.emplace_back(std::move(checked.sanitized), term.weight(), std::move(aliases), term.tokenIds(),
                                   term.ctcTokenIds(), term.minSimilarity());
    }
    return context;
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& file) {
    std::string_view text;
    // The text and each line cut from it are views into this string, so it has to outlive the
    // loop.
    const std::string bytes = readModelFile(file, ModelFileLimits::vocabularyBytes);
    // Must precede the call to lines, whose byte patterns rely on valid UTF-8.
    if (!platform::foundation::isValidUtf8(bytes)) throw platform::foundation::PosixError(EILSEQ);
    text = bytes;
    // Editors that save "UTF-8 with signature" put a byte-order mark in
    // front; it would otherwise become an invisible part of the first term.
    if (text.starts_with("\uFEFF")) text.remove_prefix(3);

    CustomVocabularyContext context;
    for (std::string_view rawLine : lines(text)) {
        const std::string_view line = unicode::trimmingWhitespacesAndNewlines(rawLine);
        // Only a "#" at the start of the trimmed line makes a comment, so "C#" remains a term.
        if (line.empty() || line.front() == '#') continue;

        std::string_view termText = line;
        std::vector<std::string> aliases;
        // The first colon separates; later ones belong to the aliases. "kitchen: kitchin, ,
        // kichen" gives the term "kitchen" with the aliases "kitchin" and "kichen".
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            termText = unicode::trimmingWhitespaces(line.substr(0, colon));
            for (std::string_view alias : splitAtCommas(line.substr(colon + 1))) {
                alias = unicode::trimmingWhitespaces(alias);
                if (!alias.empty()) aliases.emplace_back(alias);
            }
        }

        std::string sanitized = sanitizeVocabularyTerm(termText).sanitized;
        // Also catches a line such as ": kitchin", which has aliases but no term.
        if (sanitized.empty()) continue;
        // This format has no syntax for a weight, so each term gets 10. The thresholds stay at the
        // context's defaults.
        context.terms.emplace_back(std::move(sanitized), 10.0f, sanitizedAliases(aliases));
    }
    return context;
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& file) {
    // Read here only to find the format; the chosen loader reads the file again. A file of blanks
    // alone goes to the plain loader and yields no terms.
    const std::string bytes = readModelFile(file, ModelFileLimits::vocabularyBytes);
    const auto first = bytes.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && bytes[first] == '{') return load(file);
    return loadFromSimpleFormat(file);
}

CustomVocabularyContext::TokenizingResult
CustomVocabularyContext::tokenizingMissingCtcTokens(const TokenEncoder& encode) const {
    // Copying the whole context carries the thresholds over; the terms are then rebuilt in their
    // original order.
    TokenizingResult result{*this, 0, {}};
    result.context.terms.clear();
    for (const CustomVocabularyTerm& term : terms) {
        // A present but empty id list counts as missing and is encoded like an absent one.
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) {
            result.context.terms.push_back(term);
            continue;
        }
        std::vector<std::int64_t> ids = encode(term.text());
        if (ids.empty()) {
            result.dropped.push_back(term.text());
            continue;
        }
        result.context.terms.emplace_back(term.text(), term.weight(), term.aliases(), term.tokenIds(), std::move(ids),
                                          term.minSimilarity());
        // Counts only terms encoded here, not those that already had ids.
        ++result.tokenized;
    }
    return result;
}

} // namespace korvane
