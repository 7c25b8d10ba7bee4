/*
 * Turns the best output bytes of either search into UTF-8, treating both results alike so that
 * they stay comparable.
 */
#include "fst/Engine.h"

#include "fst/BestOutput.h"
#include "platform/unicode/UnicodeText.h"

namespace textnorm::engine {

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    std::optional<std::string> bytes = bestOutputBytes(grammar, text);
    // An empty output is reported as a rejection, which makes the driver try its next candidate.
    if (!bytes || bytes->empty()) return std::nullopt;
    return platform::unicode::repairedUtf8(*bytes);
}

std::optional<std::string> applyByComposition(const Grammar& grammar, std::string_view text) {
    std::optional<std::string> bytes = bestOutputBytesByComposition(grammar, text);
    if (!bytes || bytes->empty()) return std::nullopt;
    return platform::unicode::repairedUtf8(*bytes);
}

} // namespace textnorm::engine
