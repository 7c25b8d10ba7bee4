#include "Velmora/Cleanup/TextLengthLimit.h"

#include "platform/unicode/UnicodeText.h"

namespace velmora {

bool TextLengthLimit::fits(std::string_view text, std::size_t maximumCharacters) {
    // Counted first, and cheaply: the characters of a text far too long are
    // never looked for.
    std::size_t codePoints = 0;
    for (const char byte : text) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++codePoints;
    }
    if (codePoints > maximumCharacters * maximumCodePointsPerCharacter) return false;
    return platform::unicode::graphemeClusterCount(text) <= maximumCharacters;
}

} // namespace velmora
