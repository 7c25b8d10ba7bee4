#pragma once

#include "platform/foundation/FileLock.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace platform::foundation {

// The lock that stands in for an item's own on a drive that keeps no locks
// (a network home without a lock service): one file per item in each of
// the user's runtime folders that can lock, named after the item's identity
// (its device and inode), so that every process reaching the item by
// whatever name, from whichever of those folders, meets the same lock.
class StandInLock {
public:
    // Takes "<prefix><device>-<inode>.lock" of `item` in every folder of
    // `folders` (each created private when missing) without waiting. A
    // folder that cannot be made or whose drive cannot lock either is
    // passed over; a stand-in held in any folder lets go of the others.
    static StandInLock tryTake(const std::filesystem::path& item, const std::vector<std::filesystem::path>& folders,
                               std::string_view prefix);

    // The stand-in's file in `folder`, or nothing when `item` cannot be
    // looked up.
    static std::optional<std::filesystem::path> fileFor(const std::filesystem::path& item,
                                                        const std::filesystem::path& folder, std::string_view prefix);

    // Held in at least one folder, and held elsewhere in none.
    bool isHeld() const { return !locks_.empty(); }
    // Another process holds the stand-in in one of the folders.
    bool heldElsewhere() const { return heldElsewhere_; }
    // The files held.
    const std::vector<std::filesystem::path>& files() const { return files_; }

private:
    std::vector<FileLock> locks_;
    std::vector<std::filesystem::path> files_;
    bool heldElsewhere_ = false;
};

} // namespace platform::foundation
