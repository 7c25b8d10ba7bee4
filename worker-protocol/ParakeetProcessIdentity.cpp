#include "worker-protocol/ParakeetProcessIdentity.h"

#include "platform/foundation/KernelProcessInfo.h"

namespace velmora::ipc {

std::optional<ParakeetProcessIdentity> ParakeetProcessIdentity::capture(std::int32_t processID) {
    auto record = platform::foundation::queryKernelProcessRecord(processID);
    if (!record || record->isZombie) return std::nullopt;
    return ParakeetProcessIdentity{processID, record->startTimeSeconds, record->startTimeMicroseconds,
                                   platform::foundation::kernelBootID()};
}

bool ParakeetProcessIdentity::isCurrent() const {
    auto current = capture(processID);
    if (!current || current->startTimeSeconds != startTimeSeconds ||
        current->startTimeMicroseconds != startTimeMicroseconds)
        return false;
    // A record that names no boot comes from a build that did not record
    // it: it can only be judged as before. Taking such a process for gone
    // would end or clear up after one that may still run.
    return !bootID || !current->bootID || *bootID == *current->bootID;
}

bool ParakeetProcessIdentity::operator==(const ParakeetProcessIdentity& other) const {
    return processID == other.processID && startTimeSeconds == other.startTimeSeconds &&
           startTimeMicroseconds == other.startTimeMicroseconds &&
           (!bootID || !other.bootID || *bootID == *other.bootID);
}

} // namespace velmora::ipc
