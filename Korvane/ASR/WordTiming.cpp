#include "Korvane/ASR/WordTiming.h"

#include "Korvane/Shared/ASRConstants.h"
#include "platform/unicode/UnicodeText.h"

#include <optional>
#include <string_view>

namespace korvane {

namespace {

// The token text after its leading word-start mark or space, or nothing when
// the token does not start a word. The mark counts only as a character of
// its own: followed by a combining mark it forms another character and the
// token continues the word.
std::optional<std::string_view> afterWordStart(std::string_view text) {
    std::string_view mark;
    if (text.starts_with(ASRConstants::sentencePieceWordBoundary)) {
        mark = ASRConstants::sentencePieceWordBoundary;
    } else if (text.starts_with(' ')) {
        mark = " ";
    } else {
        return std::nullopt;
    }
    if (text.size() > mark.size()) {
        const auto characters = platform::unicode::graphemeClusters(text);
        if (characters.empty() || characters.front() != mark) return std::nullopt;
    }
    return text.substr(mark.size());
}

} // namespace

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    std::string text;
    double start = 0;
    double end = 0;
    auto flush = [&] {
        const std::string_view trimmed = platform::unicode::trimmingWhitespaces(text);
        if (!trimmed.empty()) words.push_back(WordTiming{std::string(trimmed), start, end});
    };
    for (const TokenTiming& timing : tokenTimings) {
        const std::string& token = timing.token;
        if (token.empty() || token == "<blank>" || token == "<pad>") continue;
        const auto rest = afterWordStart(token);
        if (!rest && !text.empty()) {
            text += token;
            end = timing.endTime;
            continue;
        }
        flush();
        text = rest ? std::string(*rest) : token;
        start = timing.startTime;
        end = timing.endTime;
    }
    flush();
    return words;
}

} // namespace korvane
