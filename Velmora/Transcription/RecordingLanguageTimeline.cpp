/*
 * Converts language switches given in seconds into adjoining frame ranges that cover the whole
 * recording. Both public functions first clean the stored markers in the same way, so a list
 * extended by one is read alike by the other. Planning then rounds the times to frames, drops
 * empty ranges and finally merges fragments too short to recognize. No state is kept between
 * calls.
 */
#include "Velmora/Transcription/RecordingLanguageTimeline.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>

namespace velmora::RecordingLanguageTimeline {

namespace {

// In seconds. At 16000 frames per second a segment of 4799 frames is merged away and one of 4800
// stays.
constexpr double kShortestRecognitionFragment = 0.3;

// The result is never empty, starts at 0 and never goes back in time; callers rely on this when
// they use its last element.
std::vector<RecordingLanguageSegment>
normalizedMarkers(const std::optional<std::vector<RecordingLanguageSegment>>& markers,
                  const std::string& fallbackLocaleIdentifier) {
    std::vector<RecordingLanguageSegment> kept;
    for (const auto& marker : markers.value_or(std::vector<RecordingLanguageSegment>{})) {
        const std::string locale(platform::unicode::trimmingWhitespacesAndNewlines(marker.localeIdentifier));
        if (locale.empty() || !std::isfinite(marker.startTime)) continue;
        const double start = std::max(marker.startTime, 0.0);
        // Compares with the last marker kept, not the last one seen. With de at 5 s, en at 3 s and
        // fr at 8 s, en is dropped and fr still counts.
        if (!kept.empty() && (start < kept.back().startTime || locale == kept.back().localeIdentifier)) continue;
        kept.push_back({marker.id, locale, start});
    }
    // The inserted fallback may have the same locale as the marker after it; planning skips such a
    // repeat.
    if (kept.empty() || kept.front().startTime > 0) {
        kept.insert(kept.begin(), {platform::foundation::Uuid::random(), fallbackLocaleIdentifier, 0});
    }
    return kept;
}

// Needs adjoining segments in order and a positive rate. At 16000 Hz, de 0-16000, en 16000-18000,
// de 18000-40000 loses the en part of 0.125 s to the de before it, and the two de ranges then
// become one of 0-40000.
std::vector<PlannedAudioLanguageSegment>
coalescingRecognitionFragments(std::vector<PlannedAudioLanguageSegment> segments, double sampleRate) {
    if (segments.size() < 2) return segments;
    for (;;) {
        // Each round removes one segment, so the loop ends. The last one left stays however short
        // it is, as it has no neighbour to join.
        if (segments.size() < 2) break;
        const auto shortSegment = std::find_if(segments.begin(), segments.end(), [&](const auto& segment) {
            return static_cast<double>(segment.endFrame - segment.startFrame) / sampleRate <
                   kShortestRecognitionFragment;
        });
        if (shortSegment == segments.end()) break;
        if (shortSegment != segments.begin()) {
            std::prev(shortSegment)->endFrame = shortSegment->endFrame;
        } else {
            // The first segment has nothing before it, so the next one is extended backwards and
            // the plan still starts at the same frame.
            std::next(shortSegment)->startFrame = shortSegment->startFrame;
        }
        segments.erase(shortSegment);
    }
    // Removing a fragment can bring two segments of one language together, and so can a later
    // choice replacing an earlier one at the same frame.
    std::vector<PlannedAudioLanguageSegment> merged;
    for (const auto& segment : segments) {
        if (!merged.empty() && merged.back().localeIdentifier == segment.localeIdentifier &&
            merged.back().endFrame == segment.startFrame) {
            merged.back().endFrame = segment.endFrame;
        } else {
            merged.push_back(segment);
        }
    }
    return merged;
}

} // namespace

std::vector<RecordingLanguageSegment>
appendingChange(const std::optional<std::vector<RecordingLanguageSegment>>& markers,
                const std::string& fallbackLocaleIdentifier, const std::string& localeIdentifier, double time) {
    auto normalized = normalizedMarkers(markers, fallbackLocaleIdentifier);
    if (normalized.back().localeIdentifier == localeIdentifier) return normalized;
    // A time that isn't finite counts as 0 and is then raised to the last switch. With the last
    // switch at 5 s, a change at 3 s is also stored at 5 s.
    const double at = std::isfinite(time) ? time : 0;
    normalized.push_back(
        {platform::foundation::Uuid::random(), localeIdentifier, std::max(normalized.back().startTime, at)});
    return normalized;
}

std::vector<PlannedAudioLanguageSegment>
plannedSegments(const std::optional<std::vector<RecordingLanguageSegment>>& markers,
                const std::string& fallbackLocaleIdentifier, double sampleRate, int64_t totalFrames) {
    // Guards the divisions by the rate further down.
    if (totalFrames <= 0 || !std::isfinite(sampleRate) || sampleRate <= 0) return {};
    const auto normalized = normalizedMarkers(markers, fallbackLocaleIdentifier);
    const double duration = static_cast<double>(totalFrames) / sampleRate;

    struct Boundary {
        std::string locale;
        int64_t frame;
    };
    std::vector<Boundary> boundaries;
    for (const auto& marker : normalized) {
        // Compared as a double before the conversion, so a marker far past the end becomes the
        // total instead of overflowing. At 16000 Hz, 1.5 s becomes frame 24000.
        const double position = std::round(std::min(duration, marker.startTime) * sampleRate);
        const int64_t frame = position >= static_cast<double>(totalFrames)
                                  ? totalFrames
                                  : std::max<int64_t>(0, static_cast<int64_t>(position));
        if (boundaries.empty()) {
            boundaries.push_back({marker.localeIdentifier, frame});
        } else if (marker.localeIdentifier == boundaries.back().locale) {
            continue;
        } else if (frame == boundaries.back().frame) {
            // The later choice at the same instant wins.
            boundaries.back().locale = marker.localeIdentifier;
        } else if (frame > boundaries.back().frame) {
            boundaries.push_back({marker.localeIdentifier, frame});
        }
    }
    if (boundaries.empty() || boundaries.front().frame != 0)
        boundaries.insert(boundaries.begin(), {fallbackLocaleIdentifier, 0});

    std::vector<PlannedAudioLanguageSegment> segments;
    for (size_t index = 0; index < boundaries.size(); ++index) {
        const int64_t end = index + 1 < boundaries.size() ? boundaries[index + 1].frame : totalFrames;
        // A switch at the very end of the recording has no frames left and yields no segment.
        if (boundaries[index].frame < end) segments.push_back({boundaries[index].locale, boundaries[index].frame, end});
    }
    return coalescingRecognitionFragments(std::move(segments), sampleRate);
}

} // namespace velmora::RecordingLanguageTimeline
