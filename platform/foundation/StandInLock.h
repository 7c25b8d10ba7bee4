#pragma once

#include "platform/foundation/FileLock.h"

#include <filesystem>
#include <optional>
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
    // passed over; a stand-in held in any folder lets go of the others. A
    // folder that is not the user's own and closed to others (one in a
    // shared place that someone else made first) is passed over too.
    // A lock file there that is not the user's own (another user's, planted
    // while the folder was open) is never honoured: it is made anew.
    static StandInLock tryTake(const std::filesystem::path& item, const std::vector<std::filesystem::path>& folders,
                               std::string_view prefix);

    // The folder of `temporaryFolder` (a drive of this machine) in which
    // every program of the user that reaches `item` meets, whatever its
    // runtime folder: "velmora-<uid>-<key>", a folder of the user's own and
    // closed to others. The key is a secret kept beside the item
    // ("<item>.meeting/<n>", private), so that no other user can know the
    // name before the folder is the user's. One that someone else made under
    // it all the same (having seen it, and waited for it to go) is passed
    // over for the next key, whose file is made exclusively, so that every
    // program of the user takes the same one. Nothing where no key can be
    // kept or read beside the item, or no folder can be had.
    static std::optional<std::filesystem::path> keyedFolder(const std::filesystem::path& item,
                                                            const std::filesystem::path& temporaryFolder);

    // The one list of the folders the stand-ins of the user's programs
    // meet in, in this order: "velmora" in the user's private runtime
    // folder and in the system's runtime folder of the user, each where
    // there is one, and "velmora-<uid>" in `temporaryFolder`, a drive of
    // this machine. A launch from su, cron or a remote shell without a
    // login manager has no runtime folder but one in the home, which may be
    // the very drive that keeps no locks; the machine's temporary folder
    // still locks, and every program of the user takes it too, so that
    // all of them meet there.
    static std::vector<std::filesystem::path>
    meetingFolders(const std::optional<std::filesystem::path>& runtimeFolder,
                   const std::optional<std::filesystem::path>& systemRuntimeFolder,
                   const std::filesystem::path& temporaryFolder);
    // With the system's runtime folder of the user and "/tmp" (not
    // $TMPDIR, which differs between the user's programs).
    static std::vector<std::filesystem::path> meetingFolders(const std::optional<std::filesystem::path>& runtimeFolder);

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
    // Whether it is held in `folder`.
    bool isHeldIn(const std::filesystem::path& folder) const;

private:
    std::vector<FileLock> locks_;
    std::vector<std::filesystem::path> files_;
    bool heldElsewhere_ = false;
};

} // namespace platform::foundation
