/*
 * Builds one text from many by trimming each piece, skipping the blank ones and deciding at every
 * seam whether a space is needed. The decision looks only at the last character of the text so far
 * and the first of the next piece, taken as whole grapheme clusters.
 */
#include "Velmora/Transcription/TranscriptSegmentJoiner.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora::TranscriptSegmentJoiner {

namespace {

// Line breaks are not trimmed, so a piece ending in one keeps it and the next piece follows
// without a space.
std::string_view trimmedPiece(std::string_view text) {
    constexpr std::string_view blanks = " \t\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool isPunctuation(char32_t scalar) {
    using C = platform::unicode::GeneralCategory;
    switch (platform::unicode::generalCategory(scalar)) {
    case C::connectorPunctuation:
    case C::dashPunctuation:
    case C::openPunctuation:
    case C::closePunctuation:
    case C::initialPunctuation:
    case C::finalPunctuation:
    case C::otherPunctuation:
        return true;
    default:
        return false;
    }
}

bool startsWithWhiteSpace(std::string_view text) {
    const auto scalars = platform::unicode::unicodeScalars(platform::unicode::firstGraphemeCluster(text));
    return !scalars.empty() && platform::unicode::isWhiteSpace(scalars.front());
}

bool endsWithWhiteSpace(std::string_view text) {
    const auto scalars = platform::unicode::unicodeScalars(platform::unicode::lastGraphemeCluster(text));
    return !scalars.empty() && platform::unicode::isWhiteSpace(scalars.back());
}

} // namespace

bool isClosingPunctuation(std::string_view character) {
    static constexpr char32_t openingMarks[] = {U'(',      U'[',      U'{',      U'<', U'\u00AB',
                                                U'\u201E', U'\u201C', U'\u2018', U'"'};
    const auto scalars = platform::unicode::unicodeScalars(character);
    // Needed because all_of is true for an empty range, which would make an empty string count as
    // closing punctuation.
    if (scalars.empty()) return false;
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return isPunctuation(scalar) &&
               std::find(std::begin(openingMarks), std::end(openingMarks), scalar) == std::end(openingMarks);
    });
}

std::string join(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts) {
        const auto piece = trimmedPiece(text);
        if (piece.empty()) continue;
        if (joined.empty()) {
            joined = piece;
            continue;
        }
        // "Hallo", "Welt" and "!" become "Hallo Welt!", while a piece starting with "(" still gets
        // its space, since opening marks do not count as closing.
        const bool needsSpace = !endsWithWhiteSpace(joined) && !startsWithWhiteSpace(piece) &&
                                !isClosingPunctuation(platform::unicode::firstGraphemeCluster(piece));
        if (needsSpace) joined += ' ';
        joined += piece;
    }
    return joined;
}

} // namespace velmora::TranscriptSegmentJoiner
