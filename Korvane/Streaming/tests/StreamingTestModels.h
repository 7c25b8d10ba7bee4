#pragma once

#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Streaming/StreamingChunkSize.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Scripted end-of-utterance model folders for the recognizer's tests.
namespace korvane::testing {

// The streaming encoder of a chunk size ("audio_signal" [1, 128, mel
// frames], "audio_length", the four state tensors in; "encoded_output"
// [1, width, frames] and the four "new_…" tensors out) that counts: every
// state tensor comes back raised by 1, so the cache length holds the number
// of windows seen, and frame t of window w holds w × frames + t in every
// value, the frame's index in the stream.
struct CountingStreamingEncoder {
    StreamingChunkSize chunkSize = StreamingChunkSize::ms160;
    std::int64_t width = 4;
    // Encoder frames per window; more than the chunk size decodes.
    std::int64_t frames = 3;
    bool omitEncodedOutput = false;
    bool omitTimeCache = false;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "streaming_encoder") const;
};

// What the joint answers at a stream frame and step (the step being one
// more than the tokens emitted since the decoder state was zeroed); blank
// everywhere else.
using TokenScript = std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>;

inline constexpr std::int64_t blank = 1026;
inline constexpr std::int64_t endOfUtterance = 1024;

// A complete model folder: the counting encoder, the counting decoder, a
// scripted joint over `streamFrames` frames and `steps` steps, a
// "vocab.json" of the given members and, when asked, the fused step with
// the same script.
struct EouModelFolder {
    CountingStreamingEncoder encoder;
    TokenScript script;
    std::int64_t streamFrames = 64;
    std::int64_t steps = 8;
    std::string vocabJson = R"({"5": "\u2581hel", "6": "lo", "7": "\u2581world", "8": "\u2581again"})";
    bool withFusedStep = false;

    std::filesystem::path write(const std::filesystem::path& folder) const;
};

} // namespace korvane::testing
