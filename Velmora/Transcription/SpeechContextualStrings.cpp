/*
 * Filters the vocabulary in one pass that keeps its order, and applies the limit afterwards, so
 * rejected and repeated entries take up no places.
 */
#include "Velmora/Transcription/SpeechContextualStrings.h"

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "platform/unicode/UnicodeText.h"

#include <set>

namespace velmora {

namespace {

constexpr std::size_t kMaximumContextualStrings = 100;

} // namespace

std::vector<std::string> speechContextualStrings(const std::vector<std::string>& vocabulary) {
    std::vector<std::string> strings;
    std::set<std::string> seen;
    for (const auto& entry : vocabulary) {
        auto normalized = CustomVocabulary::normalizedEntry(entry);
        if (!normalized) continue;
        // The folded form serves only as the key; the hint keeps its own spelling.
        if (!seen.insert(platform::unicode::folded(*normalized, {.caseInsensitive = true})).second) continue;
        strings.push_back(std::move(*normalized));
    }
    // The front is cut: of 103 strings the first 3 go.
    if (strings.size() > kMaximumContextualStrings) {
        strings.erase(strings.begin(), strings.end() - static_cast<std::ptrdiff_t>(kMaximumContextualStrings));
    }
    return strings;
}

} // namespace velmora
