#include "Velmora/UI/HistoryShownText.h"

#include "platform/unicode/UnicodeText.h"

namespace velmora {
namespace {

constexpr char32_t leftToRightIsolate = 0x2066;
constexpr char32_t rightToLeftIsolate = 0x2067;
constexpr char32_t firstStrongIsolate = 0x2068;
constexpr char32_t popDirectionalIsolate = 0x2069;
constexpr char32_t lineSeparator = 0x2028;
constexpr char32_t paragraphSeparator = 0x2029;

bool isLineBreak(char32_t scalar) {
    return scalar == U'\n' || scalar == U'\r' || scalar == lineSeparator || scalar == paragraphSeparator;
}

// The symbol that stands for a control character: the control pictures of
// the C0 set and of DEL, the replacement character for the C1 set.
char32_t visibleControl(char32_t scalar) {
    if (scalar < 0x20) return 0x2400 + scalar;
    if (scalar == 0x7F) return 0x2421;
    return 0xFFFD;
}

bool isControl(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}

} // namespace

std::string HistoryShownText::make(std::string_view text, std::size_t maximumCodePoints) {
    const std::string repaired = platform::unicode::repairedUtf8(text);
    std::u32string shown;
    std::size_t taken = 0;
    bool cut = false;
    // Isolates the text opened on the current line: each is closed before
    // the line's own, and a close without an opening is dropped, since it
    // would end the line's isolate and let the rest loose.
    std::size_t openIsolates = 0;
    const auto closeLine = [&] {
        shown.append(openIsolates, popDirectionalIsolate);
        openIsolates = 0;
        shown += popDirectionalIsolate;
    };
    shown += firstStrongIsolate;
    bool afterCarriageReturn = false;
    platform::unicode::forEachGraphemeCluster(repaired, [&](std::string_view character) {
        std::u32string scalars = platform::unicode::unicodeScalars(character);
        if (scalars.size() > maximumCodePointsPerCharacter) {
            scalars.resize(maximumCodePointsPerCharacter);
            cut = true;
        }
        if (taken + scalars.size() > maximumCodePoints) {
            cut = true;
            return false;
        }
        taken += scalars.size();
        for (const char32_t scalar : scalars) {
            // A carriage return and the line feed after it are one break.
            const bool joinsBreak = afterCarriageReturn && scalar == U'\n';
            afterCarriageReturn = scalar == U'\r';
            if (joinsBreak) continue;
            if (isLineBreak(scalar)) {
                closeLine();
                shown += U'\n';
                shown += firstStrongIsolate;
            } else if (scalar == U'\t') {
                shown += scalar;
            } else if (isControl(scalar)) {
                shown += visibleControl(scalar);
            } else if (scalar == leftToRightIsolate || scalar == rightToLeftIsolate || scalar == firstStrongIsolate) {
                ++openIsolates;
                shown += scalar;
            } else if (scalar == popDirectionalIsolate) {
                if (openIsolates == 0) continue;
                --openIsolates;
                shown += scalar;
            } else {
                shown += scalar;
            }
        }
        return true;
    });
    closeLine();
    if (cut) shown += U'\u2026';
    return platform::unicode::fromScalars(shown);
}

} // namespace velmora
