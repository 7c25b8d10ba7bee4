/*
 * Looks the trimmed text up in a fixed table and, if it is not there, tries to join it as dotted
 * capital initials. Both routes judge the whole text, so an abbreviation inside a longer phrase is
 * not found.
 */
#include "tn/en/Whitelist.h"

#include "lib/TextUtilities.h"

#include <unordered_map>

namespace textnorm::tn::en::whitelist {

namespace {

// Keys are compared exactly: "dr." is no title and "MR." is not "Mr.".
const std::unordered_map<std::string_view, std::string_view>& entries() {
    // Built once, on the first call, and then shared. Keys and values are views of string
    // literals, which last as long as the program; text built at run time could not be stored this
    // way.
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"Dr.", "doctor"},
        {"Dr", "doctor"},
        {"Mrs.", "misses"},
        {"Mrs", "misses"},
        {"Mr.", "mister"},
        {"Mr", "mister"},
        {"Ms.", "miss"},
        {"Ms", "miss"},
        {"St.", "saint"},
        {"St", "saint"},
        {"Prof.", "professor"},
        {"Jr.", "junior"},
        {"Sr.", "senior"},
        {"Gen.", "general"},
        {"Gov.", "governor"},
        {"Sgt.", "sergeant"},
        {"Capt.", "captain"},
        {"Lt.", "lieutenant"},
        {"Rev.", "reverend"},
        {"e.g.", "for example"},
        {"i.e.", "that is"},
        {"etc.", "et cetera"},
        {"vs.", "versus"},
        {"vs", "versus"},
        {"ft.", "feet"},
        {"in.", "inches"},
        {"oz.", "ounces"},
        {"lb.", "pounds"},
        {"lbs.", "pounds"},
        {"Ave.", "avenue"},
        {"Blvd.", "boulevard"},
        {"Dept.", "department"},
        {"Inc.", "incorporated"},
        {"Corp.", "corporation"},
        {"Ltd.", "limited"},
        {"Co.", "company"},
        {"No.", "number"},
        {"approx.", "approximately"},
        {"tv", "TV"},
        {"ssn", "SSN"},
        {"401(k)", "four oh one k"},
    };
    return table;
}

} // namespace

std::optional<std::string> mergeInitials(std::string_view text) {
    // At least one dot is needed, so "A B" is not taken as initials.
    if (text.find('.') == std::string_view::npos) return std::nullopt;
    std::string letters;
    std::size_t pieces = 0;
    std::size_t start = 0;
    // The bound includes the size itself: "U.S.A." gives pieces at 0, 2 and 4, then an empty one
    // at 6, and the next start of 7 ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(". ", start);
        // Replaces npos by the size, as adding one to npos would wrap to zero and start the text
        // over.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // Empty pieces come from a dot next to a space or at the end, as in "J. R. R.", and are
        // passed over.
        if (!piece.empty()) {
            // One longer piece, small letter or digit refuses the whole text, so "J. Smith" gives
            // nothing.
            if (piece.size() != 1 || piece.front() < 'A' || piece.front() > 'Z') return std::nullopt;
            letters.push_back(piece.front());
            ++pieces;
        }
        start = end + 1;
    }
    // A single initial such as "J." has nothing to merge.
    if (pieces < 2) return std::nullopt;
    return letters;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    const auto found = entries().find(whole);
    if (found != entries().end()) return std::string(found->second);
    return mergeInitials(whole);
}

} // namespace textnorm::tn::en::whitelist
