#pragma once

#include "Korvane/ASR/AsrModels.h"
#include "Korvane/Audio/AudioSource.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Streaming/SlidingWindowAsrConfig.h"
#include "Korvane/Streaming/StreamingModelVariant.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace korvane {

class SlidingWindowAsrManager;
class StreamingAsrManager;

// One streaming recognizer per audio source with the Parakeet model set
// loaded once: a sliding-window recognizer per source, all sharing the
// session's models, and, independently, one recognizer of another
// streaming family per source, which loads its own.
//
// Every public operation holds the session's lock from start to end, a
// creation with its download and load included, so two creations for one
// source never race past the look-up: the second one finds the first
// one's recognizer.
class SlidingWindowAsrSession {
public:
    // Makes the recognizer of a variant, nothing loaded.
    using EngineFactory = std::function<std::shared_ptr<StreamingAsrManager>(const StreamingModelVariant& variant)>;

    // Without a factory, each variant's own.
    explicit SlidingWindowAsrSession(EngineFactory makeEngine = {});
    ~SlidingWindowAsrSession();

    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Fetches the int8 v3 set into the package's model cache when needed
    // and loads it; nothing when it is already loaded.
    void loadModels();
    bool modelsLoaded() const;

    // The source's running recognizer; a new one, started on the shared
    // models (loaded first when needed), only when the source has none.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the stream without stopping it.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's engine; a new one of the variant, loaded, only when the
    // source has none.
    std::shared_ptr<StreamingAsrManager> createEngine(const StreamingModelVariant& variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    // Forgets the engine without stopping it.
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine, forgets both and drops the
    // models; the session can be used again.
    void cleanup() noexcept;

private:
    void loadModelsLocked();

    mutable std::mutex mutex_;
    AppLogger logger_;
    EngineFactory makeEngine_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

} // namespace korvane
