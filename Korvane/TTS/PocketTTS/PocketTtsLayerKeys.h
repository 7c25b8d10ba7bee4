#pragma once

#include "Korvane/Error.h"
#include "platform/coreml/MLModelDescription.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// The output names of a cache-carrying PocketTTS transformer model (the
// conditioner or the flow-LM step), one per layer where the name is per
// layer. The GPU build's names are whatever the converter gave them and are
// found in the model's description; the ANE build's are fixed.
struct PocketTtsLayerKeys {
    enum class ModelKind {
        // Caches and positions only.
        conditioner,
        // Caches, positions, the transformer output and the end-of-speech logit.
        flowLM,
    };

    class DiscoveryError : public Error {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };

        // "PocketTTS layer-key discovery on <model>: expected <n> cache
        // outputs, found <m>".
        static DiscoveryError shapeMismatch(std::string modelName, std::int64_t expectedLayers,
                                            std::int64_t actualCaches);
        // "... on <model>: <c> cache outputs but <p> position outputs".
        static DiscoveryError positionMismatch(std::string modelName, std::int64_t cacheCount,
                                               std::int64_t positionCount);
        // "PocketTTS <model> missing flowlm outputs (transformer=<b>, eos=<b>)".
        static DiscoveryError missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos);

        Kind kind() const { return kind_; }
        std::string_view typeName() const noexcept override { return "PocketTtsLayerKeys.DiscoveryError"; }

    private:
        DiscoveryError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}
        Kind kind_;
    };

    // Output of each layer's cache (keys and values together, shape
    // [2, 1, 512, 16, 64], unless `vCacheKeys` is present), index = layer.
    std::vector<std::string> cacheKeys;
    // Output of each layer's value cache when keys and values are separate.
    std::optional<std::vector<std::string>> vCacheKeys;
    // Output of each layer's next position ([1]), index = layer.
    std::vector<std::string> positionKeys;
    // The flow-LM's [1, 1, 1024] transformer output; absent for conditioners.
    std::optional<std::string> transformerOut;
    // The flow-LM's [1, 1, 1] end-of-speech logit; absent for conditioners.
    std::optional<std::string> eosLogit;

    bool operator==(const PocketTtsLayerKeys&) const = default;

    // Sorts the description's multi-array outputs by exact shape: caches
    // ordered by the converter's number after "new_cache_" (unnumbered ones
    // last, by name), positions by their trailing number. Throws
    // DiscoveryError when the counts differ from `expectedLayers` or a
    // flow-LM lacks its transformer or end-of-speech output.
    static PocketTtsLayerKeys discover(const platform::coreml::MLModelDescription& description, ModelKind kind,
                                       std::int64_t expectedLayers, const std::string& modelName);
    // The fixed ANE names: new_k_cache<n>, new_v_cache<n>, new_position<n>,
    // and "transformer_out" and "is_eos" for the flow LM.
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);
    // The decimal number the name ends in, or nothing (no digits at the end,
    // other numerals, or more than 64 bits hold).
    static std::optional<std::int64_t> trailingNumber(std::string_view name);

private:
    static std::optional<std::int64_t> cacheLayerIndex(std::string_view name);
};

} // namespace korvane
