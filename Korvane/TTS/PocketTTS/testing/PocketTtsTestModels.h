#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Scripted PocketTTS bundles for tests and benchmarks. Their outputs are
// simple functions of their inputs, so a test can tell what a caller sent.
namespace korvane::pockettts::testing {

// "pocket_state.mlmodelc" with the functions "prefill" and "generate" (and
// "generate_no_eos", which lacks the end-of-speech output) over Float16
// state buffers k_cache<n>, v_cache<n> of `cacheShape`:
// - prefill copies k_cache0 into v_cache0, fills k_cache0 with "valid_len"
//   and (with two or more layers) puts the block's 256 conditioning rows
//   into the first rows of k_cache1; with `newPositionOutput` it returns
//   "new_position" = position + valid_len;
// - generate returns "latent_final" = sequence + latent_init and "is_eos" =
//   eosByPosition[position] (the last entry past the table's end), and fills
//   v_cache<last> with the position.
struct StateBundle {
    int layers = 2;
    std::vector<std::int64_t> cacheShape = {1, 512, 16, 64};
    bool newPositionOutput = false;
    std::vector<float> eosByPosition = {-10.0f};

    std::filesystem::path write(const std::filesystem::path& folder,
                                const std::string& name = "pocket_state") const;
};

} // namespace korvane::pockettts::testing

namespace platform::testing {
class LoopbackHub;
}

namespace korvane::pockettts::testing {

// A conditioner that records what it was given instead of conditioning:
// cache 0 becomes the last "conditioning" input, cache 1 (four values) the
// history of the row counts ("valid_len" of a block model, 1 for a step
// model), oldest first; each position grows by that count. Its outputs are
// "block_out", "history_out", "position0_out" and "position1_out".
struct RecordingConditioner {
    // [1, 256, 1024] conditioning and "valid_len" when true, else [1, 1, 1024].
    bool block = true;
    std::filesystem::path write(const std::filesystem::path& folder, const std::string& name) const;
};

// A conditioning step model over stacked caches of the real shape that
// passes the caches through and moves every position on by one, with the
// converter's output names.
struct CountingStepConditioner {
    int layers = 1;
    std::filesystem::path write(const std::filesystem::path& folder, const std::string& name) const;
};

// A one-layer flow-LM step over a two-value cache: "cache_out" repeats the
// cache (or "k_out"/"v_out" with split caches), "position_out" is position + 1,
// "hidden" [1, 1, 1024] holds the position, and "eos" [1, 1, 1] is `eos`
// (as Float16 when `eosFp16`).
struct RecordingFlowStep {
    bool splitCaches = false;
    bool declaresBosEmb = true;
    bool eosFp16 = false;
    float eos = -3.5f;
    std::filesystem::path write(const std::filesystem::path& folder, const std::string& name) const;
};

// The scripted models and files of a whole language pack, at the real
// shapes (six or 24 layers, caches of 512 positions):
// - the GPU conditioner passes caches through and moves every position on
//   by "valid_len"; its cache outputs carry converter numbers;
// - the flow-LM step passes caches through, moves positions on by one,
//   returns the position in every "transformer_out" value and
//   `eosByPosition[position]` (the last entry past the end) as its
//   end-of-speech logit;
// - the flow decoder returns latent_init plus the first 32 transformer values;
// - the Mimi decoder counts frames in its "upsample_partial" state: its
//   audio holds the frame number in the first 1888 samples and the latent
//   in the last 32;
// - the Mimi encoders return the first 125 x 1024 audio samples as
//   conditioning frames;
// - the constants of `writeConstants`, the voice "alba" (a snapshot of
//   `voicePositions` positions) and an initial Mimi state.
struct FixturePack {
    int layers = 6;
    std::vector<float> eosByPosition = {-10.0f};
    bool mimiFp16Audio = false;
    std::int64_t voicePositions = 2;
    bool bosBeforeVoice = true;

    // Writes the pack's files for every placement into `languageRoot`.
    void write(const std::filesystem::path& languageRoot) const;
    // The pack as a cached one below `root` (the store's directory), with
    // the voice-cloning projection files beside it, so that loading it asks
    // the hub for nothing; returns the pack folder.
    std::filesystem::path install(const std::filesystem::path& root, const std::string& languageFolder) const;
    // Only the constants folder (constants, voice, Mimi initial state).
    void writeConstantsFolder(const std::filesystem::path& languageRoot) const;
    // The pack's Mimi decoder alone, "mimi_decoder.mlmodelc" in `folder`.
    std::filesystem::path writeMimiDecoder(const std::filesystem::path& folder) const;
    // The fused flow decoder alone.
    static std::filesystem::path writeFlowDecoder(const std::filesystem::path& folder, const std::string& name);
    // A Mimi encoder bundle named `name` in `folder`.
    static std::filesystem::path writeMimiEncoder(const std::filesystem::path& folder, const std::string& name);
};

// Puts every file below `folder` on the hub under `repository` at
// `prefix` + its path relative to `folder`.
void publishFolder(platform::testing::LoopbackHub& hub, const std::string& repository,
                   const std::filesystem::path& folder, const std::string& prefix);

} // namespace korvane::pockettts::testing
