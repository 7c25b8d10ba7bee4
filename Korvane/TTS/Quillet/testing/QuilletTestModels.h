#pragma once

#include <filesystem>
#include <string>

// Tiny Quillet models with the family's feature names, whose arithmetic a
// test can follow:
// - the text model's "duration" is every input id times `durationScale`, so
//   the ids script the frame counts; "d" and "asr_tok" repeat the ids over
//   224 and 512 channels;
// - the acoustic model's "audio" is its "noise" flattened, plus
//   `featureWeight` times the sum of everything in "en" and "asr", plus the
//   speaker index when the model takes one.
// Voiced models (version 1.2) declare a "voice" input, which a prediction
// without it fails for.
namespace korvane::testing {

enum class QuilletDurationLayout { batchByTokens, tokens, batchByRowByTokens, tokensByOne };

struct QuilletTestModelOptions {
    bool voiced = false;
    float durationScale = 0.1f;
    QuilletDurationLayout durationLayout = QuilletDurationLayout::batchByTokens;
    float featureWeight = 0.0f;
};

// "QuilletText.mlmodelc" and "QuilletAcoustic.mlmodelc" in `folder`.
void writeQuilletTextModel(const std::filesystem::path& folder, const QuilletTestModelOptions& options = {});
void writeQuilletAcousticModel(const std::filesystem::path& folder, const QuilletTestModelOptions& options = {});
// "vocab.json": each Unicode scalar of `characters` with ids from 1 up.
void writeQuilletVocab(const std::filesystem::path& folder, const std::string& characters);
// All three files.
void writeQuilletRepository(const std::filesystem::path& folder, const std::string& vocabularyCharacters,
                            const QuilletTestModelOptions& options = {});

} // namespace korvane::testing
