#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// The multilingual cache-aware streaming recognizer.
//
// Its tensor routines copy 32-bit floats between multi-arrays, reading and
// writing every array through its own strides (model outputs may be
// padded); the arrays they create are dense 32-bit float. They check what
// they are given and throw ASRError::processingFailed, before writing
// anything, for an array of another rank or element type, too few bands,
// a frame index outside the source or a destination too small, so no
// element outside an array is ever touched. The static forms touch only
// their arguments and may run on any thread (the next chunk's mel input is
// built in the background).
class StreamingNemotronMultilingualAsrManager {
public:
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    // The encoder's mel input [1, melFeatures, totalMelFrames]: the cache
    // (may be null) at frames 0.., the chunk's first totalMelFrames −
    // preEncodeCache frames from frame preEncodeCache, zeros elsewhere.
    static Array prependMelCachePure(const Array& melCache, const platform::coreml::MLMultiArray& chunkMel,
                                     std::int64_t totalMelFrames, std::int64_t melFeatures,
                                     std::int64_t preEncodeCache);
    // The next mel cache [1, melFeatures, C]: the chunk's last C =
    // min(frames, preEncodeCache) frames in order.
    static Array extractMelCachePure(const platform::coreml::MLMultiArray& chunkMel, std::int64_t melFeatures,
                                     std::int64_t preEncodeCache);

    // Step 0 of a decoder output [1, H, U] as [1, H, 1].
    static Array sliceDecoderOutput(const platform::coreml::MLMultiArray& decoderOutput);
    // Frame t of a channel-major encoder output [1, D, T] into the first D
    // elements of the destination, or as a new [1, D, 1].
    static void fillEncoderStep(platform::coreml::MLMultiArray& destination,
                                const platform::coreml::MLMultiArray& encoded, std::int64_t timeIndex);
    static Array extractEncoderStep(const platform::coreml::MLMultiArray& encoded, std::int64_t timeIndex);
    // Frame t of a time-major encoder projection [1, T, P] into the first P
    // elements of the destination, or as a new [1, 1, P].
    static void fillEncoderProjStep(platform::coreml::MLMultiArray& destination,
                                    const platform::coreml::MLMultiArray& encoderProj, std::int64_t timeIndex);
    static Array extractEncoderProjStep(const platform::coreml::MLMultiArray& encoderProj, std::int64_t timeIndex);

    // Root-mean-square level under which a chunk counts as silent:
    // "KORVANE_VAD_RMS_THRESHOLD" when it is a decimal number above 0 and
    // below 1, else 0, which turns the silent-chunk gate off.
    static float vadRmsThreshold();
    // Silent chunks in a row still decoded before the gate skips:
    // "KORVANE_VAD_HANGOVER_CHUNKS" when it is a whole decimal integer above
    // 0, else 2.
    static std::int64_t vadHangoverChunks();
    // Both settings are read once per process; this reads them again, for
    // tests that change the environment.
    static void rereadVadSettings();

    // A final transcript as a sentence: trimmed, its first character
    // upper-cased and an end mark added when it has none ("。" for a
    // language code starting "zh" or "ja", "." otherwise). Text that is
    // empty or only white space comes back as it was.
    static std::string tidyTerminalPunctuation(std::string_view text, std::optional<std::string_view> language);
};

} // namespace korvane
