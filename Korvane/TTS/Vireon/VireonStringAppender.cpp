/*
 * Builds the output text scalar by scalar and cleans up its end whenever a clause mark arrives.
 * Text enters through push, also when it comes as a whole string, so the same cleaning applies to
 * both. The endsWith tests look only at what has been written so far and leave the buffer as it
 * is.
 */
#include "Korvane/TTS/Vireon/VireonStringAppender.h"

#include "Korvane/TTS/Vireon/VireonScalar.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

// Marks that survive a following ',' or '.': they are spoken, or they
// close a quotation or a word.
bool survivesClauseMark(char32_t scalar) {
    // '$' is missing because it survives only after a digit, which push has to check itself.
    switch (scalar) {
    case U'"':
    case U'#':
    case U'%':
    case U'&':
    case U'\'':
    case U'+':
    case U'@':
        return true;
    default:
        return false;
    }
}

} // namespace

void VireonStringAppender::push(char32_t scalar) {
    if (scalar == U',' || scalar == U'.') {
        while (!scalars.empty()) {
            const char32_t last = scalars.back();
            if (!VireonScalar::isWhiteSpace(last)) {
                if (!VireonScalar::isAsciiPunctuation(last) || survivesClauseMark(last)) break;
                // "5$" is an amount whose sign comes after it; a bare "$" is noise.
                if (last == U'$' && scalars.size() >= 2 && VireonScalar::isAsciiDigit(scalars[scalars.size() - 2])) break;
            }
            // Takes off blanks and stray marks alike: "wait -" followed by ',' becomes "wait,".
            // Earlier commas and full stops count as stray too, so three '.' in a row leave one.
            scalars.pop_back();
        }
    }
    scalars.push_back(scalar);
}

void VireonStringAppender::pushString(std::string_view text) {
    // Goes through push for each scalar, so a comma inside the text also clears what stands before
    // it.
    for (char32_t scalar : platform::unicode::unicodeScalars(text)) push(scalar);
}

void VireonStringAppender::pushWhitespace() {
    if (scalars.empty() || VireonScalar::isWhiteSpace(scalars.back())) return;
    scalars.push_back(U' ');
}

void VireonStringAppender::removeTrailingWhitespace() {
    while (!scalars.empty() && VireonScalar::isWhiteSpace(scalars.back())) scalars.pop_back();
}

bool VireonStringAppender::endsWithN() const {
    // A view, so that dropping the full stop does not touch the buffer.
    std::u32string_view rest = scalars;
    if (!rest.empty() && rest.back() == U'.') rest.remove_suffix(1);
    if (rest.empty() || (rest.back() != U'n' && rest.back() != U'N')) return false;
    // The size test guards the index below it. "in" fails because a letter stands before the 'n'.
    return rest.size() == 1 || !VireonScalar::isAlphanumeric(rest[rest.size() - 2]);
}

bool VireonStringAppender::endsWithOne() const {
    std::size_t end = scalars.size();
    while (end > 0 && VireonScalar::isWhiteSpace(scalars[end - 1])) --end;
    if (end == 0 || scalars[end - 1] != U'1') return false;
    if (end == 1) return true;
    const char32_t before = scalars[end - 2];
    // Only digits, ',' and '.' tie the '1' to a number; after a letter, as in "x1", it still
    // counts.
    return !VireonScalar::isAsciiDigit(before) && before != U',' && before != U'.';
}

bool VireonStringAppender::endsWithSpacedDigit() const {
    // The blank is required: "5 " passes, "5" does not.
    if (scalars.empty() || !VireonScalar::isWhiteSpace(scalars.back())) return false;
    std::size_t end = scalars.size();
    while (end > 0 && VireonScalar::isWhiteSpace(scalars[end - 1])) --end;
    return end > 0 && VireonScalar::isAsciiDigit(scalars[end - 1]);
}

std::string VireonStringAppender::text() const {
    return platform::unicode::fromScalars(scalars);
}

} // namespace korvane
