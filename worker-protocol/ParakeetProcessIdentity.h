#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <optional>
#include <tuple>

namespace velmora::ipc {

// One running process by id and start time; the start time tells a reused
// process id apart. The start time is the kernel's, counted from boot, so a
// stepped wall clock never changes an identity.
struct ParakeetProcessIdentity {
    std::int32_t processID = 0;
    std::uint64_t startTimeSeconds = 0;
    std::uint64_t startTimeMicroseconds = 0;

    // Identity of the process that now has `processID`; nothing when there
    // is none (or it has ended and waits to be reaped) or it cannot be read.
    static std::optional<ParakeetProcessIdentity> capture(std::int32_t processID);

    // True while the same process still runs: the id exists, has not ended,
    // and its start time equals the stored one.
    bool isCurrent() const;

    bool operator==(const ParakeetProcessIdentity&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("processID", &ParakeetProcessIdentity::processID),
            jsonField("startTimeSeconds", &ParakeetProcessIdentity::startTimeSeconds),
            jsonField("startTimeMicroseconds", &ParakeetProcessIdentity::startTimeMicroseconds),
        };
    }
};

} // namespace velmora::ipc
