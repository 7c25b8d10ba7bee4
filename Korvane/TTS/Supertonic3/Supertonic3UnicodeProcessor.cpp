/*
 * Turns text into fixed-width rows of character ids plus a mask telling characters from padding.
 * encode checks the language, cleans the text, adds the tags, looks each scalar up in the shared
 * table and passes the row lengths on to mask. Cleaning is a chain in which later steps tidy up
 * after earlier ones, so the order counts: replacements leave extra spaces that are folded near
 * the end, and the final full stop is decided on trimmed text. Tagging comes after cleaning, which
 * would otherwise turn the slash of the closing tag into a space.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.h"

#include "Korvane/Shared/StringUtils.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvane {

namespace unicode = platform::unicode;

namespace {

// Emoji, pictographs, dingbats and the other symbol blocks the model never
// learned to read.
constexpr std::array<std::pair<char32_t, char32_t>, 8> removedScalarRanges = {{
    {0x1F680, 0x1F6FF},
    {0x1F700, 0x1F7FF},
    {0x1F800, 0x1F9FF},
    {0x1FA00, 0x1FAFF},
    {0x2600, 0x26FF},
    {0x1F300, 0x1F64F},
    {0x2700, 0x27BF},
    {0x1F1E6, 0x1F1FF},
}};

// No replacement contains a pattern listed after it, so the entries could stand in any order.
// Brackets and slashes leave a space to keep words apart: "and/or" becomes "and or".
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> symbolReplacements = {{
    {"\u2013", "-"},
    {"\u2011", "-"},
    {"\u2014", "-"},
    {"_", " "},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
    {"\u00B4", "'"},
    {"`", "'"},
    {"[", " "},
    {"]", " "},
    {"|", " "},
    {"/", " "},
    {"#", " "},
    {"\u2192", " "},
    {"\u2190", " "},
}};

// Deleted with nothing in their place, so the text around them closes up: "a\b" becomes "ab",
// where a forward slash would have left a space.
constexpr std::array<std::string_view, 5> decorativeSymbols = {"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};

// Matched case-sensitively and with the comma: "e.g. this" stays as it is. "e.g., this" gets two
// spaces after "for example,", which the white-space step folds into one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> expressionReplacements = {{
    {"@", " at "},
    {"e.g.,", "for example, "},
    {"i.e.,", "that is, "},
}};

// Each entry must start with a one-byte space, because cleaned builds the replacement by dropping
// the first byte.
constexpr std::array<std::string_view, 7> spaceBeforePunctuation = {" ,", " .", " !", " ?", " ;", " :", " '"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> doubledMarks = {{
    {"\"\"", "\""},
    {"''", "'"},
    {"``", "`"},
}};

bool isRemovedScalar(char32_t scalar) {
    return std::any_of(removedScalarRanges.begin(), removedScalarRanges.end(),
                       [scalar](const auto& range) { return scalar >= range.first && scalar <= range.second; });
}

// Character classes read "\s" as Unicode's White_Space, line breaks and
// U+0085 included, which ICU's own "\s" leaves out.
const std::optional<unicode::RegularExpression>& whiteSpaceRuns() {
    // Compiled on the first call and kept; initialising a local static is thread-safe, so
    // concurrent callers share one expression. When it is empty, cleaned skips the folding step.
    static const auto expression = unicode::RegularExpression::make("\\p{White_Space}+");
    return expression;
}

const std::optional<unicode::RegularExpression>& endPunctuation() {
    static const auto expression = unicode::RegularExpression::make(
        "[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}\\u2026\\u3002\\u300D\\u300F\\u3011\\u3009\\u300B\\u203A\\u00BB]$");
    return expression;
}

bool isAvailableLanguage(std::string_view code) {
    const auto& codes = Supertonic3Constants::availableLanguages();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

Supertonic3UnicodeProcessor::Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer)
    : indexer_(std::make_shared<const std::vector<std::int64_t>>(std::move(indexer))) {}

std::string Supertonic3UnicodeProcessor::cleaned(std::string_view text) {
    // Decomposing first lets the later steps see plain forms, such as "fi" for the single ligature
    // character. It also lengthens text: an accented "é" becomes a letter and a combining mark,
    // and so takes two places in the id row. Working on scalars makes an emoji one element that
    // the range test can compare.
    std::u32string scalars = unicode::unicodeScalars(unicode::normalized(text, unicode::NormalizationForm::nfkd));
    std::erase_if(scalars, isRemovedScalar);
    // Every pattern below is whole UTF-8 characters, so plain substring
    // replacement never cuts one.
    std::string result = unicode::fromScalars(scalars);
    for (const auto& [from, to] : symbolReplacements) result = replacingEvery(std::move(result), from, to);
    for (const auto symbol : decorativeSymbols) result = replacingEvery(std::move(result), symbol, "");
    for (const auto& [from, to] : expressionReplacements) result = replacingEvery(std::move(result), from, to);
    // One pass each: of several spaces before a mark only the last goes,
    // and the white-space step below folds the rest into one.
    for (const auto pair : spaceBeforePunctuation) result = replacingEvery(std::move(result), pair, pair.substr(1));
    // Repeats until no pair is left, since one pass over four quotes still leaves two. Each pass
    // shortens the text, so the loop ends. Curly quotes are straight by now and fold as well.
    for (const auto& [pair, mark] : doubledMarks)
        while (result.find(pair) != std::string::npos) result = replacingEvery(std::move(result), pair, mark);
    if (const auto& runs = whiteSpaceRuns())
        result = runs->replacingMatches(result, [](const auto&) { return std::optional<std::string>(" "); });
    result = std::string(unicode::trimmingWhitespacesAndNewlines(result));
    // Runs after trimming, so the last character is a visible one: "Hello" becomes "Hello." and
    // "Hello!" stays. Empty text must stay empty, because encode recognises blank input by it.
    if (const auto& end = endPunctuation(); !result.empty() && end && end->matches(result).empty()) result += ".";
    return result;
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    // Checks neither the code nor the text: blank text with "en" gives "<en></en>". encode builds
    // the tags itself because it has to test the cleaned text for emptiness before they hide it.
    const std::string code(lang);
    return "<" + code + ">" + cleaned(text) + "</" + code + ">";
}

Supertonic3UnicodeProcessor::Encoded
Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                    const std::vector<std::string>& languages) const {
    const std::int64_t rowLength = Supertonic3Constants::textTFixed;
    Encoded encoded;
    std::vector<std::int64_t> lengths;
    // The shorter list sets the count, which keeps both lookups in range. Two empty lists give
    // empty ids and an empty mask.
    const std::size_t count = std::min(texts.size(), languages.size());
    for (std::size_t item = 0; item < count; ++item) {
        const std::string& code = languages[item];
        if (!isAvailableLanguage(code)) throw Supertonic3Error::unsupportedLanguage(code);
        const std::string text = cleaned(texts[item]);
        if (text.empty()) throw Supertonic3Error::emptyText();
        const std::u32string scalars = unicode::unicodeScalars("<" + code + ">" + text + "</" + code + ">");
        // The tags count towards the limit: "<en>" and "</en>" take 9 of the 128 places, leaving
        // 119 for the text. Anything longer loses the end of its closing tag first.
        const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(scalars.size()), rowLength);
        std::vector<std::int64_t> row(static_cast<std::size_t>(rowLength), 0);
        const auto& table = *indexer_;
        for (std::int64_t i = 0; i < length; ++i) {
            const auto value = static_cast<std::size_t>(scalars[static_cast<std::size_t>(i)]);
            // Table values go through unchanged, and -1 marks a scalar beyond the table. Places
            // after the text keep the 0 the row was filled with.
            row[static_cast<std::size_t>(i)] = value < table.size() ? table[value] : -1;
        }
        encoded.ids.push_back(std::move(row));
        lengths.push_back(length);
    }
    encoded.mask = mask(lengths, rowLength);
    return encoded;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& from,
                                                                               std::int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> rows;
    rows.reserve(from.size());
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
    for (std::int64_t length : from) {
        std::vector<float> row(width, 0.0f);
        // The upper bound is raised to 0 for a negative maxLen, as clamp needs ordered bounds.
        // With maxLen 128, a length of 200 gives 128 ones and a length of -3 gives none.
        const auto ones = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, maxLen < 0 ? 0 : maxLen));
        std::fill_n(row.begin(), ones, 1.0f);
        // The inner braces add the middle dimension of one.
        rows.push_back({std::move(row)});
    }
    return rows;
}

} // namespace korvane
