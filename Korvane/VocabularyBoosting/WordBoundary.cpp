#include "Korvane/VocabularyBoosting/WordBoundary.h"

#include "platform/unicode/UnicodeText.h"

namespace korvane {

bool isWordBoundary(std::string_view piece) {
    // A whole character: a space carrying a combining mark is no boundary.
    const std::string_view first = platform::unicode::firstGraphemeCluster(piece);
    return first == "\u2581" || first == " ";
}

std::string stripWordBoundaryPrefix(std::string_view piece) {
    if (!isWordBoundary(piece)) return std::string(piece);
    return std::string(piece.substr(platform::unicode::firstGraphemeCluster(piece).size()));
}

} // namespace korvane
