#pragma once

#include "Korvane/TTS/Chatterbox/ChatterboxDimensions.h"
#include "Korvane/TTS/Chatterbox/SafetensorsFile.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace korvane {

// The embedding tables of the multilingual T3 model and the conditioning of
// a voice, read from safetensors files beside the model bundles.
struct ChatterboxTables {
    using Table = ChatterboxTableData;

    // One speaker's conditioning.
    struct Voice {
        // Conditioning rows in T3 width.
        Table condEmb;
        // Speech tokens of the voice's prompt.
        std::vector<std::int32_t> promptTokens;
        // Two 80-wide feature frames per prompt token.
        Table promptFeat;
        // The voice's 192-value speaker embedding.
        std::vector<float> embedding;

        bool operator==(const Voice&) const = default;
    };

    // The two tables of Chatterbox Nano.
    struct Nano {
        Table textEmb;
        Table speechEmb;

        bool operator==(const Nano&) const = default;
    };

    static constexpr std::int64_t promptFeatureWidth = 80;
    static constexpr std::int64_t maxPromptFeatureRows = 1000;
    static constexpr std::int64_t speakerEmbeddingSize = 192;

    Table textEmb;
    Table speechEmb;
    Table textPos;
    Table speechPos;

    bool operator==(const ChatterboxTables&) const = default;

    // "text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb", in this
    // order; the first failure ends the load.
    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    // "t3_cond_emb", "prompt_feat", "prompt_token" (I32) and "embedding";
    // no dimension is tested here.
    static Voice loadVoice(const std::filesystem::path& voiceURL);
    // All four tables `hiddenSize` wide with at least the text vocabulary,
    // the output vocabulary, the prefill window and the cache in rows
    // ("tables dimensions mismatch"), then the voice at that width
    // ("voice dimensions mismatch").
    static void validate(const ChatterboxTables& tables, const Voice& voice,
                         const ChatterboxDimensions& dimensions = ChatterboxDimensions::multilingual());
    // The voice test alone: `condEmb` `width` wide, 80-wide prompt features
    // of two rows per prompt token and at most 1000 rows, 192 embedding
    // values.
    static void validateVoice(const Voice& voice, std::int64_t width);
};

} // namespace korvane
