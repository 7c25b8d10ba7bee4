#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The geometry, language prompts and language-tag token ids of a
// multilingual cache-aware streaming model. Default-constructed it
// describes the 1120 ms model with only the "auto" prompt.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    // New 10 ms mel frames one chunk adds.
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    // Mel frames of the previous chunk put in front of each chunk.
    std::int64_t preEncodeCache = 9;
    // Mel frames of one encoder input (cache plus chunk).
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    // Prompt of a language the table does not know.
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t, std::less<>> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    NemotronMultilingualStreamingConfig() = default;
    NemotronMultilingualStreamingConfig(std::int64_t sampleRate, std::int64_t melFeatures, std::int64_t chunkMelFrames,
                                        std::int64_t chunkMs, std::int64_t preEncodeCache, std::int64_t totalMelFrames,
                                        std::int64_t vocabSize, std::int64_t blankIdx, std::int64_t encoderDim,
                                        std::int64_t decoderHidden, std::int64_t decoderLayers,
                                        std::vector<std::int64_t> cacheChannelShape,
                                        std::vector<std::int64_t> cacheTimeShape, std::int64_t numPrompts,
                                        std::int64_t defaultPromptId,
                                        std::map<std::string, std::int64_t, std::less<>> promptDictionary,
                                        std::set<std::int64_t> langTagTokenIds);

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

    // Reads a model folder's "metadata.json". Every member is optional and
    // falls back on its own, a member of the wrong type too; a number
    // counts as an integer when it has no fraction (112.0 is 112). Throws
    // the file's PosixError, the parser's JsonDecodingError,
    // ASRError::processingFailed("Invalid multilingual metadata.json
    // format") for a top level that is not an object, and
    // ASRError::processingFailed naming the member for a "chunk_mel_frames"
    // whose sample count overflows or a "blank_idx", "default_prompt_id" or
    // prompt outside 32 signed bits, which the recognizer narrows to 32 bits.
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& url);

    // The prompt of a language code: the code as given, with "_" as "-",
    // as language-REGION, then the bare language lower-cased; the default
    // prompt for no code or no match.
    std::int64_t promptId(std::optional<std::string_view> language) const;

    // Samples of one chunk: chunkMelFrames × 160 (a value read from a file
    // was checked against overflow).
    std::int64_t chunkSamples() const;
};

} // namespace korvane
