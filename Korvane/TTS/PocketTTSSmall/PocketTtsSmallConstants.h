#pragma once

#include "Korvane/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallArch.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallStateInfo.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallVoice.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Everything of a small pack folder but its Core ML bundles: the two JSON
// records, the float tables and the tokenizer of "constants_bin", and the
// two kinds of voices ("constants_bin/<name>.safetensors" key/value
// snapshots, "voices/<name>.safetensors" conditioning rows). Immutable once
// loaded; the manager, its engines and sessions share one.
struct PocketTtsSmallConstants {
    PocketTtsSmallArch arch;
    PocketTtsSmallStateInfo state;
    // `ldim` values: the latent that stands in for a previous frame.
    std::vector<float> bosEmbedding;
    // `textVocab` rows of `dModel` values.
    std::vector<float> textEmbedTable;
    std::shared_ptr<const SentencePieceTokenizer> tokenizer;
    // `dModel` values, or empty when the pack has none.
    std::vector<float> bosBeforeVoice;
    // A positive multiple of `dModel` values, or empty when the pack has none.
    std::vector<float> speakerProjWeight;
    std::filesystem::path constantsBinDirectory;
    // Need not exist.
    std::filesystem::path voicesDirectory;

    // Reads the pack folder. Throws the errors of the two JSON records,
    // PocketTtsConstantsLoader.LoadError for a missing or mis-sized table
    // or a missing "tokenizer.model" (checked after the tables), the
    // tokenizer's parse error, or the file system's error.
    static PocketTtsSmallConstants load(const std::filesystem::path& packDirectory);

    // Every voice of both folders by name, once each, sorted.
    std::vector<std::string> voiceNames() const;
    // Whether the voice has a key/value snapshot in "constants_bin".
    bool hasKVSnapshot(std::string_view voice) const;
    // The key/value-snapshot voice. Throws LoadError (file missing, layers
    // missing or of the wrong shape, size, offset or length) or the
    // safetensors reader's error.
    PocketTtsSmallVoice loadVoice(std::string_view voice) const;

    struct Conditioning {
        // `count` rows of `dModel` values (any remainder of a short last
        // row included as read).
        std::vector<float> rows;
        std::int64_t count = 0;
    };
    // The conditioning rows of a "voices" voice: the tensor "emb", or the
    // only tensor of a one-tensor file. Throws LoadError or the reader's error.
    Conditioning loadVoiceConditioning(std::string_view voice) const;

    // One `dModel` row per id, ids clamped to the table.
    std::vector<float> embed(std::span<const std::int32_t> ids) const;

private:
    static std::vector<float> loadFloats(const std::filesystem::path& url, std::int64_t expected);
    static std::vector<float> loadFloatsMultipleOf(const std::filesystem::path& url, std::int64_t multipleOf);
};

} // namespace korvane
