#pragma once

#include "Korvane/Diarizer/Timeline/DiarizerSegment.h"

#include "platform/foundation/Uuid.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// The speaker of one timeline slot and its segments. Shared: the timeline
// keeps appending while callers read, so every operation takes the
// speaker's own lock.
class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        int index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    explicit DiarizerSpeaker(platform::foundation::Uuid id = platform::foundation::Uuid::random(), int index = 0,
                             std::optional<std::string> name = std::nullopt);
    // A new speaker (new id) with the snapshot's name, slot and segments.
    explicit DiarizerSpeaker(const Snapshot& snapshot);
    virtual ~DiarizerSpeaker() = default;

    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const platform::foundation::Uuid& id() const { return id_; }

    virtual std::optional<std::string> name() const;
    virtual void setName(std::optional<std::string> name);
    virtual int index() const;
    virtual void setIndex(int index);
    virtual std::vector<DiarizerSegment> finalizedSegments() const;
    virtual void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    virtual std::vector<DiarizerSegment> tentativeSegments() const;
    virtual void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, else "Speaker <index>".
    virtual std::string description() const;
    virtual bool hasSegments() const;
    virtual int segmentCount() const;
    virtual int finalizedSegmentCount() const;
    virtual int tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    virtual std::optional<DiarizerSegment> lastSegment() const;
    virtual float speechDuration() const;
    virtual float finalizedSpeechDuration() const;
    virtual float tentativeSpeechDuration() const;
    virtual int numSpeechFrames() const;
    virtual int numFinalizedSpeechFrames() const;
    virtual int numTentativeSpeechFrames() const;

    virtual void rename(std::optional<std::string> to);
    virtual void reassign(int toSlot);
    // Moves the tentative segments, unchanged (their flag included), to the
    // end of the finalized list.
    virtual void finalize();
    virtual void reset();
    virtual void rollback(const Snapshot& to, bool keepingName);
    virtual Snapshot takeSnapshot() const;
    virtual void clearTentative(bool keepingCapacity);
    virtual void appendTentative(const DiarizerSegment& segment);
    virtual void appendFinalized(const DiarizerSegment& segment);
    // To the finalized list when the segment is finalized, else the tentative one.
    virtual void append(const DiarizerSegment& segment);
    virtual std::optional<DiarizerSegment> popLastTentative();
    virtual std::optional<DiarizerSegment> popLastFinalized();
    virtual std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    virtual std::optional<DiarizerSegment> popLast();
    // Removes the segment `lastSegment()` would return when the predicate
    // accepts it. The predicate runs under this speaker's lock, so it must
    // not call this speaker; what it throws is passed on, nothing changed.
    virtual std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    mutable std::mutex lock_;
    const platform::foundation::Uuid id_;
    std::optional<std::string> name_;
    int index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

} // namespace korvane
