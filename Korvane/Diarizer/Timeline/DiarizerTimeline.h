#pragma once

#include "Korvane/Diarizer/Timeline/DiarizerChunkResult.h"
#include "Korvane/Diarizer/Timeline/DiarizerSegment.h"
#include "Korvane/Diarizer/Timeline/DiarizerSpeaker.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineUpdate.h"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// What a streaming diarizer writes, chunk by chunk: per frame one speech
// probability per speaker slot, finalized frames followed by a tentative
// look-ahead that every chunk replaces. Cuts them into segments per slot and
// keeps one speaker object per occupied slot.
//
// Any thread may read while a diarizer writes: every public operation holds
// the timeline's lock for its whole duration. The members whose names begin
// with an underscore, `updateSegments`, `trimPredictions` and
// `verifyPredictionCounts` expect that lock (`lock()`) to be held already,
// so a diarizer can combine them under one hold. The lock is not recursive.
// Lock order: the timeline's, then one speaker's at a time.
class DiarizerTimeline {
public:
    // Segmentation state of one slot at the finalized cursor.
    struct SegmentScratch {
        bool speaking = false;
        // A closed segment [startFrame, endFrame) held back: a later run may
        // still join it.
        bool hasSegment = false;
        int startFrame = std::numeric_limits<int>::min();
        int endFrame = std::numeric_limits<int>::min();
        float activitySum = 0;
        int activeFrameCount = 0;
        int unmergedStartFrame = std::numeric_limits<int>::min();
        float unmergedActivitySum = 0;
        int unmergedActiveFrameCount = 0;

        bool operator==(const SegmentScratch&) const = default;
    };

    class Snapshot {
    public:
        std::map<int, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        int numFinalizedFrames = 0;

    private:
        friend class DiarizerTimeline;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Names for which speakers survive a reset.
    enum class KeptOnReset {
        nothing,
        namedSpeakers,
        allSpeakers,
        speakersWithoutSegments,
        speakersWithSegments,
    };

    // A negative slot count is taken as none.
    explicit DiarizerTimeline(const DiarizerTimelineConfig& config);
    // Created and then rebuilt from the arrays; throws DiarizerTimelineError
    // when they are misaligned.
    DiarizerTimeline(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions,
                     const DiarizerTimelineConfig& config, bool isComplete);
    DiarizerTimeline(std::span<const float> allPredictions, const DiarizerTimelineConfig& config, bool isComplete);
    // Predictions, cursor and segmentation state from the snapshot; with
    // `storeSegments`, new speaker objects from its speakers.
    DiarizerTimeline(const Snapshot& from, const DiarizerTimelineConfig& withConfig);
    explicit DiarizerTimeline(const ConfiguredSnapshot& from);
    virtual ~DiarizerTimeline() = default;

    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    std::mutex& lock() const { return lock_; }
    const DiarizerTimelineConfig& config() const { return config_; }

    virtual std::vector<float> finalizedPredictions() const;
    virtual std::vector<float> tentativePredictions() const;
    virtual int numFinalizedFrames() const;
    virtual int numTentativeFrames() const;
    virtual int numFrames() const;
    virtual std::map<int, std::shared_ptr<DiarizerSpeaker>> speakers() const;
    virtual bool hasSegments() const;
    virtual float finalizedDuration() const;
    virtual float tentativeDuration() const;
    virtual float duration() const;
    virtual int speakerCapacity() const;

    virtual DiarizerTimelineUpdate addPredictions(std::span<const float> finalizedPredictions,
                                                  std::span<const float> tentativePredictions);
    virtual DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    virtual DiarizerTimelineUpdate _addChunkUnlocked(const DiarizerChunkResult& chunk);
    // Every tentative frame and segment becomes final; nothing is re-cut.
    virtual void finalize();
    virtual void _finalizeUnlocked();
    // The predicate runs under the timeline's lock: it must not call the timeline.
    virtual void resetKeepingSpeakersWhere(const std::function<bool(DiarizerSpeaker&)>& predicate);
    virtual void reset(bool keepingSpeakers);
    virtual void _resetUnlocked(bool keepingSpeakers);
    virtual DiarizerTimelineUpdate rebuild(std::span<const float> finalizedPredictions,
                                           std::span<const float> tentativePredictions, bool keepingSpeakers,
                                           bool isComplete);
    // Slots of the snapshot without a current speaker object stay empty.
    virtual void rollback(const Snapshot& to, bool keepingSpeakers);
    virtual Snapshot takeSnapshot() const;
    // Absent when the index lies outside the slots, or when no index is
    // given and every slot is taken.
    virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                           std::optional<int> atIndex);
    virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                           std::optional<int> atIndex, bool transferCurrentSegment);
    virtual std::shared_ptr<DiarizerSpeaker> removeSpeaker(int atIndex, bool clearCurrentSegment);
    // NaN unless the frame is finalized and still stored.
    virtual float probability(int speaker, int frame) const;
    // NaN unless the frame is among the current tentative ones.
    virtual float tentativeProbability(int speaker, int frame) const;

    // Runs the segmentation rule over a block starting at the finalized
    // cursor; saves the slots' state only for finalized blocks.
    virtual void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                                std::vector<DiarizerSegment>& emittingFinalizedTo,
                                std::vector<DiarizerSegment>& emittingTentativeTo);
    virtual void trimPredictions();
    // Throws DiarizerTimelineError for a block that is not whole frames.
    virtual void verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;

private:
    void emitSegment(DiarizerSegment segment, std::vector<DiarizerSegment>& emittingFinalizedTo,
                     std::vector<DiarizerSegment>& emittingTentativeTo);
    std::optional<int> chooseSlot(std::optional<int> atIndex) const;
    int frameCount(std::size_t valueCount) const;

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    std::map<int, std::shared_ptr<DiarizerSpeaker>> _speakers;
    std::vector<float> _finalizedPredictions;
    std::vector<float> _tentativePredictions;
    int finalizedCursorFrame = 0;
    std::vector<SegmentScratch> scratches;
};

} // namespace korvane
