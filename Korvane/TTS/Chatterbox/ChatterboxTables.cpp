/*
 * Reads the embedding tables and a voice's conditioning from safetensors files by tensor name, and
 * tests their shapes as a separate step. Loading checks no dimension, so validate, or
 * validateVoice for a voice alone, has to run before code relies on the sizes.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxTables.h"

#include "Korvane/TTS/Chatterbox/ChatterboxError.h"

namespace korvane {

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    ChatterboxTables tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const SafetensorsFile file(voiceURL);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    // Only the flat values are kept, so validateVoice can test their count but not the tensor's
    // shape.
    voice.embedding = file.table("embedding").values;
    return voice;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice,
                                const ChatterboxDimensions& dimensions) {
    // Width must match exactly, while spare rows are accepted: an id or position below the
    // required count still has its row.
    const auto fits = [&](const Table& table, std::int64_t rows) {
        return table.cols == dimensions.hiddenSize && table.rows >= rows;
    };
    if (!fits(tables.textEmb, dimensions.textVocabSize) || !fits(tables.speechEmb, dimensions.outputVocabSize) ||
        !fits(tables.textPos, dimensions.prefillLength) || !fits(tables.speechPos, dimensions.maxContext))
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    validateVoice(voice, dimensions.hiddenSize);
}

void ChatterboxTables::validateVoice(const Voice& voice, std::int64_t width) {
    const auto promptTokens = static_cast<std::int64_t>(voice.promptTokens.size());
    // Two rows per token and the row cap together limit a prompt to 500 tokens; 501 would need
    // 1002 rows and fail. The row count of condEmb is not tested.
    if (voice.condEmb.cols != width || voice.promptFeat.cols != promptFeatureWidth ||
        voice.promptFeat.rows > maxPromptFeatureRows || voice.promptFeat.rows != 2 * promptTokens ||
        static_cast<std::int64_t>(voice.embedding.size()) != speakerEmbeddingSize)
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

} // namespace korvane
