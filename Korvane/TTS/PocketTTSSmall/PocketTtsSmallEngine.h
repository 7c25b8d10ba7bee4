#pragma once

#include "Korvane/Error.h"
#include "Korvane/TTS/PocketTTS/PocketTtsStateEngine.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallConstants.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallModels.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
class MLState;
} // namespace platform::coreml

namespace korvane {

// Runs a small pack for one session: one model state (the transformer's
// key/value cache "k_cache<i>"/"v_cache<i>" and, when Mimi runs fused, the
// Mimi decoder's buffers, all half precision), the Mimi convolution state
// that goes in and out of every frame, and the counters `position` and
// `mimiFrame`. Expected order: obtain the voice snapshot once
// (`fp16Snapshot`, or `resetToZero` + `prefill` + `captureSnapshot`); per
// utterance `beginUtterance`; per chunk `reset(with:)` the snapshot and
// `prefill` the chunk's rows, then one `generateDecodeFrame` per frame. The
// Mimi state thus runs on across the chunks of an utterance while the cache
// restarts from the voice for every chunk. Operations take the engine's
// lock, so they run one at a time; an engine belongs to one session.
class PocketTtsSmallEngine {
public:
    using Fp16Snapshot = PocketTtsStateEngine::Fp16Snapshot;
    using MultiArray = std::shared_ptr<platform::coreml::MLMultiArray>;
    using ShapeTable = PocketTtsSmallStateInfo::ShapeTable;

    struct Frame {
        // `ldim` values of "latent_final".
        std::vector<float> latent;
        // Element 0 of "is_eos".
        float eosLogit = 0;
        // `frameSize` samples of "audio".
        std::vector<float> audio;
    };

    class EngineError : public Error {
    public:
        enum class Kind {
            missingOutput,
            stateBufferMismatch,
            unsupportedStateLayout,
            perFrameModelMissing,
            unexpectedInput,
            outputShapeMismatch,
            phaseOutOfRange,
        };

        static EngineError missingOutput(std::string name);
        static EngineError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static EngineError unsupportedStateLayout(std::string name);
        static EngineError perFrameModelMissing(PocketTtsSmallMimiPrecision precision);
        static EngineError unexpectedInput(std::string name);
        static EngineError outputShapeMismatch(std::string name, std::int64_t expected, std::int64_t actual);
        static EngineError phaseOutOfRange(std::int64_t phase, std::int64_t phases);

        Kind kind() const { return kind_; }
        // The buffer, output or input named (empty for the other cases).
        const std::string& name() const { return name_; }
        // Expected and actual counts; the phase and the phase count.
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        PocketTtsSmallMimiPrecision precision() const { return precision_; }
        std::string_view typeName() const noexcept override { return "PocketTtsSmallEngine.EngineError"; }

    private:
        EngineError(Kind kind, std::string description, std::string name = {}, std::int64_t expected = 0,
                    std::int64_t actual = 0,
                    PocketTtsSmallMimiPrecision precision = PocketTtsSmallMimiPrecision::fp16Fused);
        Kind kind_;
        std::string name_;
        std::int64_t expected_;
        std::int64_t actual_;
        PocketTtsSmallMimiPrecision precision_;
    };

    // Checks that the models fit the precision (and, for `fp32`, the Mimi
    // decoder's features fit the pack), derives the convolution state and
    // makes the model state. Throws EngineError or Core ML's error.
    PocketTtsSmallEngine(PocketTtsSmallModels models, std::shared_ptr<const PocketTtsSmallConstants> constants);
    ~PocketTtsSmallEngine();
    PocketTtsSmallEngine(const PocketTtsSmallEngine&) = delete;
    PocketTtsSmallEngine& operator=(const PocketTtsSmallEngine&) = delete;

    PocketTtsSmallMimiPrecision mimiPrecision() const { return models_.mimiPrecision; }
    const PocketTtsSmallArch& arch() const { return constants_->arch; }
    const PocketTtsSmallConstants& constants() const { return *constants_; }
    // Elements of one layer's key or value cache buffer.
    std::int64_t kvBufferElementCount() const;
    // Cache positions in use.
    float position() const;
    // Frames decoded since the last `beginUtterance()`.
    std::int64_t mimiFrame() const;
    const ShapeTable& convSpec() const { return convSpec_; }
    // The convolution inputs in ascending order.
    const std::vector<std::string>& convNames() const { return convNames_; }
    // The convolution state the next frame receives.
    std::map<std::string, MultiArray> convState() const;

    // The voice's layers in half precision, each zero-padded or cut to a
    // cache buffer; the position is its prompt length. Touches no state.
    // Throws processingFailed for a layer count other than the model's or
    // a prompt longer than the cache.
    Fp16Snapshot fp16Snapshot(const PocketTtsSmallVoice& voice) const;
    // Zero caches at position 0.
    void resetToZero();
    // The snapshot's caches and position.
    void reset(const Fp16Snapshot& snapshot);
    Fp16Snapshot captureSnapshot();
    // Zero Mimi state (the fused buffers and the convolution state), frame 0.
    // The cache and position stay.
    void beginUtterance();
    // Writes `tokenCount` rows of `dModel` values into the cache in windows
    // of `condPrefillTMax` rows. Throws processingFailed before any
    // prediction when they do not fit the cache.
    void prefill(std::span<const float> flatConditioning, std::int64_t tokenCount);
    // One generation step and its audio. Throws processingFailed when the
    // cache is full, EngineError for unusable outputs.
    Frame generateDecodeFrame(std::span<const float> sequence, std::span<const float> noise);

private:
    void writeStateBuffer(std::span<const std::uint16_t> words, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);
    std::map<std::string, MultiArray> zeroConvState() const;
    static std::vector<float> readFloats(const platform::coreml::MLMultiArray& array, std::int64_t count,
                                         const std::string& name);

    mutable std::mutex lock_;
    std::shared_ptr<const PocketTtsSmallConstants> constants_;
    PocketTtsSmallModels models_;
    std::shared_ptr<platform::coreml::MLState> mlState_;
    float position_ = 0;
    std::int64_t mimiFrame_ = 0;
    std::map<std::string, MultiArray> convState_;
    ShapeTable convSpec_;
    std::vector<std::string> convNames_;
};

} // namespace korvane
