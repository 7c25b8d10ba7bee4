#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// The length limit of a text the user keeps in the settings (a vocabulary
// entry, a spoken form, a snippet's shortcut or replacement). Characters
// count as the user sees them, so an accented letter in decomposed form is
// one; the code points behind them are bounded as well, a few per allowed
// character, so that a character carrying thousands of combining marks
// cannot make what is stored, used in every dictation and copied into every
// session record, unbounded.
struct TextLengthLimit {
    static constexpr std::size_t maximumCodePointsPerCharacter = 4;

    // Whether `text` has at most `maximumCharacters` characters and at most
    // `maximumCodePointsPerCharacter` times as many code points (an
    // ill-formed byte counts as one).
    static bool fits(std::string_view text, std::size_t maximumCharacters);
};

} // namespace velmora
