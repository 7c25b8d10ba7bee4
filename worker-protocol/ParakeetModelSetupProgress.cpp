/*
 * Checks progress records, first each on its own and then against the last accepted one, and turns
 * their byte counts into a fraction.
 */
#include "worker-protocol/ParakeetModelSetupProgress.h"

#include <algorithm>

namespace velmora::ipc {

bool ParakeetModelSetupProgress::isStructurallyValid() const {
    if (schemaVersion != currentSchemaVersion) return false;
    if (totalBytes <= 0) return false;
    if (completedBytes < 0 || completedBytes > totalBytes) return false;
    // With 100 total bytes, a verifying record at 99 is refused.
    return phase == ParakeetModelSetupPhase::downloading || completedBytes == totalBytes;
}

bool ParakeetModelSetupProgress::isValidSuccessor(const std::optional<ParakeetModelSetupProgress>& previous) const {
    if (!isStructurallyValid()) return false;
    if (!previous) return true;
    if (!previous->isStructurallyValid()) return false;
    if (sessionID != previous->sessionID) return false;
    // Phases compare by declaration order, so reordering the enum changes this rule.
    return phase >= previous->phase && completedBytes >= previous->completedBytes &&
           totalBytes == previous->totalBytes && workerInstanceID == previous->workerInstanceID;
}

double ParakeetModelSetupProgress::fractionCompleted() const {
    if (totalBytes <= 0) return 0;
    // Converted before dividing, as integer division would give 0 until the end.
    double fraction = static_cast<double>(completedBytes) / static_cast<double>(totalBytes);
    return std::clamp(fraction, 0.0, 1.0);
}

} // namespace velmora::ipc
