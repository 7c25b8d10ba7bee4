#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

// A key/value cache snapshot of a pack voice: the transformer's caches and
// positions after it has consumed the voice prompt.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // The [2, 1, S, 16, 64] cache (keys, then values), row-major.
        std::vector<float> cache;
        // The layer's cache position.
        std::int64_t offset = 0;
    };

    // Element i belongs to layer i.
    std::vector<LayerCache> layers;
    // S, the filled sequence length of every layer's cache.
    std::int64_t cacheSeqLen = 0;
};

// A PocketTTS voice: either conditioning frames to prefill (a cloned voice)
// or a ready cache snapshot (a shipped voice).
struct PocketTtsVoiceData {
    // `promptLength` rows of 1024 values, row after row; empty for a
    // snapshot voice.
    std::vector<float> audioPrompt;
    // 0 for a snapshot voice.
    std::int64_t promptLength = 0;
    // Absent (null) for a prompt voice. Shared and immutable: a 24-layer
    // snapshot holds tens of megabytes, and every session of a voice reads
    // the same one.
    std::shared_ptr<const PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

} // namespace korvane
