/*
 * Fills the size record from each family's constants. The initialisers are positional and all of
 * one type, so a changed member order would still compile with wrong sizes.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxDimensions.h"

#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoConstants.h"

namespace korvane {

ChatterboxDimensions ChatterboxDimensions::multilingual() {
    using C = ChatterboxConstants;
    // Two guidance rows share each layer's buffer.
    return {C::hiddenSize,    C::layerCount,      2 * C::kvHeads * C::maxContext * C::headDim,
            C::textVocabSize, C::outputVocabSize, C::prefillLength,
            C::maxContext};
}

ChatterboxDimensions ChatterboxDimensions::nano() {
    using C = ChatterboxNanoConstants;
    // One row per layer, so no factor of two: 12 x 1536 x 64 = 1,179,648 values.
    return {C::hiddenSize,    C::layerCount,      C::kvHeads * C::maxContext * C::headDim,
            C::textVocabSize, C::outputVocabSize, C::prefillLength,
            C::maxContext};
}

} // namespace korvane
