#pragma once

#include <cstdint>

namespace korvane {

// The sizes that a Chatterbox model set's tables, voice and model arrays
// are held against when they load and run. Production uses the two presets,
// which are the family's constants; a scaled-down record lets a small model
// set walk the same road.
struct ChatterboxDimensions {
    // Width of every embedding row fed to T3.
    std::int64_t hiddenSize = 0;
    // Layers of the decoder's key/value state and values per layer and
    // state buffer (guidance rows x heads x positions x head width).
    std::int64_t layerCount = 0;
    std::int64_t layerElements = 0;
    // Least rows of the text-token and speech-token tables.
    std::int64_t textVocabSize = 0;
    std::int64_t outputVocabSize = 0;
    // Prefill window and decoder cache in positions (least rows of the
    // position tables of the multilingual model).
    std::int64_t prefillLength = 0;
    std::int64_t maxContext = 0;

    bool operator==(const ChatterboxDimensions&) const = default;

    // 1024 wide, 30 layers of 2 x 16 x 1024 x 64 values, 2454 text and 8194
    // speech rows, 256 prefill and 1024 cache positions.
    static ChatterboxDimensions multilingual();
    // 768 wide, 12 layers of 12 x 1536 x 64 values, 50276 text and 6563
    // speech rows, 512 prefill and 1536 cache positions.
    static ChatterboxDimensions nano();
};

} // namespace korvane
