#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace korvane {

// The geometry of an English Nemotron streaming model: chunk and cache mel
// frames, the decoder's state size, the blank token and the encoder's
// cache shapes. Default-constructed it describes the 2240 ms model.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    // New 10 ms mel frames one chunk adds.
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    // Mel frames of the previous chunk put in front of each chunk.
    std::int64_t preEncodeCache = 9;
    // Mel frames of one encoder input.
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    bool operator==(const NemotronStreamingConfig&) const = default;

    // Reads a model folder's "metadata.json": every member is optional and
    // falls back on its own (the 1120 ms geometry); an integer member counts
    // when it is a number with an integral value within 64 bits, a shape
    // when every element is one. Throws the file's PosixError, the parser's
    // JsonDecodingError and ASRError::processingFailed("Invalid
    // metadata.json format") for a top level that is not an object.
    static NemotronStreamingConfig fromMetadata(const std::filesystem::path& url);

    // Samples of one chunk: chunkMelFrames × 160 (nothing checks for
    // overflow here; validateForDecoding does).
    std::int64_t chunkSamples() const;

    // Refuses, with ASRError::processingFailed, a geometry the recognizer's
    // arithmetic cannot serve: sizes that are not positive, a pre-encode
    // cache longer than the encoder input, a blank id outside 32 bits, a
    // chunk whose sample count overflows, cache shapes with a dimension
    // below 1 or a mel extractor of another width than `melFeatures`.
    void validateForDecoding(std::int64_t extractorMels) const;
};

} // namespace korvane
