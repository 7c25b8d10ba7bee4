/*
 * Converts phoneme text to the integer ids the encoder reads and back-fills the blanks between
 * them. An entry's place in the table is its id, so inserting, removing or moving one renumbers
 * the entries behind it. The text goes through sequence first, which looks scalars up in a map
 * derived from the table, and its result through intersperse. The map is the only state, and it
 * does not change once built.
 */
#include "Korvane/TTS/Morrant/MorrantSymbols.h"

#include "platform/unicode/UnicodeText.h"

#include <unordered_map>

namespace korvane {

// clang-format off
const std::array<char32_t, 178> MorrantSymbols::symbols = {
    U'\u005F',
    // Punctuation and the space.
    U'\u003B', U'\u003A', U'\u002C', U'\u002E', U'\u0021', U'\u003F', U'\u00A1', U'\u00BF', U'\u2014', U'\u2026',
    U'\u0022', U'\u00AB', U'\u00BB', U'\u201C', U'\u201D', U'\u0020',
    // A to Z, a to z.
    U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O', U'P', U'Q', U'R',
    U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z',
    U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o', U'p', U'q', U'r',
    U's', U't', U'u', U'v', U'w', U'x', U'y', U'z',
    // IPA letters, diacritics, tone arrows and the rest.
    U'\u0251', U'\u0250', U'\u0252', U'\u00E6', U'\u0253', U'\u0299', U'\u03B2', U'\u0254', U'\u0255', U'\u00E7',
    U'\u0257', U'\u0256', U'\u00F0', U'\u02A4', U'\u0259', U'\u0258', U'\u025A', U'\u025B', U'\u025C', U'\u025D',
    U'\u025E', U'\u025F', U'\u0284', U'\u0261', U'\u0260', U'\u0262', U'\u029B', U'\u0266', U'\u0267', U'\u0127',
    U'\u0265', U'\u029C', U'\u0268', U'\u026A', U'\u029D', U'\u026D', U'\u026C', U'\u026B', U'\u026E', U'\u029F',
    U'\u0271', U'\u026F', U'\u0270', U'\u014B', U'\u0273', U'\u0272', U'\u0274', U'\u00F8', U'\u0275', U'\u0278',
    U'\u03B8', U'\u0153', U'\u0276', U'\u0298', U'\u0279', U'\u027A', U'\u027E', U'\u027B', U'\u0280', U'\u0281',
    U'\u027D', U'\u0282', U'\u0283', U'\u0288', U'\u02A7', U'\u0289', U'\u028A', U'\u028B', U'\u2C71', U'\u028C',
    U'\u0263', U'\u0264', U'\u028D', U'\u03C7', U'\u028E', U'\u028F', U'\u0291', U'\u0290', U'\u0292', U'\u0294',
    U'\u02A1', U'\u0295', U'\u02A2', U'\u01C0', U'\u01C1', U'\u01C2', U'\u01C3', U'\u02C8', U'\u02CC', U'\u02D0',
    U'\u02D1', U'\u02BC', U'\u02B4', U'\u02B0', U'\u02B1', U'\u02B2', U'\u02B7', U'\u02E0', U'\u02E4', U'\u02DE',
    U'\u2193', U'\u2191', U'\u2192', U'\u2197', U'\u2198', U'\u0027', U'\u0329', U'\u0027', U'\u1D7B',
};
// clang-format on

namespace {

// Built on the first call, once even if several threads arrive together, and then handed out by
// reference for the rest of the program.
const std::unordered_map<char32_t, std::int32_t>& idOfScalar() {
    // Built in table order, later entries overwriting earlier ones.
    static const auto map = [] {
        std::unordered_map<char32_t, std::int32_t> built;
        // Assigning through the subscript is what lets the later of two equal scalars win; emplace
        // would keep the first one.
        for (std::size_t id = 0; id < MorrantSymbols::symbols.size(); ++id)
            built[MorrantSymbols::symbols[id]] = static_cast<std::int32_t>(id);
        return built;
    }();
    return map;
}

} // namespace

// "a b" gives 43, 16, 44. An underscore in the text gives 0, the same id as the blank, and a text
// with no known scalar gives an empty list.
std::vector<std::int32_t> MorrantSymbols::sequence(std::string_view text) {
    const auto& map = idOfScalar();
    std::vector<std::int32_t> ids;
    for (char32_t scalar : platform::unicode::unicodeScalars(text))
        if (const auto found = map.find(scalar); found != map.end()) ids.push_back(found->second);
    return ids;
}

std::vector<std::int32_t> MorrantSymbols::intersperse(const std::vector<std::int32_t>& ids) {
    // Starting from all blanks leaves only the odd places to write: 43, 44 becomes 0, 43, 0, 44,
    // 0. At 2n + 1 entries, 255 ids still fit 512 encoder positions and 256 do not.
    std::vector<std::int32_t> result(ids.size() * 2 + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) result[2 * i + 1] = ids[i];
    return result;
}

} // namespace korvane
