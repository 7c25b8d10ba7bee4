#pragma once

#include "Korvane/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include <memory>
#include <optional>
#include <vector>

namespace korvane {

// What a PocketTTS language pack keeps beside its models, read from its
// "constants_bin" folder. Immutable once loaded; holders share one bundle
// (`std::shared_ptr<const PocketTtsConstantsBundle>`) rather than copying
// the embedding table.
struct PocketTtsConstantsBundle {
    // Exactly 32 values: the begin-of-sequence latent frame.
    std::vector<float> bosEmbedding;
    // Row-major, 1024 values a row, one row per text token id.
    std::vector<float> textEmbedTable;
    std::shared_ptr<const SentencePieceTokenizer> tokenizer;
    // Exactly 1024 values, placed before a cloned voice's prompt; absent in
    // older packs.
    std::optional<std::vector<float>> bosBeforeVoice;
};

} // namespace korvane
