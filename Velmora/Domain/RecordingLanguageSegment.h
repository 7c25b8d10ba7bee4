#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

#include <string>
#include <tuple>

namespace velmora {

// One manual switch of the dictation language during a recording: from
// `startTime` seconds into the recording on, `localeIdentifier` is spoken.
struct RecordingLanguageSegment {
    platform::foundation::Uuid id;
    std::string localeIdentifier;
    double startTime = 0;

    bool operator==(const RecordingLanguageSegment&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using S = RecordingLanguageSegment;
        return std::tuple{
            jsonField("id", &S::id),
            jsonField("localeIdentifier", &S::localeIdentifier),
            jsonField("startTime", &S::startTime),
        };
    }
};

} // namespace velmora
