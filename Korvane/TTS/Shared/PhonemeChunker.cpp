/*
 * Cuts a sequence of text units from front to back into pieces of limited length. chunk splits the
 * text into units, chunkRanges decides on the positions, and chunk joins the units of each range
 * again. Each cut falls after the last boundary inside the current window, or at the window's end
 * when there is none. Trimming then may shorten a range or drop it.
 */
#include "Korvane/TTS/Shared/PhonemeChunker.h"

#include "platform/unicode/UnicodeText.h"

#include <stdexcept>

namespace korvane::PhonemeChunker {

namespace {

namespace unicode = platform::unicode;

// Looks at the first scalar alone, so a space carrying a combining mark still counts; an empty
// unit does not.
bool isWhitespace(std::string_view unit) {
    const auto scalars = unicode::unicodeScalars(unit);
    return !scalars.empty() && unicode::isWhiteSpace(scalars.front());
}

// Every scalar a space or a line break, as trimming counts them.
bool isBlank(std::string_view unit) {
    return unicode::trimmingWhitespacesAndNewlines(unit).empty();
}

void appendTrimmed(std::vector<UnitRange>& ranges, const std::vector<std::string>& units, std::size_t start,
                   std::size_t end) {
    while (start < end && isBlank(units[start])) ++start;
    while (end > start && isBlank(units[end - 1])) --end;
    // A stretch of nothing but blanks has shrunk to nothing by now and gives no piece.
    if (start < end) ranges.push_back({start, end});
}

} // namespace

const Boundaries& defaultBoundaryPunctuation() {
    static const Boundaries set = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014", "/"};
    return set;
}

std::vector<UnitRange> chunkRanges(const std::vector<std::string>& units, std::size_t maxLength,
                                   const Boundaries& boundaryPunctuation) {
    // With 0, limit - 1 would fall before start, or wrap round at the front of the units.
    if (maxLength == 0) throw std::invalid_argument("phoneme pieces must hold at least one unit");
    std::vector<UnitRange> ranges;
    const std::size_t count = units.size();
    // Input that fits is not cut at its punctuation; empty input gives no ranges.
    if (count <= maxLength) {
        appendTrimmed(ranges, units, 0, count);
        return ranges;
    }
    std::size_t start = 0;
    while (start < count && isWhitespace(units[start])) ++start;
    // start never passes count, so the unsigned subtraction cannot wrap. With "ab cdef" and a
    // length of 4, the first window ends at 4 and the space at 2 sets the cut at 3. Trimming makes
    // that range 0 to 2, and the remaining four units form the range 3 to 7.
    while (count - start > maxLength) {
        const std::size_t limit = start + maxLength;
        std::size_t end = limit;
        // The unit at the start is never a cut point: cutting there would
        // make an empty piece.
        for (std::size_t position = limit - 1; position > start; --position) {
            if (isWhitespace(units[position]) || boundaryPunctuation.contains(units[position])) {
                // A boundary mark stays at the end of the piece before the cut.
                end = position + 1;
                break;
            }
        }
        appendTrimmed(ranges, units, start, end);
        // end is always past start, so every round moves forward.
        start = end;
        while (start < count && isWhitespace(units[start])) ++start;
    }
    if (start < count) appendTrimmed(ranges, units, start, count);
    return ranges;
}

std::vector<std::string> chunk(std::string_view text, std::size_t maxLength, const Boundaries& boundaryPunctuation,
                               bool countsUnicodeScalars) {
    std::vector<std::string> units;
    if (countsUnicodeScalars) {
        // A letter followed by a combining mark is two units here but one in the other branch, so
        // a cut may fall between them.
        for (char32_t scalar : unicode::unicodeScalars(text)) units.push_back(unicode::fromScalars({&scalar, 1}));
    } else {
        units = unicode::graphemeClusters(text);
    }
    std::vector<std::string> pieces;
    for (const auto& range : chunkRanges(units, maxLength, boundaryPunctuation)) {
        std::string piece;
        for (std::size_t position = range.lowerBound; position < range.upperBound; ++position) piece += units[position];
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace korvane::PhonemeChunker
