#pragma once

// The paragraph both PocketTTS benchmarks speak: words of the tiny
// SentencePiece model's corpus, so the test tokenizer cuts it as a real one
// cuts prose, in sentences of 7 to 17 words.

#include <string>

namespace bench {

inline const std::string pocketTtsParagraph =
    "the quick brown fox jumps over a lazy dog while seven small speech models read tokens aloud. "
    "a lazy dog reads pieces of text for everyone. the seven models read the quick tokens and pieces aloud. "
    "everyone reads the text while the brown fox jumps. small models read aloud for a dog.";

} // namespace bench
