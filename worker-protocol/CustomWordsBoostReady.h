/*
 * Carries the worker's report that a session is ready: who the worker is, how long its preparation
 * took and how much memory it uses. It is a plain value with defaulted comparison and a field
 * table for the JSON coder.
 */
#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <cstdint>
#include <tuple>

namespace velmora::ipc {

// "ready.v1.json": the worker has verified and loaded the model.
struct CustomWordsBoostReady {
    platform::foundation::Uuid sessionID;
    ParakeetProcessIdentity workerIdentity;
    double verifySeconds = 0;
    double loadSeconds = 0;
    // Physical memory footprints in bytes; -1 when not measurable.
    std::int64_t footprintBytes = -1;
    std::int64_t peakFootprintBytes = -1;

    bool operator==(const CustomWordsBoostReady&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using R = CustomWordsBoostReady;
        // The keys are spelled out apart from the member names; changing a key changes the file
        // format, renaming a member alone doesn't.
        return std::tuple{
            jsonField("sessionID", &R::sessionID),           jsonField("workerIdentity", &R::workerIdentity),
            jsonField("verifySeconds", &R::verifySeconds),   jsonField("loadSeconds", &R::loadSeconds),
            jsonField("footprintBytes", &R::footprintBytes), jsonField("peakFootprintBytes", &R::peakFootprintBytes),
        };
    }
};

} // namespace velmora::ipc
