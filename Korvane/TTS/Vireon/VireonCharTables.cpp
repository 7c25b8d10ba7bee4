/*
 * Maps single Unicode scalars to the plain letter, sign or words that stand for them. The Latin
 * folds sit in a hash map built once from a constant array, while the other lookups are ranges and
 * switches without state. Where a lookup returns an optional, an empty one means that the scalar
 * is not in that table, not that it should be dropped. No scalar is in two of the tables, so the
 * order in which they are asked does not change the answer; an added entry should keep it so.
 */
#include "Korvane/TTS/Vireon/VireonCharTables.h"

#include <utility>

namespace korvane::VireonCharTables {

namespace {

// Every precomposed letter from U+00C0 to U+024F and U+1E00 to U+1EFF whose
// canonical decomposition is an ASCII letter and marks, less the everyday
// western European letters of Latin-1.
constexpr std::array<std::pair<char32_t, char32_t>, 442> foldPairs = {{
    {0x00CC, U'I'}, {0x00D2, U'O'}, {0x00DD, U'Y'}, {0x00EC, U'i'}, {0x00F2, U'o'}, {0x00FD, U'y'},
    {0x00FF, U'y'}, {0x0100, U'A'}, {0x0101, U'a'}, {0x0102, U'A'}, {0x0103, U'a'}, {0x0104, U'A'},
    {0x0105, U'a'}, {0x0106, U'C'}, {0x0107, U'c'}, {0x0108, U'C'}, {0x0109, U'c'}, {0x010A, U'C'},
    {0x010B, U'c'}, {0x010C, U'C'}, {0x010D, U'c'}, {0x010E, U'D'}, {0x010F, U'd'}, {0x0112, U'E'},
    {0x0113, U'e'}, {0x0114, U'E'}, {0x0115, U'e'}, {0x0116, U'E'}, {0x0117, U'e'}, {0x0118, U'E'},
    {0x0119, U'e'}, {0x011A, U'E'}, {0x011B, U'e'}, {0x011C, U'G'}, {0x011D, U'g'}, {0x011E, U'G'},
    {0x011F, U'g'}, {0x0120, U'G'}, {0x0121, U'g'}, {0x0122, U'G'}, {0x0123, U'g'}, {0x0124, U'H'},
    {0x0125, U'h'}, {0x0128, U'I'}, {0x0129, U'i'}, {0x012A, U'I'}, {0x012B, U'i'}, {0x012C, U'I'},
    {0x012D, U'i'}, {0x012E, U'I'}, {0x012F, U'i'}, {0x0130, U'I'}, {0x0134, U'J'}, {0x0135, U'j'},
    {0x0136, U'K'}, {0x0137, U'k'}, {0x0139, U'L'}, {0x013A, U'l'}, {0x013B, U'L'}, {0x013C, U'l'},
    {0x013D, U'L'}, {0x013E, U'l'}, {0x0143, U'N'}, {0x0144, U'n'}, {0x0145, U'N'}, {0x0146, U'n'},
    {0x0147, U'N'}, {0x0148, U'n'}, {0x014C, U'O'}, {0x014D, U'o'}, {0x014E, U'O'}, {0x014F, U'o'},
    {0x0150, U'O'}, {0x0151, U'o'}, {0x0154, U'R'}, {0x0155, U'r'}, {0x0156, U'R'}, {0x0157, U'r'},
    {0x0158, U'R'}, {0x0159, U'r'}, {0x015A, U'S'}, {0x015B, U's'}, {0x015C, U'S'}, {0x015D, U's'},
    {0x015E, U'S'}, {0x015F, U's'}, {0x0160, U'S'}, {0x0161, U's'}, {0x0162, U'T'}, {0x0163, U't'},
    {0x0164, U'T'}, {0x0165, U't'}, {0x0168, U'U'}, {0x0169, U'u'}, {0x016A, U'U'}, {0x016B, U'u'},
    {0x016C, U'U'}, {0x016D, U'u'}, {0x016E, U'U'}, {0x016F, U'u'}, {0x0170, U'U'}, {0x0171, U'u'},
    {0x0172, U'U'}, {0x0173, U'u'}, {0x0174, U'W'}, {0x0175, U'w'}, {0x0176, U'Y'}, {0x0177, U'y'},
    {0x0178, U'Y'}, {0x0179, U'Z'}, {0x017A, U'z'}, {0x017B, U'Z'}, {0x017C, U'z'}, {0x017D, U'Z'},
    {0x017E, U'z'}, {0x01A0, U'O'}, {0x01A1, U'o'}, {0x01AF, U'U'}, {0x01B0, U'u'}, {0x01CD, U'A'},
    {0x01CE, U'a'}, {0x01CF, U'I'}, {0x01D0, U'i'}, {0x01D1, U'O'}, {0x01D2, U'o'}, {0x01D3, U'U'},
    {0x01D4, U'u'}, {0x01D5, U'U'}, {0x01D6, U'u'}, {0x01D7, U'U'}, {0x01D8, U'u'}, {0x01D9, U'U'},
    {0x01DA, U'u'}, {0x01DB, U'U'}, {0x01DC, U'u'}, {0x01DE, U'A'}, {0x01DF, U'a'}, {0x01E0, U'A'},
    {0x01E1, U'a'}, {0x01E6, U'G'}, {0x01E7, U'g'}, {0x01E8, U'K'}, {0x01E9, U'k'}, {0x01EA, U'O'},
    {0x01EB, U'o'}, {0x01EC, U'O'}, {0x01ED, U'o'}, {0x01F0, U'j'}, {0x01F4, U'G'}, {0x01F5, U'g'},
    {0x01F8, U'N'}, {0x01F9, U'n'}, {0x01FA, U'A'}, {0x01FB, U'a'}, {0x0200, U'A'}, {0x0201, U'a'},
    {0x0202, U'A'}, {0x0203, U'a'}, {0x0204, U'E'}, {0x0205, U'e'}, {0x0206, U'E'}, {0x0207, U'e'},
    {0x0208, U'I'}, {0x0209, U'i'}, {0x020A, U'I'}, {0x020B, U'i'}, {0x020C, U'O'}, {0x020D, U'o'},
    {0x020E, U'O'}, {0x020F, U'o'}, {0x0210, U'R'}, {0x0211, U'r'}, {0x0212, U'R'}, {0x0213, U'r'},
    {0x0214, U'U'}, {0x0215, U'u'}, {0x0216, U'U'}, {0x0217, U'u'}, {0x0218, U'S'}, {0x0219, U's'},
    {0x021A, U'T'}, {0x021B, U't'}, {0x021E, U'H'}, {0x021F, U'h'}, {0x0226, U'A'}, {0x0227, U'a'},
    {0x0228, U'E'}, {0x0229, U'e'}, {0x022A, U'O'}, {0x022B, U'o'}, {0x022C, U'O'}, {0x022D, U'o'},
    {0x022E, U'O'}, {0x022F, U'o'}, {0x0230, U'O'}, {0x0231, U'o'}, {0x0232, U'Y'}, {0x0233, U'y'},
    {0x1E00, U'A'}, {0x1E01, U'a'}, {0x1E02, U'B'}, {0x1E03, U'b'}, {0x1E04, U'B'}, {0x1E05, U'b'},
    {0x1E06, U'B'}, {0x1E07, U'b'}, {0x1E08, U'C'}, {0x1E09, U'c'}, {0x1E0A, U'D'}, {0x1E0B, U'd'},
    {0x1E0C, U'D'}, {0x1E0D, U'd'}, {0x1E0E, U'D'}, {0x1E0F, U'd'}, {0x1E10, U'D'}, {0x1E11, U'd'},
    {0x1E12, U'D'}, {0x1E13, U'd'}, {0x1E14, U'E'}, {0x1E15, U'e'}, {0x1E16, U'E'}, {0x1E17, U'e'},
    {0x1E18, U'E'}, {0x1E19, U'e'}, {0x1E1A, U'E'}, {0x1E1B, U'e'}, {0x1E1C, U'E'}, {0x1E1D, U'e'},
    {0x1E1E, U'F'}, {0x1E1F, U'f'}, {0x1E20, U'G'}, {0x1E21, U'g'}, {0x1E22, U'H'}, {0x1E23, U'h'},
    {0x1E24, U'H'}, {0x1E25, U'h'}, {0x1E26, U'H'}, {0x1E27, U'h'}, {0x1E28, U'H'}, {0x1E29, U'h'},
    {0x1E2A, U'H'}, {0x1E2B, U'h'}, {0x1E2C, U'I'}, {0x1E2D, U'i'}, {0x1E2E, U'I'}, {0x1E2F, U'i'},
    {0x1E30, U'K'}, {0x1E31, U'k'}, {0x1E32, U'K'}, {0x1E33, U'k'}, {0x1E34, U'K'}, {0x1E35, U'k'},
    {0x1E36, U'L'}, {0x1E37, U'l'}, {0x1E38, U'L'}, {0x1E39, U'l'}, {0x1E3A, U'L'}, {0x1E3B, U'l'},
    {0x1E3C, U'L'}, {0x1E3D, U'l'}, {0x1E3E, U'M'}, {0x1E3F, U'm'}, {0x1E40, U'M'}, {0x1E41, U'm'},
    {0x1E42, U'M'}, {0x1E43, U'm'}, {0x1E44, U'N'}, {0x1E45, U'n'}, {0x1E46, U'N'}, {0x1E47, U'n'},
    {0x1E48, U'N'}, {0x1E49, U'n'}, {0x1E4A, U'N'}, {0x1E4B, U'n'}, {0x1E4C, U'O'}, {0x1E4D, U'o'},
    {0x1E4E, U'O'}, {0x1E4F, U'o'}, {0x1E50, U'O'}, {0x1E51, U'o'}, {0x1E52, U'O'}, {0x1E53, U'o'},
    {0x1E54, U'P'}, {0x1E55, U'p'}, {0x1E56, U'P'}, {0x1E57, U'p'}, {0x1E58, U'R'}, {0x1E59, U'r'},
    {0x1E5A, U'R'}, {0x1E5B, U'r'}, {0x1E5C, U'R'}, {0x1E5D, U'r'}, {0x1E5E, U'R'}, {0x1E5F, U'r'},
    {0x1E60, U'S'}, {0x1E61, U's'}, {0x1E62, U'S'}, {0x1E63, U's'}, {0x1E64, U'S'}, {0x1E65, U's'},
    {0x1E66, U'S'}, {0x1E67, U's'}, {0x1E68, U'S'}, {0x1E69, U's'}, {0x1E6A, U'T'}, {0x1E6B, U't'},
    {0x1E6C, U'T'}, {0x1E6D, U't'}, {0x1E6E, U'T'}, {0x1E6F, U't'}, {0x1E70, U'T'}, {0x1E71, U't'},
    {0x1E72, U'U'}, {0x1E73, U'u'}, {0x1E74, U'U'}, {0x1E75, U'u'}, {0x1E76, U'U'}, {0x1E77, U'u'},
    {0x1E78, U'U'}, {0x1E79, U'u'}, {0x1E7A, U'U'}, {0x1E7B, U'u'}, {0x1E7C, U'V'}, {0x1E7D, U'v'},
    {0x1E7E, U'V'}, {0x1E7F, U'v'}, {0x1E80, U'W'}, {0x1E81, U'w'}, {0x1E82, U'W'}, {0x1E83, U'w'},
    {0x1E84, U'W'}, {0x1E85, U'w'}, {0x1E86, U'W'}, {0x1E87, U'w'}, {0x1E88, U'W'}, {0x1E89, U'w'},
    {0x1E8A, U'X'}, {0x1E8B, U'x'}, {0x1E8C, U'X'}, {0x1E8D, U'x'}, {0x1E8E, U'Y'}, {0x1E8F, U'y'},
    {0x1E90, U'Z'}, {0x1E91, U'z'}, {0x1E92, U'Z'}, {0x1E93, U'z'}, {0x1E94, U'Z'}, {0x1E95, U'z'},
    {0x1E96, U'h'}, {0x1E97, U't'}, {0x1E98, U'w'}, {0x1E99, U'y'}, {0x1EA0, U'A'}, {0x1EA1, U'a'},
    {0x1EA2, U'A'}, {0x1EA3, U'a'}, {0x1EA4, U'A'}, {0x1EA5, U'a'}, {0x1EA6, U'A'}, {0x1EA7, U'a'},
    {0x1EA8, U'A'}, {0x1EA9, U'a'}, {0x1EAA, U'A'}, {0x1EAB, U'a'}, {0x1EAC, U'A'}, {0x1EAD, U'a'},
    {0x1EAE, U'A'}, {0x1EAF, U'a'}, {0x1EB0, U'A'}, {0x1EB1, U'a'}, {0x1EB2, U'A'}, {0x1EB3, U'a'},
    {0x1EB4, U'A'}, {0x1EB5, U'a'}, {0x1EB6, U'A'}, {0x1EB7, U'a'}, {0x1EB8, U'E'}, {0x1EB9, U'e'},
    {0x1EBA, U'E'}, {0x1EBB, U'e'}, {0x1EBC, U'E'}, {0x1EBD, U'e'}, {0x1EBE, U'E'}, {0x1EBF, U'e'},
    {0x1EC0, U'E'}, {0x1EC1, U'e'}, {0x1EC2, U'E'}, {0x1EC3, U'e'}, {0x1EC4, U'E'}, {0x1EC5, U'e'},
    {0x1EC6, U'E'}, {0x1EC7, U'e'}, {0x1EC8, U'I'}, {0x1EC9, U'i'}, {0x1ECA, U'I'}, {0x1ECB, U'i'},
    {0x1ECC, U'O'}, {0x1ECD, U'o'}, {0x1ECE, U'O'}, {0x1ECF, U'o'}, {0x1ED0, U'O'}, {0x1ED1, U'o'},
    {0x1ED2, U'O'}, {0x1ED3, U'o'}, {0x1ED4, U'O'}, {0x1ED5, U'o'}, {0x1ED6, U'O'}, {0x1ED7, U'o'},
    {0x1ED8, U'O'}, {0x1ED9, U'o'}, {0x1EDA, U'O'}, {0x1EDB, U'o'}, {0x1EDC, U'O'}, {0x1EDD, U'o'},
    {0x1EDE, U'O'}, {0x1EDF, U'o'}, {0x1EE0, U'O'}, {0x1EE1, U'o'}, {0x1EE2, U'O'}, {0x1EE3, U'o'},
    {0x1EE4, U'U'}, {0x1EE5, U'u'}, {0x1EE6, U'U'}, {0x1EE7, U'u'}, {0x1EE8, U'U'}, {0x1EE9, U'u'},
    {0x1EEA, U'U'}, {0x1EEB, U'u'}, {0x1EEC, U'U'}, {0x1EED, U'u'}, {0x1EEE, U'U'}, {0x1EEF, U'u'},
    {0x1EF0, U'U'}, {0x1EF1, U'u'}, {0x1EF2, U'Y'}, {0x1EF3, U'y'}, {0x1EF4, U'Y'}, {0x1EF5, U'y'},
    {0x1EF6, U'Y'}, {0x1EF7, U'y'}, {0x1EF8, U'Y'}, {0x1EF9, U'y'},
}};

} // namespace

// Returns a reference to one shared map that lives until the program ends, so callers can keep it
// without copying. A scalar missing from the map has no fold.
const std::unordered_map<char32_t, char32_t>& folds() {
    // The language runs this initialisation once, even when several threads make the first call
    // together. The array's length is written out, so a new pair needs a higher number there: too
    // low a number does not compile, and too high a one leaves zero pairs that add U+0000 as a
    // key. If a scalar were listed twice, only one of its pairs would be kept.
    static const std::unordered_map<char32_t, char32_t> table(foldPairs.begin(), foldPairs.end());
    return table;
}

// Covers the digits, plus, minus and the letters listed; other subscripts, such as the equals sign
// U+208C and the brackets U+208D and U+208E, give nothing.
std::optional<char32_t> subscriptBase(char32_t scalar) {
    // The ten subscript digits are consecutive, so the offset from U+2080 is the digit's value:
    // U+2085 gives '0' + 5 = '5'.
    if (scalar >= 0x2080 && scalar <= 0x2089) return U'0' + (scalar - 0x2080);
    switch (scalar) {
    case 0x208A:
        return U'+';
    case 0x208B:
        return U'-';
    case 0x2090:
        return U'a';
    case 0x2091:
        return U'e';
    case 0x2092:
        return U'o';
    case 0x2093:
        return U'x';
    // U+2094, the subscript schwa, is skipped because it has no ASCII letter. The letters
    // therefore cannot be computed from an offset as the digits are.
    case 0x2095:
        return U'h';
    case 0x2096:
        return U'k';
    case 0x2097:
        return U'l';
    case 0x2098:
        return U'm';
    case 0x2099:
        return U'n';
    case 0x209A:
        return U'p';
    case 0x209B:
        return U's';
    case 0x209C:
        return U't';
    // Subscript i and j are encoded outside the U+2080 block, so they need cases of their own.
    case 0x1D62:
        return U'i';
    case 0x2C7C:
        return U'j';
    default:
        return std::nullopt;
    }
}

// Knows fewer letters than subscriptBase: only 'n' is covered, and U+2071, the superscript i,
// gives nothing.
std::optional<char32_t> superscriptBase(char32_t scalar) {
    // Only 4 to 9 are consecutive here, so the range starts at '4': U+2076 gives '4' + 2 = '6'.
    // The digits 0 to 3 follow as single cases.
    if (scalar >= 0x2074 && scalar <= 0x2079) return U'4' + (scalar - 0x2074);
    switch (scalar) {
    case 0x2070:
        return U'0';
    // Superscript 1, 2 and 3 come from Latin-1, where they are not in numeric order: 2 and 3 are
    // U+00B2 and U+00B3, and 1 is U+00B9.
    case 0x00B9:
        return U'1';
    case 0x00B2:
        return U'2';
    case 0x00B3:
        return U'3';
    case 0x207A:
        return U'+';
    case 0x207B:
        return U'-';
    case 0x207F:
        return U'n';
    default:
        return std::nullopt;
    }
}

// Only asks whether the scalar counts as a gap; putting a space in its place is left to the
// caller. Real white space gives false here, and so do round brackets.
bool isSpaceLike(char32_t scalar) {
    switch (scalar) {
    case U'*':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case 0x00B7:
    // The en dash and em dash part words and so belong here, while the hyphens and dashes that
    // become '-' are in quoteOrDash.
    case 0x2013:
    case 0x2014:
    case 0x2022:
    case 0x2023:
    case 0x25E6:
    case 0x279C:
    case 0x27A1:
        return true;
    default:
        // The four plain arrows, left, up, right and down, are consecutive from U+2190 to U+2193.
        return scalar >= 0x2190 && scalar <= 0x2193;
    }
}

// Turns the code point into an index of greekNames, which holds 24 names in alphabet order. Small
// and capital letters share the names, so the case is lost. Accented letters such as U+03AC lie
// outside the ranges and give nothing. The views point at string literals and stay valid for the
// whole program.
std::optional<std::string_view> greek(char32_t scalar) {
    // Index of "sigma" in greekNames, the point where the code points stop running in step with
    // the names. It has to move with the array if names are ever added or reordered.
    constexpr std::size_t sigma = 17;
    // Small letters, final sigma included; capitals have no final form, so
    // U+03A2 is unassigned.
    if (scalar >= 0x03B1 && scalar <= 0x03C1) return greekNames[scalar - 0x03B1];
    // Final sigma takes a code point of its own before the normal one, and both must give the same
    // name.
    if (scalar == 0x03C2 || scalar == 0x03C3) return greekNames[sigma];
    // The extra final sigma would shift a plain offset by one, so counting restarts at tau with
    // index 18: U+03C9 gives 5 + 18 = 23, "omega".
    if (scalar >= 0x03C4 && scalar <= 0x03C9) return greekNames[scalar - 0x03C4 + 18];
    // Alpha to rho, indexes 0 to 16: U+03A0 gives 15, "pi".
    if (scalar >= 0x0391 && scalar <= 0x03A1) return greekNames[scalar - 0x0391];
    // Starts again after the unassigned U+03A2: U+03A9 gives 6 + 17 = 23, "omega".
    if (scalar >= 0x03A3 && scalar <= 0x03A9) return greekNames[scalar - 0x03A3 + sigma];
    return std::nullopt;
}

// The phrases have no spaces around them, so whoever inserts one must keep it apart from its
// neighbours: "3×4" needs blanks on both sides of "times".
std::optional<std::string_view> symbol(char32_t scalar) {
    switch (scalar) {
    case 0x00D7:
        return "times";
    case 0x00F7:
        return "divided by";
    case 0x2030:
        return "per mille";
    // The summation sign is a different scalar from the capital letter U+03A3, which greek()
    // handles, but both are read as "sigma".
    case 0x2211:
        return "sigma";
    case 0x221A:
        return "square root of";
    case 0x221E:
        return "infinity";
    case 0x2248:
        return "approximately";
    case 0x2260:
        return "is not equal to";
    case 0x2264:
        return "less than or equal to";
    case 0x2265:
        return "greater than or equal to";
    default:
        return std::nullopt;
    }
}

// Replaces one scalar by one scalar, so the length of the text in scalars does not change. The
// plain '"', apostrophe and '-' are not listed, as they already have the wanted form.
std::optional<char32_t> quoteOrDash(char32_t scalar) {
    switch (scalar) {
    case 0x00AB:
    case 0x00BB:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
    case 0x2036:
    // The single angle quotes U+2039 and U+203A become a double quote, like the double angle
    // quotes, and not an apostrophe.
    case 0x2039:
    case 0x203A:
    case 0x275D:
    case 0x275E:
    case 0x2760:
    case 0x2E42:
    case 0x301D:
    case 0x301E:
    case 0x301F:
    case 0xFF02:
        return U'"';
    // The backtick is the only ASCII scalar that is rewritten here; it and the acute accent U+00B4
    // are treated as apostrophes.
    case 0x0060:
    case 0x00B4:
    case 0x02B9:
    case 0x02BB:
    case 0x02BC:
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
    case 0x2035:
    case 0x275B:
    case 0x275C:
    case 0x275F:
    case 0xFF07:
        return U'\'';
    // U+2013 and U+2014 are left out of this run on purpose of the split with isSpaceLike, which
    // claims them as gaps between words.
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2015:
        return U'-';
    default:
        return std::nullopt;
    }
}

} // namespace korvane::VireonCharTables
