#pragma once

#include "platform/foundation/JsonValue.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Small PocketTTS packs as tests and benchmarks write them: the two JSON
// records, the tables, the tiny SentencePiece model trained at build time,
// both kinds of voices, and scripted stateful bundles whose outputs tell a
// test what the engine sent.
namespace korvane::pocketttssmall::testing {

using Object = platform::foundation::JsonValue::Object;

// "arch.json" of a tiny pack: width 8, two layers of two key/value heads of
// four channels, latents of four values, 40 tokens, frames of 16 samples at
// 24000 Hz, threshold -4, temperature 0.7, end of speech from step 2; no
// optional key.
Object archObject();
// "pocket_state.json" of a tiny pack: all three functions, 512 cache
// positions, prefill windows of four rows, a ring of 8 phases (capacity 8,
// two tokens a frame), convolution tensors "conv_a" [1, 2] and "conv_b"
// [1, 3], and the fused Mimi buffer "mimi_buf" [1, 2].
Object stateObject();
void writeJson(const std::filesystem::path& file, const Object& object);
std::int64_t integerField(const Object& object, const std::string& key);

// A key/value-snapshot voice: layer l's cache holds the values
// l * 100 + i / 8 (keys first, then values), its offset is `offset` (n by
// default).
std::string snapshotVoiceFile(int layers, std::int64_t n, std::int64_t heads, std::int64_t headDim,
                              std::optional<std::int64_t> offset = std::nullopt);
// A conditioning voice of one tensor `name`, [1, rows, width], row r
// holding r + 1 in every value.
std::string conditioningVoiceFile(std::int64_t rows, std::int64_t width, const std::string& name = "emb");

// The files of a pack folder (no bundles): the JSON records, a
// begin-of-sequence latent 0.5, 1.5, ..., a table whose row r holds r in
// every value, the tokenizer, and the voices.
struct SmallPack {
    Object arch = archObject();
    Object state = stateObject();
    // In "constants_bin", each a snapshot of `snapshotPositions` positions.
    std::vector<std::string> snapshotVoices = {"alba"};
    std::int64_t snapshotPositions = 3;
    // In "voices", each of `conditioningRows` rows.
    std::vector<std::string> conditioningVoices;
    std::int64_t conditioningRows = 5;

    void write(const std::filesystem::path& pack) const;
};

// "pocket_state.mlmodelc" for the tiny pack, over Float16 state buffers
// k_cache<i>, v_cache<i> of `cacheShape` (and the Mimi buffers in
// "generate_decode"):
// - "prefill" moves k_cache0 into v_cache0 and fills k_cache0 with
//   "valid_len", k_cache1 with the sum of the window's conditioning and
//   v_cache1 with "position"; with `newPositionExtra` it reports
//   "new_position" = position + valid_len + extra;
// - "generate" and "generate_decode" return "latent_final" = sequence +
//   latent_init (the first `latentOutputs` values) and "is_eos" =
//   eosByPosition[position] (the last entry past the end);
// - "generate_decode" also counts in its first Mimi buffer, returns every
//   convolution input plus one as "<name>_out", and "audio" of
//   `frameSize` samples: the phase, the Mimi count, the first value of the
//   first convolution input, the position, the whole latent, then ones.
struct SmallStateBundle {
    int layers = 2;
    std::vector<std::int64_t> cacheShape = {1, 512, 2, 4};
    std::int64_t dModel = 8;
    std::int64_t window = 4;
    std::int64_t ldim = 4;
    std::int64_t phases = 8;
    std::int64_t frameSize = 16;
    std::map<std::string, std::vector<std::int64_t>> conv = {{"conv_a", {1, 2}}, {"conv_b", {1, 3}}};
    std::map<std::string, std::vector<std::int64_t>> mimiState = {{"mimi_buf", {1, 2}}};
    std::vector<float> eosByPosition = {-10.0f};
    std::optional<float> newPositionExtra;
    std::int64_t latentOutputs = 4;
    // An output "generate_decode" leaves out.
    std::optional<std::string> omittedOutput;
    bool withGenerate = true;
    bool withGenerateDecode = true;

    std::filesystem::path write(const std::filesystem::path& folder, const std::string& name = "pocket_state") const;
};

// "mimi_decoder.mlmodelc" of the two-model path: "latent" and "phase" in,
// "audio" laid out as the fused function's (zeros for the Mimi count and
// the position) and every convolution input plus one as "<name>_out".
struct SmallMimiDecoder {
    std::int64_t latentSize = 4;
    std::int64_t phases = 8;
    std::int64_t frameSize = 16;
    std::map<std::string, std::vector<std::int64_t>> conv = {{"conv_a", {1, 2}}, {"conv_b", {1, 3}}};
    std::optional<std::string> omittedOutput;

    std::filesystem::path write(const std::filesystem::path& folder) const;
};

// Where each value sits in a frame's audio.
struct AudioSlots {
    static constexpr std::size_t phase = 0;
    static constexpr std::size_t mimiCount = 1;
    static constexpr std::size_t convFirst = 2;
    static constexpr std::size_t position = 3;
    static constexpr std::size_t latent = 4;
};

} // namespace korvane::pocketttssmall::testing
