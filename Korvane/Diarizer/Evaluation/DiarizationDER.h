#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvane {

// One speaker-labelled stretch of time, in seconds.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;

    bool operator==(const DERSpeakerSegment&) const = default;
};

// The error breakdown of one hypothesis, durations in seconds over the
// scored frames only.
struct DERResult {
    double der = 0;
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    // Hypothesis label to the reference label it was matched with.
    std::map<std::string, std::string> mapping;
};

// Diarization error rate on a frame grid, with a forgiveness collar around
// every reference boundary and the optimal one-to-one speaker mapping.
struct DiarizationDER {
    // Throws std::invalid_argument for a frame step that is not positive and
    // finite, a negative collar, a segment time that is not finite, or
    // segments reaching so far that the frame grid (frames × speakers) would
    // pass 2^28 cells: the grid would be empty or unbounded.
    static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                             double frameStep, double collar);
};

} // namespace korvane
