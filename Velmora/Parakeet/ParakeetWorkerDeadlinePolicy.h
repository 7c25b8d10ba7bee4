#pragma once

namespace velmora {

// The time budgets of Parakeet jobs and preparations, in seconds (the
// multiplier in seconds per second of audio).
struct ParakeetWorkerDeadlinePolicy {
    double initialModelSetupAllowance = 21600;
    double minimumRecognitionSeconds = 120;
    double maximumRecognitionSeconds = 3600;
    double audioDurationMultiplier = 0.1;
    double recognitionOverheadSeconds = 120;

    bool operator==(const ParakeetWorkerDeadlinePolicy&) const = default;
};

} // namespace velmora
