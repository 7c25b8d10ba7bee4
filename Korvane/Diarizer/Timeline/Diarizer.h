#pragma once

#include "Korvane/Diarizer/Timeline/DiarizerSpeaker.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineUpdate.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace korvane {

// A streaming neural diarizer: fed audio in pieces or at once, it writes its
// model output into its timeline, from which callers read speakers and
// segments on any thread. Adopters guard their own state with a lock of
// their own and write the timeline through its public operations or, while
// holding the timeline's lock, through its internal ones.
class Diarizer {
public:
    // Work done, total work, chunks processed so far.
    using ProgressCallback = std::function<void(int done, int total, int chunks)>;

    virtual ~Diarizer() = default;

    // True once the models are loaded; false after `cleanup()`.
    virtual bool isAvailable() const = 0;
    // Model frames processed in the current stream.
    virtual int numFramesProcessed() const = 0;
    // The following three may be absent before a model is loaded.
    virtual std::optional<int> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<int> numSpeakers() const = 0;
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Buffers the samples for the model; adds nothing to the timeline.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs the model over the buffered whole chunks; absent when there was
    // nothing to process.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // Diarizes a whole recording from a fresh stream and timeline. Enrolled
    // speakers are kept when asked, or when not said, exactly when the
    // timeline has no segments yet.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    // The same for an audio file, converted to `targetSampleRate()` first.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    // A new stream with a timeline reset without speakers; models stay loaded.
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    // Registers the dominant speaker of the sample under the name in its
    // slot and restores the timeline's earlier content; null when no
    // speaker could be enrolled.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> named,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Processes the rest of the stream and finalizes the timeline; absent
    // when the stream was already finished.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

} // namespace korvane
