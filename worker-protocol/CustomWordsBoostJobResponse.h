#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/CustomWordsBoostFailureKind.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace velmora::ipc {

// "job-<UUID>.response.json": the re-decoded text, or why there is none.
//
// A response carries exactly one outcome: `text` without the failure
// fields, or `failureKind` and `failureMessage` without `text`. Reading a
// document that carries neither or a mix fails, so a missing text can never
// pass for an empty success.
struct CustomWordsBoostJobResponse {
    platform::foundation::Uuid sessionID;
    platform::foundation::Uuid jobID;
    std::optional<std::string> text;
    std::optional<CustomWordsBoostFailureKind> failureKind;
    // A German explanation.
    std::optional<std::string> failureMessage;
    double processingSeconds = 0;
    // Physical memory footprints in bytes; -1 when not measurable.
    std::int64_t footprintBytes = -1;
    std::int64_t peakFootprintBytes = -1;

    // Whether the fields form one success or one failure.
    bool hasSingleOutcome() const;

    bool operator==(const CustomWordsBoostJobResponse&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using R = CustomWordsBoostJobResponse;
        return std::tuple{
            jsonField("sessionID", &R::sessionID),
            jsonField("jobID", &R::jobID),
            jsonField("text", &R::text),
            jsonField("failureKind", &R::failureKind),
            jsonField("failureMessage", &R::failureMessage, ParakeetIPCMessageCoding{}),
            jsonField("processingSeconds", &R::processingSeconds),
            jsonField("footprintBytes", &R::footprintBytes),
            jsonField("peakFootprintBytes", &R::peakFootprintBytes),
        };
    }

    platform::foundation::JsonValue toJson() const;
    static CustomWordsBoostJobResponse fromJson(const platform::foundation::JsonValue& json,
                                                platform::foundation::JsonDecodingContext& context);
};

} // namespace velmora::ipc
