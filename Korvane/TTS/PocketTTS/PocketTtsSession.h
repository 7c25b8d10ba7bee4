#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/AsyncThrowingStream.h"
#include "Korvane/TTS/PocketTTS/PocketTtsStateEngine.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace korvane {

// A long-lived PocketTTS stream: texts go in piece by piece (`enqueue`,
// `finish`), one generation loop speaks them in order, and their frames
// come out on one unbounded stream. The Mimi decoder state and the noise
// generator carry over from chunk to chunk and text to text, so the texts
// sound like one utterance stream.
//
// Two modes, fixed when the session is made: key/value-cache mode runs the
// separate models and starts every chunk from a copy of the voice's cache;
// state mode drives a PocketTtsStateEngine and restores the voice's
// half-precision snapshot before every chunk.
//
// Sessions are made and started by PocketTtsSynthesizer::makeSession or
// makeStateSession. The generation loop holds its session until it ends, so
// dropping the session loses no audio: text already queued is still spoken
// to whoever reads `frames`. What stops generation is `cancel()`, or the
// consumers leaving `frames` (every end taken from it dropped); either ends
// the loop at its next step and `frames` normally.
class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
public:
    using Frame = PocketTtsSynthesizer::AudioFrame;
    using FrameStream = AsyncThrowingStream<Frame>;
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    // Everything a session runs on; the key/value fields are empty in state
    // mode and the state fields in key/value mode.
    struct Setup {
        Model condModel;
        Model condPrefillModel;
        bool useCondPrefill = false;
        Model stepModel;
        Model flowModel;
        Model mimiModel;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        // The cache after the voice's conditioning (key/value mode).
        std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        PocketTtsSynthesizer::MultiArray bosEmb;
        float temperature = 0.7f;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        std::int64_t maxTokensPerChunk = 1;
        std::int64_t voiceCachePosition = 0;
        PocketTtsSynthesizer::MimiState mimiState;
        SeededRNG rng{0};
        // Present exactly in state mode.
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<PocketTtsVoiceData> stateVoiceData;
    };

    // Not started; use `start()` once.
    static std::shared_ptr<PocketTtsSession> make(Setup setup);
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // Frames of every chunk of every text, in order. Ends normally after
    // `finish()` once everything is spoken, or after cancellation; with the
    // error that stopped generation otherwise. Keep the end this returns for
    // as long as frames are wanted: when every end taken has been dropped,
    // generation stops.
    FrameStream frames() const { return frames_.take(); }
    // Never blocks; ignored once the input is finished.
    void enqueue(std::string text);
    // Text already queued is still spoken.
    void finish();
    // Stops generation at its next step, closes the input and waits until
    // the loop has ended.
    void cancel();
    // Starts the generation loop (once); it holds the session until it ends.
    void start();

    std::int64_t maxTokensPerChunk() const { return setup_.maxTokensPerChunk; }
    std::int64_t voiceCachePosition() const { return setup_.voiceCachePosition; }
    float temperature() const { return setup_.temperature; }
    bool isStateMode() const { return setup_.stateModels.has_value(); }

    // Category "PocketTtsSession".
    static const AppLogger& logger();

private:
    explicit PocketTtsSession(Setup setup);
    void generateLoop(std::stop_token stopToken);
    void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                       std::int64_t utteranceIndex, std::stop_token stopToken);
    void generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex,
                               std::int64_t chunkCount, std::int64_t utteranceIndex, std::stop_token stopToken);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);

    using TextStream = AsyncThrowingStream<std::string>;

    Setup setup_;
    std::pair<FrameStream, FrameStream::Continuation> frameEnds_ = FrameStream::makeStream();
    std::pair<TextStream, TextStream::Continuation> textEnds_ = TextStream::makeStream();
    // The session offers its frames without being one of their consumers.
    const FrameStream::Handoff frames_{std::move(frameEnds_.first)};
    const FrameStream::Continuation& frameContinuation_ = frameEnds_.second;
    const TextStream& textStream_ = textEnds_.first;
    const TextStream::Continuation& textContinuation_ = textEnds_.second;
    std::unique_ptr<PocketTtsStateEngine> stateEngine_;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;

    std::mutex taskLock_;
    std::stop_source stopSource_;
    std::thread generationTask_;
};

} // namespace korvane
