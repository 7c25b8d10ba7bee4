#pragma once

#include "Korvane/TTS/Chatterbox/ChatterboxDimensions.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Tiny Chatterbox model sets for tests: prefill and stateful decode bundles
// whose logits are rows of a constant table, flow and vocoder bundles that
// echo the tokens they are given, and the tables, voice and tokenizer files
// that go with them.
namespace korvane::testing {

// What the scripted decoders answer. The prefill answers row 0; a decode
// step answers the row its fed token selects: the tables give each speech
// token's embedding the row number as its first value.
struct ChatterboxScript {
    // Token to logit; every other logit of the row is 0.
    std::vector<std::map<std::int64_t, float>> rows = {{}};
    std::map<std::int64_t, std::int64_t> rowOfToken;

    // The prefill emits tokens[0] and feeding tokens[i] emits tokens[i + 1]
    // (the tokens distinct), each with `logit` against 0 for the rest.
    static ChatterboxScript chain(const std::vector<std::int64_t>& tokens, float logit = 60.0f);
};

// The small dimension records of the test model sets: four-wide rows, two
// layers of eight state values, the real vocabularies and windows.
ChatterboxDimensions smallMultilingualDimensions();
ChatterboxDimensions smallNanoDimensions();

struct ChatterboxDecoderOptions {
    // Bundles that need an input nobody gives, so that running them fails:
    // a test proves that the prefill or a decode step never ran.
    bool trapPrefill = false;
    bool trapDecode = false;
};

// "inputs_embeds" [batch, prefillLength, width], "input_len" [1] in;
// "logits" [batch, vocab] (row 0 of the script), "kv_k", "kv_v" (layer x
// elements, value i of kv_k is i / 8 and of kv_v -i / 4) and, for the
// multilingual batch of two, "align_attn" [3, 2, maxContext] of zeros.
std::filesystem::path writeScriptedPrefill(const std::filesystem::path& folder, std::string_view name,
                                           const ChatterboxDimensions& dimensions, std::int64_t batch,
                                           const ChatterboxScript& script, const ChatterboxDecoderOptions& options = {});
// States "kv_k_<i>", "kv_v_<i>"; "inputs_embeds" [batch, 1, width] and
// "cur_len" [1] in; "logits" [batch, vocab], the row named by the first
// embedding value, and for the batch of two "align_attn" [3, maxContext]
// of zeros.
std::filesystem::path writeScriptedDecode(const std::filesystem::path& folder, std::string_view name,
                                          const ChatterboxDimensions& dimensions, std::int64_t batch,
                                          const ChatterboxScript& script, const ChatterboxDecoderOptions& options = {});
// The flow's inputs in; "mel" [1, 80, E] whose every band holds the tokens
// as numbers in frames 0 ..< F and zeros after.
std::filesystem::path writeEchoFlow(const std::filesystem::path& folder, std::string_view name,
                                    std::int64_t flowTokens);
// The vocoder's inputs in; "audio" [1, 480 E] repeating band 0 of the mel
// 480 times per frame.
std::filesystem::path writeEchoVocoder(const std::filesystem::path& folder, std::string_view name,
                                       std::int64_t melFrames);

struct ChatterboxRepositoryOptions {
    ChatterboxDimensions dimensions;
    ChatterboxScript script;
    std::int64_t condRows = 2;
    std::int64_t promptTokens = 0;
    ChatterboxDecoderOptions decoder;
};

// A complete "chatterbox-multilingual" folder: the four bundles, tables,
// the default voice and a tokenizer of single letters (ids 10 to 35 for
// "a" to "z", "." 36, "," 37, "[UNK]" 1) with the added tokens "[en]" 5,
// "[fr]" 6 and "[SPACE]" 7.
void writeMultilingualRepository(const std::filesystem::path& repoDir, const ChatterboxRepositoryOptions& options);
void writeMultilingualTables(const std::filesystem::path& path, const ChatterboxDimensions& dimensions,
                             const ChatterboxScript& script, std::int64_t textRows = -1);
void writeMultilingualTokenizer(const std::filesystem::path& path);

// A complete "chatterbox-nano" folder for one capacity ("extended" writes
// the extended flow and vocoder in place of the standard ones): the byte
// tokenizer knows the letters, "." and the space character, each alone.
void writeNanoRepository(const std::filesystem::path& repoDir, const ChatterboxRepositoryOptions& options,
                         bool extended = false);
void writeNanoTables(const std::filesystem::path& path, const ChatterboxDimensions& dimensions,
                     const ChatterboxScript& script, std::int64_t width = -1);
void writeNanoTokenizer(const std::filesystem::path& tokenizerFolder);

// A voice of `condRows` conditioning rows of `width`, `promptTokens` prompt
// tokens (1, 2, ...) with 2 feature rows each, and 192 embedding values.
void writeVoice(const std::filesystem::path& path, std::int64_t width, std::int64_t condRows,
                std::int64_t promptTokens);

} // namespace korvane::testing
