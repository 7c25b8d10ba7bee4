#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <optional>
#include <tuple>

namespace velmora::ipc {

// One running process by id and start time; the start time tells a reused
// process id apart. The start time is the kernel's, counted from boot, so a
// stepped wall clock never changes an identity; the boot id tells the boot
// it counts from, because after a restart of the machine the same id can
// start at the same time again.
struct ParakeetProcessIdentity {
    std::int32_t processID = 0;
    std::uint64_t startTimeSeconds = 0;
    std::uint64_t startTimeMicroseconds = 0;
    // Absent where the kernel does not tell it, and in records written
    // before it was recorded; such an identity is judged by its start time
    // alone, as it always was.
    std::optional<platform::foundation::Uuid> bootID;

    // Identity of the process that now has `processID`; nothing when there
    // is none (or it has ended and waits to be reaped) or it cannot be read.
    static std::optional<ParakeetProcessIdentity> capture(std::int32_t processID);

    // True while the same process still runs: the id exists, has not ended,
    // its start time equals the stored one, and, where both name one, under
    // the same boot.
    bool isCurrent() const;

    // The same process: id and start time equal, and the boot too where
    // both name one, as isCurrent() judges. A record of an earlier build,
    // which names no boot, is therefore the same as a fresh capture of its
    // process (so this equality, unlike most, does not chain through such a
    // record).
    bool operator==(const ParakeetProcessIdentity& other) const;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("processID", &ParakeetProcessIdentity::processID),
            jsonField("startTimeSeconds", &ParakeetProcessIdentity::startTimeSeconds),
            jsonField("startTimeMicroseconds", &ParakeetProcessIdentity::startTimeMicroseconds),
            jsonField("bootID", &ParakeetProcessIdentity::bootID),
        };
    }
};

} // namespace velmora::ipc
