#pragma once

namespace korvane {

// Limits for assigning a segment to a known speaker.
struct AssignmentConfig {
    // A cosine distance below this may assign the segment.
    float maxDistanceForAssignment = 0.65f;
    // At or below this the speaker's embedding may also be updated.
    float maxDistanceForUpdate = 0.45f;
    // Seconds of speech needed to create or update a speaker.
    float minSpeakerDuration = 4.0f;
    // Seconds an ordinary (not very close) match needs before it assigns.
    float minSegmentDuration = 1.0f;

    bool operator==(const AssignmentConfig&) const = default;

    static const AssignmentConfig macOS;
    static const AssignmentConfig iOS;
    // The preset of the running platform: desktop limits.
    static const AssignmentConfig current;
};

inline constexpr AssignmentConfig assignmentConfigDesktop{0.65f, 0.45f, 4.0f, 1.0f};

inline const AssignmentConfig AssignmentConfig::macOS = assignmentConfigDesktop;
inline const AssignmentConfig AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
inline const AssignmentConfig AssignmentConfig::current = assignmentConfigDesktop;

} // namespace korvane
