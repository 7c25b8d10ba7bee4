#pragma once

#include "Korvane/Error.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceData.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLState;
} // namespace platform::coreml

namespace korvane {

// The two functions of the stateful PocketTTS model "pocket_state.mlmodelc".
struct PocketTtsStateModels {
    // Feeds conditioning rows into the caches.
    std::shared_ptr<const platform::coreml::MLModel> prefill;
    // Advances the flow LM by one latent frame.
    std::shared_ptr<const platform::coreml::MLModel> generate;
};

// Drives the stateful pipeline: one model state holds every layer's key and
// value cache ("k_cache<n>", "v_cache<n>", Float16, 512 positions of 1024
// values), which both functions update in place; the engine keeps the
// position that goes with it and copies the caches in and out as
// half-precision snapshots. Its operations take the engine's lock, so they
// run one at a time.
class PocketTtsStateEngine {
public:
    // A key/value state in half precision: one buffer per layer of IEEE 754
    // binary16 bit patterns in row-major order, and the position that goes
    // with it. Shared with the small-model runtime; it checks nothing itself.
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;

        bool operator==(const Fp16Snapshot&) const = default;
    };

    class StateError : public Error {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };

        static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string name);

        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        std::string_view typeName() const noexcept override { return "PocketTtsStateEngine.StateError"; }

    private:
        StateError(Kind kind, std::string description, std::string name, std::int64_t expected = 0,
                   std::int64_t actual = 0);
        Kind kind_;
        std::string name_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    struct Frame {
        // 32 values.
        std::vector<float> latent;
        float eosLogit = 0;
    };

    // A fresh state made by the generate function, at position 0.
    PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers);
    ~PocketTtsStateEngine();
    PocketTtsStateEngine(const PocketTtsStateEngine&) = delete;
    PocketTtsStateEngine& operator=(const PocketTtsStateEngine&) = delete;

    // Cache positions written so far.
    float position() const;
    std::int64_t layers() const { return layers_; }

    // Writes the snapshot's buffers, layer by layer, and takes its position
    // once all are written. Throws StateError, or processingFailed for a
    // snapshot with fewer layers than the engine.
    void reset(const Fp16Snapshot& snapshot);
    // Zero caches, position 0.
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    // Writes `tokenCount` rows of 1024 values (a shorter list is padded with
    // zeros) in blocks of 256. Throws the capacity error before any
    // prediction when they do not fit.
    void prefill(std::span<const float> flatConditioning, std::int64_t tokenCount);
    // One latent frame from the previous one and 32 noise values. After a
    // frame whose outputs are unusable (the caches have already advanced)
    // the engine refuses further frames and prefills until it is reset.
    Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);

    // A stored voice snapshot in the engine's form: each half of a layer
    // becomes a 524288-value buffer, zero past the snapshot's rows; the
    // position is the first layer's offset. Throws processingFailed.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers);
    // True when both lists have one length and each stride is the product
    // of the later sizes (two empty lists count).
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

private:
    void writeStateBuffer(std::span<const std::uint16_t> buffer, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);
    void requireUsableState() const;

    mutable std::mutex lock_;
    PocketTtsStateModels models_;
    std::shared_ptr<platform::coreml::MLState> mlState_;
    std::int64_t layers_;
    float position_ = 0;
    bool needsReset_ = false;
};

} // namespace korvane
