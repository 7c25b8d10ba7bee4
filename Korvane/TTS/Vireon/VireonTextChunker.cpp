/*
 * Cuts text into chunks that hold whole sentences and stay within a token budget where possible.
 * The prompt is encoded once, the ids are cut after sentence-ending marks, each stretch is decoded
 * back to text, and neighbours are joined until the next one would go over the budget.
 */
#include "Korvane/TTS/Vireon/VireonTextChunker.h"

#include "Korvane/TTS/Vireon/VireonScalar.h"
#include "Korvane/TTS/Vireon/VireonTextNormalizer.h"
#include "platform/unicode/UnicodeText.h"

#include <cstddef>
#include <unordered_set>

namespace korvane::VireonTextChunker {

namespace {

struct Sentence {
    std::size_t count = 0;
    std::string text;
};

std::string trimmedChunk(const std::string& text) {
    return platform::unicode::fromScalars(VireonScalar::trimWhitespace(platform::unicode::unicodeScalars(text)));
}

} // namespace

std::vector<std::string> chunk(std::string_view text, VireonChunkTokenizer& tokenizer, int maxTokens) {
    return splitIntoBestSentences(VireonTextNormalizer::normalize(text), tokenizer, maxTokens);
}

std::vector<std::string> splitIntoBestSentences(std::string_view text, VireonChunkTokenizer& tokenizer, int maxTokens) {
    const std::string prompt = VireonTextNormalizer::prepareTextPrompt(text).text;
    const std::vector<std::int32_t> ids = tokenizer.encode(prompt);

    // A tokenizer that marks word starts gives the marks a piece of their
    // own in front; that piece is no sentence end.
    std::vector<std::int32_t> marks = tokenizer.encode(".!...?");
    // A lone id is kept, since removing it would leave no sentence ends at all.
    if (marks.size() >= 2) marks.erase(marks.begin());
    const std::unordered_set<std::int32_t> sentenceEnds(marks.begin(), marks.end());

    std::vector<std::size_t> boundaries = {0};
    for (std::size_t index = 1; index < ids.size(); ++index) {
        // The cut falls at the first id that is not a mark, so a run such as "?!" stays with its
        // sentence.
        if (!sentenceEnds.contains(ids[index]) && sentenceEnds.contains(ids[index - 1])) boundaries.push_back(index);
    }
    // Closes the last sentence, whether or not it ends in a mark.
    boundaries.push_back(ids.size());

    std::vector<Sentence> sentences;
    const std::span<const std::int32_t> all(ids);
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        const std::size_t start = boundaries[index];
        const std::size_t count = boundaries[index + 1] - start;
        sentences.push_back({count, tokenizer.decode(all.subspan(start, count))});
    }

    // Compared in a wide signed type, so that any budget, even a negative
    // one, means one sentence per chunk at worst.
    const long long budget = maxTokens;
    std::vector<std::string> chunks;
    std::string current;
    long long currentCount = 0;
    for (Sentence& sentence : sentences) {
        const auto count = static_cast<long long>(sentence.count);
        // The first sentence of a chunk is taken whatever its length; a sentence over the budget
        // is never split.
        if (current.empty()) {
            current = std::move(sentence.text);
            currentCount = count;
        } else if (currentCount + count > budget) {
            chunks.push_back(trimmedChunk(current));
            current = std::move(sentence.text);
            currentCount = count;
        } else {
            // The joining space is not counted.
            current.append(" ").append(sentence.text);
            currentCount += count;
        }
    }
    if (!current.empty()) chunks.push_back(trimmedChunk(current));
    return chunks;
}

} // namespace korvane::VireonTextChunker
