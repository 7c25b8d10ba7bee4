/*
 * Finds elements with one regular expression per kind and returns them with byte ranges that a
 * caller can cut out of the text. `parse` runs `enumerateMatches` once for each pattern, and a
 * small builder per kind reads the attributes and may refuse the match. The expressions report
 * UTF-16 ranges while the text is UTF-8, so every range goes through an offset table made from the
 * same string it was matched in. The final sort merges the three lists into one order.
 */
#include "Korvane/TTS/SSML/SSMLTagParser.h"

#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <functional>

namespace korvane::SSMLTagParser {

namespace {

using platform::unicode::RegularExpression;

const RegularExpression::Options caseInsensitive{true, false};

// Compiled once, on first use. Group 1 is the attribute text and group 2 the content, an order the
// builders rely on. The required blank after the name keeps longer tag names out, and since
// content cannot hold "<", an element with another one inside it does not match.
const std::optional<RegularExpression>& phonemePattern() {
    static const auto expression = RegularExpression::make("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", caseInsensitive);
    return expression;
}

const std::optional<RegularExpression>& subPattern() {
    static const auto expression = RegularExpression::make("<sub\\s+([^>]+)>([^<]*)</sub>", caseInsensitive);
    return expression;
}

const std::optional<RegularExpression>& sayAsPattern() {
    static const auto expression = RegularExpression::make("<say-as\\s+([^>]+)>([^<]*)</say-as>", caseInsensitive);
    return expression;
}

// The first value of the attribute in a start tag's attribute text; either
// quote character may open or close it.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name) {
    // The word boundary stops "ph" from matching at the end of a longer name such as "xph". The
    // name goes into the pattern unescaped, so it must hold no character special to regular
    // expressions.
    const auto expression =
        RegularExpression::make("\\b" + std::string(name) + "\\s*=\\s*[\"']([^\"']*)[\"']", caseInsensitive);
    if (!expression) return std::nullopt;
    const auto matches = expression->matchesWithGroups(attributes);
    if (matches.empty() || matches.front().groups.size() < 2 || !matches.front().groups[1]) return std::nullopt;
    // The attribute text is a slice of its own, so it needs its own table; the one for the whole
    // text would give wrong bytes.
    const auto offsets = platform::unicode::utf16ByteOffsets(attributes);
    const auto& range = *matches.front().groups[1];
    const std::size_t begin = offsets[std::size_t(range.location)];
    return std::string(attributes.substr(begin, offsets[std::size_t(range.end())] - begin));
}

using Builder =
    std::function<std::optional<SSMLParsedTag::TagType>(const std::string& attributes, const std::string& content)>;

void enumerateMatches(const std::optional<RegularExpression>& pattern, std::string_view text,
                      const std::vector<std::size_t>& offsets, const Builder& createTagType,
                      std::vector<SSMLParsedTag>& tags) {
    if (!pattern) return;
    // A range is usable only where it starts and ends on a character.
    const auto onCharacter = [&](std::int64_t unit) {
        // A unit with the same byte offset as the unit before it lies inside a character. With
        // offsets 0, 0, 4, unit 1 is refused while 0 and 2 pass.
        return unit == 0 || std::size_t(unit) + 1 >= offsets.size() ||
               offsets[std::size_t(unit)] != offsets[std::size_t(unit) - 1];
    };
    const auto slice = [&](const platform::unicode::Utf16Range& range) {
        const std::size_t begin = offsets[std::size_t(range.location)];
        return std::string(text.substr(begin, offsets[std::size_t(range.end())] - begin));
    };
    for (const auto& match : pattern->matchesWithGroups(text)) {
        if (match.groups.size() < 3 || !match.groups[0] || !match.groups[1] || !match.groups[2]) continue;
        const auto& whole = *match.groups[0];
        if (!onCharacter(whole.location) || !onCharacter(whole.end())) continue;
        // A builder that returns nothing drops the match, so the element is not reported and
        // SSMLProcessor leaves its markup in the text.
        if (auto type = createTagType(slice(*match.groups[1]), slice(*match.groups[2])))
            tags.push_back({std::move(*type), offsets[std::size_t(whole.location)], offsets[std::size_t(whole.end())]});
    }
}

} // namespace

std::vector<SSMLParsedTag> parse(std::string_view text) {
    const std::vector<std::size_t> offsets = platform::unicode::utf16ByteOffsets(text);
    std::vector<SSMLParsedTag> tags;
    enumerateMatches(
        phonemePattern(), text, offsets,
        [](const std::string& attributes, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
            auto ph = attribute(attributes, "ph");
            if (!ph) return std::nullopt;
            // A missing alphabet falls back to "ipa", whereas a missing "ph" has already refused
            // the element.
            return SSMLParsedTag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), std::move(*ph), content};
        },
        tags);
    enumerateMatches(
        subPattern(), text, offsets,
        [](const std::string& attributes, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
            auto alias = attribute(attributes, "alias");
            if (!alias) return std::nullopt;
            return SSMLParsedTag::Sub{std::move(*alias), content};
        },
        tags);
    enumerateMatches(
        sayAsPattern(), text, offsets,
        [](const std::string& attributes, const std::string& content) -> std::optional<SSMLParsedTag::TagType> {
            auto interpretAs = attribute(attributes, "interpret-as");
            if (!interpretAs) return std::nullopt;
            // The format stays empty when absent, so the interpreter can tell a missing format
            // from a written one.
            return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(attributes, "format"), content};
        },
        tags);
    // The tags arrive grouped by kind, not by place. SSMLProcessor needs the highest start first:
    // replacing from the end leaves the byte ranges of elements still to be visited valid.
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.begin > b.begin; });
    return tags;
}

} // namespace korvane::SSMLTagParser
