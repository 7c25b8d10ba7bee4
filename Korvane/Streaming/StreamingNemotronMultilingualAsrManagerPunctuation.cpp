/*
 * Gives a text an upper-case first character and a closing mark, cutting it by grapheme clusters
 * so that a combined character is not split.
 */
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/unicode/UnicodeText.h"

#include <array>

namespace korvane {

namespace {

constexpr std::array<std::string_view, 7> endMarks{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};

} // namespace

std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(std::string_view text,
                                                                             std::optional<std::string_view> language) {
    const std::string_view trimmed = platform::unicode::trimmingWhitespacesAndNewlines(text);
    // Text that is only whitespace comes back untrimmed; other text loses its outer whitespace.
    if (trimmed.empty()) return std::string(text);
    const std::string_view first = platform::unicode::firstGraphemeCluster(trimmed);
    // Upper-casing may lengthen the character ("ß" becomes "SS").
    std::string tidied = platform::unicode::uppercased(first);
    tidied += trimmed.substr(first.size());
    const std::string_view last = platform::unicode::lastGraphemeCluster(trimmed);
    bool ended = false;
    for (std::string_view mark : endMarks) ended = ended || last == mark;
    if (!ended) {
        // A language such as "zh-CN" takes the ideographic full stop, no language the plain one: "
        // hello " becomes "Hello.".
        const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
        tidied += cjk ? "\u3002" : ".";
    }
    return tidied;
}

} // namespace korvane
