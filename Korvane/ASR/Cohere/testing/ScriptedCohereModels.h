#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Tiny Cohere encoder and decoder bundles under the real feature names, for
// driving the pipeline through the real ML-program runtime with answers the
// test chooses.
namespace korvane::testing {

// "input_features" [1, 128, 3500] Float32 and "feature_length" [1] Int32 in;
// "hidden_states" [1, frames, 4] out, every frame holding the feature length
// and the mel values at (row 0, frame 0), (row 127, frame 3499) and
// (row 1, frame 0).
struct ScriptedCohereEncoder {
    std::int64_t frames = 438;
    // Names the output "states" instead.
    bool omitHiddenStates = false;

    // Writes `<folder>/cohere_encoder.mlmodelc` and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder) const;
};

// A cache-external decoder: "input_id", "position_id" [1, 1] Int32,
// "encoder_hidden_states" [1, encoderFrames, 4] Float32, the masks, and the
// eight layers' "k_cache_i"/"v_cache_i" [1, 8, C, 128] in; "logits" [1, 1, 1,
// vocabularySize] and "k_cache_i_out"/"v_cache_i_out" out.
//
// The scores pick `script[position]` (the last entry for later positions).
// Each returned cache is the given one plus 1, so at step s every cache
// should hold s; when the first values of the caches, or the self-attention
// mask, are not what step "position_id" should get, the end token (3) wins
// instead, so a pipeline that drops the returned caches or builds a wrong
// mask stops early.
struct ScriptedCohereDecoder {
    enum class Variant { v3, v2, v1 };

    Variant variant = Variant::v3;
    std::int64_t cacheLength = 24;
    bool float32Caches = false;
    std::int64_t vocabularySize = 32;
    std::int64_t encoderFrames = 438;
    std::vector<std::int64_t> script = {5};
    // The returned caches hold zeros instead.
    bool forgetsCaches = false;
    std::optional<std::int64_t> omitCacheOutputOfLayer;
    bool omitLogits = false;
    // What a damaged decoder gives (NaN, an infinity): the score of id 0 in
    // every row, or every score of every row (the script then picks nothing).
    std::optional<double> firstScore;
    std::optional<double> everyScore;

    // The bundle name of the variant, without ".mlmodelc".
    std::string_view fileName() const;
    // Writes `<folder>/<fileName()>` and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder) const;
};

} // namespace korvane::testing
