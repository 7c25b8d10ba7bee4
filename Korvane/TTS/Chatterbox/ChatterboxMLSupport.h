#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
class MLState;
} // namespace platform::coreml

namespace korvane {

// Reading model arrays into flat float lists and seeding a stateful
// decoder's key/value buffers from a prefill's outputs. No state of its own.
struct ChatterboxMLSupport {
    ChatterboxMLSupport() = delete;

    // Every element of a 16- or 32-bit float array whose innermost
    // dimension is contiguous, in row-major order; outer strides may be
    // padded. ChatterboxError::processingFailed for another element type or
    // innermost stride.
    static std::vector<float> floatBuffer(const platform::coreml::MLMultiArray& array);
    // The same, refusing an array of fewer than `minimumCount` elements
    // before reading it (`what` names it in the message).
    static std::vector<float> floatBuffer(const platform::coreml::MLMultiArray& array, std::int64_t minimumCount,
                                          std::string_view what);

    // Copies `layerCount` blocks of `layerElements` values of each source,
    // layer after layer, into the state's half-precision buffers "kv_k_<i>"
    // and "kv_v_<i>". Both sources, every buffer's presence, type and size
    // are checked before the first value is written, so a failure
    // (ChatterboxError::processingFailed) leaves the state as it was.
    static void seedState(platform::coreml::MLState& state, const platform::coreml::MLMultiArray& kvK,
                          const platform::coreml::MLMultiArray& kvV, std::int64_t layerCount,
                          std::int64_t layerElements);
};

} // namespace korvane
