#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The output buffer of the Vireon normaliser. It tidies as it goes: a ','
// or '.' first clears the blanks and stray marks before it, so rewrites
// that leave a dash, a bracket or a space at a clause end never reach the
// model as noise.
struct VireonStringAppender {
    std::u32string scalars;

    // Appends `scalar`; a ',' or '.' first removes trailing white space and
    // ASCII punctuation, except the marks a reader would say or that belong
    // to the word before: '"', '#', '%', '&', the apostrophe, '+', '@', and
    // a '$' right after a digit.
    void push(char32_t scalar);
    // push() of every scalar of the UTF-8 text, in order.
    void pushString(std::string_view text);
    // One U+0020, unless the buffer is empty or already ends in white space.
    void pushWhitespace();
    void removeTrailingWhitespace();

    // Ends in a lone 'n' or 'N', with at most one '.' after it ("N.", "see n").
    bool endsWithN() const;
    // The last scalar before trailing white space is a '1' standing alone:
    // not part of a number such as "21", "1.1" or "1,1".
    bool endsWithOne() const;
    // Ends in white space that follows an ASCII digit.
    bool endsWithSpacedDigit() const;

    // The buffer as UTF-8.
    std::string text() const;
};

} // namespace korvane
