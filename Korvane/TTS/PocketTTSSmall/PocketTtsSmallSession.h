#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/AsyncThrowingStream.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/SeededRNG.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {

// A streaming session of a small pack: texts go in one after another
// (`enqueue`, `finish`), one generation loop cleans each up (or hands it to
// the pack's normaliser), cuts it into chunks within the cache, conditions
// the session's own engine on the voice and the chunk and generates frame
// by frame with seeded Gaussian noise until the end of speech and its tail,
// or the chunk's frame limit. Frames come out on one unbounded stream as
// soon as they exist. The noise generator runs on across chunks and texts;
// the Mimi state across the chunks of one text.
//
// The manager makes and starts sessions, always owned by a shared pointer:
// the generation loop holds its session until it ends, so dropping the
// session loses no audio. `cancel()`, or the consumers leaving `frames`
// (every end taken from it dropped), stops the loop at its next step and
// ends `frames` normally; a failure ends `frames` with its error and later
// texts are not spoken.
class PocketTtsSmallSession : public std::enable_shared_from_this<PocketTtsSmallSession> {
public:
    using Frame = PocketTtsSynthesizer::AudioFrame;
    using FrameStream = AsyncThrowingStream<Frame>;
    using TextNormalizer = std::function<std::string(std::string_view)>;
    using Fp16Snapshot = PocketTtsStateEngine::Fp16Snapshot;

    // Not started; call `start()` once. Without a temperature the pack's own
    // is used; without a normaliser the built-in clean-up.
    PocketTtsSmallSession(std::shared_ptr<PocketTtsSmallEngine> engine,
                          std::shared_ptr<const PocketTtsSmallConstants> constants, Fp16Snapshot voiceSnapshot,
                          std::optional<float> temperature, std::uint64_t seed, TextNormalizer textNormalizer = {});
    ~PocketTtsSmallSession();
    PocketTtsSmallSession(const PocketTtsSmallSession&) = delete;
    PocketTtsSmallSession& operator=(const PocketTtsSmallSession&) = delete;

    // Every frame of every text, in order. Keep the end this returns for as
    // long as frames are wanted: when every end taken has been dropped,
    // generation stops.
    FrameStream frames() const { return frames_.take(); }
    // Never blocks; ignored once the input is finished.
    void enqueue(std::string text);
    // Texts already queued are still spoken; then `frames` ends.
    void finish();
    // Stops generation at its next check, closes the input and waits until
    // the loop has ended.
    void cancel();
    // Starts the generation loop (once); it holds the session until it ends.
    void start();

    float temperature() const { return temperature_; }
    // Cache slots the voice fills.
    std::int64_t voicePosition() const { return voicePosition_; }

    // One noise vector of `count` values: Gaussian by the Box-Muller rule
    // (2 pi as the float 6.2831855), scaled by `sigma`.
    static std::vector<float> noiseVector(SeededRNG& rng, std::int64_t count, float sigma);

    // Category "PocketTtsSmallSession".
    static const AppLogger& logger();

private:
    void generateLoop(std::stop_token stopToken);
    void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                       std::int64_t utteranceIndex, std::stop_token stopToken);
    std::string cleanedUp(const std::string& text) const;

    using TextStream = AsyncThrowingStream<std::string>;

    std::shared_ptr<PocketTtsSmallEngine> engine_;
    std::shared_ptr<const PocketTtsSmallConstants> constants_;
    Fp16Snapshot voiceSnapshot_;
    std::int64_t voicePosition_;
    float temperature_;
    SeededRNG rng_;
    TextNormalizer textNormalizer_;

    std::pair<FrameStream, FrameStream::Continuation> frameEnds_ = FrameStream::makeStream();
    std::pair<TextStream, TextStream::Continuation> textEnds_ = TextStream::makeStream();
    // The session offers its frames without being one of their consumers.
    const FrameStream::Handoff frames_{std::move(frameEnds_.first)};

    std::mutex taskLock_;
    std::stop_source stopSource_;
    std::thread generationTask_;
};

} // namespace korvane
