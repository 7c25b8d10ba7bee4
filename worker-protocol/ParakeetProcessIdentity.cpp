#include "worker-protocol/ParakeetProcessIdentity.h"

#include "platform/foundation/KernelProcessInfo.h"

namespace velmora::ipc {

std::optional<ParakeetProcessIdentity> ParakeetProcessIdentity::capture(std::int32_t processID) {
    auto record = platform::foundation::queryKernelProcessRecord(processID);
    if (!record || record->isZombie) return std::nullopt;
    return ParakeetProcessIdentity{processID, record->startTimeSeconds, record->startTimeMicroseconds};
}

bool ParakeetProcessIdentity::isCurrent() const {
    auto current = capture(processID);
    return current && current->startTimeSeconds == startTimeSeconds &&
           current->startTimeMicroseconds == startTimeMicroseconds;
}

} // namespace velmora::ipc
