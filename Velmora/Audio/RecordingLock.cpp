/*
 * Wraps one attempt at a folder's file lock, keeping "held by another" apart from other failures,
 * which also return nothing.
 */
#include "Velmora/Audio/RecordingLock.h"

namespace velmora {

std::optional<RecordingLock> RecordingLock::tryTake(const std::filesystem::path& folder, bool* heldElsewhere) {
    platform::foundation::FileLockAttempt attempt =
        platform::foundation::FileLock::tryTake(folder, platform::foundation::LockTarget::folder);
    if (heldElsewhere) *heldElsewhere = attempt.heldElsewhere();
    if (!attempt.lock) return std::nullopt;
    return RecordingLock(std::move(*attempt.lock));
}

} // namespace velmora
