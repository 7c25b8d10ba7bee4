#pragma once

#include "platform/foundation/FileLock.h"

#include <filesystem>
#include <optional>

namespace velmora {

// An exclusive flock on the folder a recording is written into. The audio
// writer holds it from the file's creation to the end of its writing, and
// the repair of interrupted sessions at launch, which tests it without
// waiting, passes over a folder whose lock another live process holds. A
// process that has ended holds none, so a crash leaves nothing locked.
class RecordingLock {
public:
    // The lock of `folder`, never waiting for it. Nothing when another holds
    // it (and then `heldElsewhere` is set), or when the folder cannot be
    // opened or its volume locks nothing.
    static std::optional<RecordingLock> tryTake(const std::filesystem::path& folder, bool* heldElsewhere = nullptr);

private:
    explicit RecordingLock(platform::foundation::FileLock lock) : lock_(std::move(lock)) {}
    platform::foundation::FileLock lock_;
};

} // namespace velmora
