#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace platform::foundation {
class JsonValue;
class JsonDecodingContext;
} // namespace platform::foundation

namespace korvane {

// "pocket_state.json" of a small PocketTTS pack: the functions of its
// stateful model, the key/value cache length, the rows one prefill call
// takes, and the Mimi decoder's state layout with its ring of phases.
// Checked for consistency when loaded.
struct PocketTtsSmallStateInfo {
    using ShapeTable = std::map<std::string, std::vector<std::int64_t>>;

    std::vector<std::string> functions;
    std::int64_t kvCacheLen = 0;
    std::int64_t condPrefillTMax = 0;
    std::int64_t mimiPhases = 0;
    std::int64_t mimiCapacity = 0;
    std::int64_t mimiTokensPerFrame = 0;
    // Convolution-state tensors the Mimi decoder takes and gives back.
    ShapeTable mimiConvIO;
    // Mimi state buffers inside the stateful model (fused decoding).
    ShapeTable mimiState;

    // "pocket_state.json" of the pack folder. Throws
    // PocketTTSError.modelNotFound when it is missing, the file system's or
    // the JSON decoder's error, and processingFailed when the numbers do not
    // fit together (tokens per frame not positive or not dividing the
    // capacity, phases not twice the slots, an empty cache or prefill
    // window, or no slots at all).
    static PocketTtsSmallStateInfo load(const std::filesystem::path& packDirectory);

    // Frames 0 ... s - 1 of an utterance take the phases 0 ... s - 1; later
    // frames cycle through s ... 2s - 1 (s = capacity / tokens per frame).
    std::int64_t mimiPhase(std::int64_t frame) const;
    bool hasFusedGenerateDecode() const;

    bool operator==(const PocketTtsSmallStateInfo&) const = default;

    static PocketTtsSmallStateInfo fromJson(const platform::foundation::JsonValue& json,
                                            platform::foundation::JsonDecodingContext& context);
    platform::foundation::JsonValue toJson() const;
};

} // namespace korvane
