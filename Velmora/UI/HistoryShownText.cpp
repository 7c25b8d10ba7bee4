/*
 * Builds the bounded, direction-isolated text that a history row lays out. make() repairs the
 * UTF-8, walks it by grapheme cluster, trims oversized clusters, stops at the code point budget
 * and replaces line breaks and control characters on the way. The result gathers as UTF-32 and is
 * encoded as UTF-8 at the end.
 */
#include "Velmora/UI/HistoryShownText.h"

#include "platform/unicode/PrintableText.h"
#include "platform/unicode/UnicodeText.h"

namespace velmora {
namespace {

constexpr char32_t firstStrongIsolate = 0x2068;
constexpr char32_t popDirectionalIsolate = 0x2069;
constexpr char32_t lineSeparator = 0x2028;
constexpr char32_t paragraphSeparator = 0x2029;

bool isLineBreak(char32_t scalar) {
    return scalar == U'\n' || scalar == U'\r' || scalar == lineSeparator || scalar == paragraphSeparator;
}

} // namespace

std::string HistoryShownText::make(std::string_view text, std::size_t maximumCodePoints, LineBreaks lineBreaks) {
    const std::string repaired = platform::unicode::repairedUtf8(text);
    std::u32string shown;
    std::size_t taken = 0;
    bool cut = false;
    shown += firstStrongIsolate;
    bool afterCarriageReturn = false;
    platform::unicode::forEachGraphemeCluster(repaired, [&](std::string_view character) {
        std::u32string scalars = platform::unicode::unicodeScalars(character);
        // An oversized cluster loses its tail, but the walk goes on with the next one.
        if (scalars.size() > maximumCodePointsPerCharacter) {
            scalars.resize(maximumCodePointsPerCharacter);
            cut = true;
        }
        // A cluster goes in whole or not at all: with 199 of 200 taken, one of two code points
        // ends the text at 199.
        if (taken + scalars.size() > maximumCodePoints) {
            cut = true;
            return false;
        }
        taken += scalars.size();
        for (std::size_t index = 0; index < scalars.size(); ++index) {
            const char32_t scalar = scalars[index];
            // A carriage return and the line feed after it are one break.
            const bool joinsBreak = afterCarriageReturn && scalar == U'\n';
            afterCarriageReturn = scalar == U'\r';
            if (joinsBreak) continue;
            if (isLineBreak(scalar)) {
                // The isolate is closed before the break and a new one opened after it, so each
                // line is balanced by itself.
                shown += popDirectionalIsolate;
                shown += lineBreaks == LineBreaks::kept ? U'\n' : U' ';
                shown += firstStrongIsolate;
            } else if (scalar == U'\t') {
                shown += scalar;
            } else {
                // The text's own controls and format characters (overrides
                // and isolates among them) show as symbols: none can turn
                // around or hide what follows.
                shown += platform::unicode::visibleStandIn(scalar, index == 0).value_or(scalar);
            }
        }
        return true;
    });
    shown += popDirectionalIsolate;
    // Added outside the last isolate, so the ellipsis does not take its direction from the text.
    if (cut) shown += U'\u2026';
    return platform::unicode::fromScalars(shown);
}

} // namespace velmora
