/*
 * Collects up to 64 UTF-16 units before and 2 after the selection by calling the functions passed
 * to the constructor. read wraps readWithoutTimeLimit with the clock. The inner method checks the
 * selection, prefers two small range reads whose lengths must match the character count, and
 * otherwise cuts both pieces out of the whole value. Contradictory positions or counts end in no
 * result.
 */
#include "Velmora/Cleanup/InsertionSurroundingsReader.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <ctime>

namespace velmora {

namespace {

namespace unicode = platform::unicode;
using platform::unicode::Utf16Range;

std::int64_t unitLength(std::string_view text) {
    return static_cast<std::int64_t>(unicode::utf16Length(text));
}

} // namespace

InsertionSurroundingsReader::InsertionSurroundingsReader(SelectedRange selectedRange, CharacterCount characterCount,
                                                         StringForRange stringForRange, Value value, Now now)
    : selectedRange(std::move(selectedRange)), characterCount(std::move(characterCount)),
      stringForRange(std::move(stringForRange)), value(std::move(value)), now(std::move(now)) {}

double InsertionSurroundingsReader::systemUptime() {
    timespec time{};
    // The monotonic clock is unaffected by changes to the wall clock, which would distort the
    // difference that read computes.
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::optional<InsertionSurroundings> InsertionSurroundingsReader::read() const {
    const double start = now();
    std::optional<InsertionSurroundings> surroundings = readWithoutTimeLimit();
    if (!surroundings) return std::nullopt;
    // Measured after the reads have returned: exactly 0.15 s still passes, anything longer
    // discards the whole result.
    if (now() - start > timeLimit) return std::nullopt;
    return surroundings;
}

std::optional<InsertionSurroundings> InsertionSurroundingsReader::readWithoutTimeLimit() const {
    const std::optional<Utf16Range> selection = selectedRange();
    if (!selection || selection->location < 0 || selection->length < 0 || selection->location == notFound) {
        return std::nullopt;
    }
    // A length that would run past the largest position is no selection.
    if (selection->length > notFound - selection->location) return std::nullopt;
    const std::int64_t location = selection->location;
    const std::int64_t end = location + selection->length;
    // Location 100 gives start 36 and 64 units; location 10 gives start 0 and 10 units.
    const std::int64_t start = std::max<std::int64_t>(0, location - InsertionSurroundings::maximumBeforeLength);
    const std::int64_t beforeLength = location - start;

    const std::optional<std::int64_t> count = characterCount();
    if (count) {
        // A selection beyond the reported end is a contradiction, so the whole value is not tried
        // either.
        if (*count < end) return std::nullopt;
        // At the end of the text this is 0, and the empty piece is supplied without a read, just
        // like the piece before location 0.
        const std::int64_t afterLength =
            std::clamp<std::int64_t>(*count - end, 0, InsertionSurroundings::maximumAfterLength);
        const std::optional<std::string> before =
            location == 0 ? std::optional<std::string>(std::string()) : stringForRange({start, beforeLength});
        const std::optional<std::string> after =
            afterLength > 0 ? stringForRange({end, afterLength}) : std::optional<std::string>(std::string());
        if (before && after && unitLength(*before) == beforeLength && unitLength(*after) == afterLength) {
            return InsertionSurroundings{*before, *after};
        }
    }

    // The range reads failed or disagree with the count: cut the pieces out
    // of the whole text instead.
    const std::optional<std::string> text = value();
    if (!text) return std::nullopt;
    // Positions count UTF-16 units, not bytes: "ä" is one unit but two bytes in UTF-8.
    const std::u16string units = unicode::utf16(*text);
    const auto length = static_cast<std::int64_t>(units.size());
    if (length < end) return std::nullopt;
    if (count && *count != length) return std::nullopt;
    const std::int64_t afterLength = std::min<std::int64_t>(InsertionSurroundings::maximumAfterLength, length - end);
    // Both cuts are in range, since start <= location <= end <= length holds after the checks
    // above.
    return InsertionSurroundings{
        unicode::utf8(
            std::u16string_view(units).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(beforeLength))),
        unicode::utf8(
            std::u16string_view(units).substr(static_cast<std::size_t>(end), static_cast<std::size_t>(afterLength))),
    };
}

} // namespace velmora
