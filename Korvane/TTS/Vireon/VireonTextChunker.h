#pragma once

#include "Korvane/TTS/Vireon/VireonChunkTokenizer.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Cuts a long text into pieces of whole sentences that each stay within a
// budget of token ids, so that a model with a short text input can speak it
// piece by piece. Sentence ends are found in the ids, not in the letters,
// so the count of every piece is exactly what the model will be given.
namespace VireonTextChunker {

// The usual budget; the operations take theirs as an argument.
inline constexpr int maxTokensPerChunk = 50;

// Normalises the text first, then splitIntoBestSentences().
std::vector<std::string> chunk(std::string_view text, VireonChunkTokenizer& tokenizer, int maxTokens);

// For text already normalised. Sentences are packed greedily in order; a
// sentence longer than the budget becomes a piece of its own and is never
// cut. An error of the tokenizer reaches the caller and no pieces are
// returned.
std::vector<std::string> splitIntoBestSentences(std::string_view text, VireonChunkTokenizer& tokenizer, int maxTokens);

} // namespace VireonTextChunker

} // namespace korvane
