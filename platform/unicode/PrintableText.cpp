#include "platform/unicode/PrintableText.h"

#include "platform/unicode/UnicodeText.h"

#include <unicode/uchar.h>

#include <vector>

namespace platform::unicode {

namespace {

constexpr char32_t ellipsis = U'\u2026';

// Joiners and tags are part of the character before them (grapheme cluster
// break Extend or ZWJ); direction controls always stand alone.
bool joinsItsCharacter(char32_t scalar) {
    const auto breakKind = u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return breakKind == U_GCB_EXTEND || breakKind == U_GCB_ZWJ;
}

// The text's characters as shown, in order, their scalars in `shown` and
// the end of each character in `ends`; a space stands for each run of white
// space between characters. Stops once more than `limit` code points are
// shown, when `limit` is given.
struct ShownCharacters {
    std::u32string shown;
    std::vector<std::size_t> ends;
    bool complete = true;
};

ShownCharacters shownCharacters(std::string_view text, std::optional<std::size_t> limit) {
    ShownCharacters result;
    bool pendingSpace = false;
    const std::string repaired = repairedUtf8(text);
    forEachGraphemeCluster(repaired, [&](std::string_view character) {
        bool first = true;
        for (const char32_t scalar : unicodeScalars(character)) {
            const bool startsCharacter = first;
            first = false;
            if (isWhiteSpace(scalar)) {
                pendingSpace = true;
                continue;
            }
            if (pendingSpace && !result.shown.empty()) {
                if (!result.ends.empty() && result.ends.back() != result.shown.size())
                    result.ends.push_back(result.shown.size());
                result.shown += U' ';
                result.ends.push_back(result.shown.size());
            }
            pendingSpace = false;
            result.shown += visibleStandIn(scalar, startsCharacter).value_or(scalar);
            if (limit && result.shown.size() > *limit) {
                result.complete = false;
                return false;
            }
        }
        if (result.ends.empty() || result.ends.back() != result.shown.size())
            result.ends.push_back(result.shown.size());
        return true;
    });
    // A character cut by the limit still ends where the text stops.
    if (result.ends.empty() || result.ends.back() != result.shown.size()) result.ends.push_back(result.shown.size());
    return result;
}

} // namespace

std::optional<char32_t> visibleStandIn(char32_t scalar, bool startsCharacter) {
    if (scalar < 0x20) return static_cast<char32_t>(0x2400 + scalar);
    if (scalar == 0x7F) return U'\u2421';
    if (!isControlOrFormat(scalar)) return std::nullopt;
    if (!startsCharacter && joinsItsCharacter(scalar)) return std::nullopt;
    return U'\uFFFD';
}

std::string printableLine(std::string_view text, std::size_t maximumCodePoints, KeptEnd kept) {
    if (maximumCodePoints == 0) return {};
    const ShownCharacters characters =
        shownCharacters(text, kept == KeptEnd::start ? std::optional(maximumCodePoints) : std::nullopt);
    const std::u32string& shown = characters.shown;
    if (characters.complete && shown.size() <= maximumCodePoints) return fromScalars(shown);

    // Room for the text besides the "…"; the cut falls between characters
    // unless the first character kept is longer than the whole line.
    const std::size_t room = maximumCodePoints - 1;
    std::u32string_view line(shown);
    if (kept == KeptEnd::start) {
        std::size_t cut = 0;
        for (const std::size_t end : characters.ends) {
            if (end > room) break;
            cut = end;
        }
        if (cut == 0) cut = room;
        line = line.substr(0, cut);
        while (!line.empty() && line.back() == U' ') line.remove_suffix(1);
        return fromScalars(line) + fromScalars(std::u32string(1, ellipsis));
    }
    std::size_t from = shown.size();
    for (auto end = characters.ends.rbegin(); end != characters.ends.rend(); ++end) {
        // The character after this end starts here.
        if (shown.size() - *end > room) break;
        from = *end;
    }
    if (from == shown.size()) from = shown.size() - room;
    line = line.substr(from);
    while (!line.empty() && line.front() == U' ') line.remove_prefix(1);
    return fromScalars(std::u32string(1, ellipsis)) + fromScalars(line);
}

} // namespace platform::unicode
