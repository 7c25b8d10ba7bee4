#pragma once

#include "platform/foundation/FileLock.h"
#include "platform/foundation/StandInLock.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora {

struct ApplicationInstanceClaim;

// Proof that this process is the only running instance of the application
// on a history: an exclusive flock on "instance.lock" beside the history's
// folder, held for as long as the object lives. The lock lives with the data
// it protects, so two programs sharing a history share it whatever their
// environment (a launch from su, cron or a remote shell has no runtime
// folder, or another one). The application claims it before anything can
// record; launch work that deletes what another instance could be writing
// (the repair of interrupted sessions) asks for it.
class ApplicationInstanceLock {
public:
    // Claims the lock of the history whose sessions lie in `historyRoot`,
    // creating the history's parent folder privately when it is missing,
    // and with it the one that earlier versions take alone,
    // "velmora/instance.lock" in `runtimeFolder`, so that neither an older
    // instance still running through an update nor a newer one beside it
    // runs on the history the other holds. A runtime folder that cannot
    // hold its lock is passed over. Where the history's drive keeps no
    // locks, the claim is held in the stand-in's meeting folders instead
    // (platform::foundation::StandInLock::meetingFolders of `runtimeFolder`,
    // and first the keyed meeting folder of the history's lock file in
    // "/tmp", which every program of the user reaches whatever its runtime
    // folder and no other user can take first), under a name of the
    // history's lock file (its device and inode): two programs on one
    // history still meet there. Never waits.
    static ApplicationInstanceClaim claim(const std::filesystem::path& historyRoot,
                                          const std::optional<std::filesystem::path>& runtimeFolder);
    // The same with the stand-in's folders given, and the temporary folder
    // of the keyed meeting folder where there is to be one.
    static ApplicationInstanceClaim claim(const std::filesystem::path& historyRoot,
                                          const std::optional<std::filesystem::path>& runtimeFolder,
                                          const std::vector<std::filesystem::path>& standInFolders,
                                          const std::optional<std::filesystem::path>& keyedIn = std::nullopt);

    // The lock of a claim, or nothing; `runtimeFolder` defaults to
    // `runtimeDirectory()`.
    static std::optional<ApplicationInstanceLock> tryAcquire(const std::filesystem::path& historyRoot);
    static std::optional<ApplicationInstanceLock> tryAcquire(const std::filesystem::path& historyRoot,
                                                             const std::optional<std::filesystem::path>& runtimeFolder);

    // The lock the application's entry claims before the controller exists
    // is kept here until the controller asks for the lock of the same
    // history, which then receives it.
    static void keepForLaunch(ApplicationInstanceLock lock);
    static std::optional<ApplicationInstanceLock> takeKeptForLaunch(const std::filesystem::path& historyRoot);

    // The lock file of the history whose sessions lie in `historyRoot`.
    static std::filesystem::path lockFile(const std::filesystem::path& historyRoot);

    // The user's private runtime folder (platform::foundation::
    // privateRuntimeDirectory): the instance channel's socket and the
    // earlier versions' lock live in its "velmora" folder.
    static std::optional<std::filesystem::path> runtimeDirectory();

    // The history's drive keeps no locks: the claim is held in the runtime
    // folders instead, which only guards the history against programs of
    // this machine.
    bool historyDriveKeepsNoLocks() const { return standIn_.has_value(); }
    // Where it keeps none: whether every program of the user on this
    // machine meets the claim (it is held in the keyed meeting folder), or
    // only those that share a runtime folder with this one.
    bool everyProgramOfThisMachineMeetsIt() const { return meetsEveryProgram_; }

private:
    ApplicationInstanceLock(std::filesystem::path file, std::optional<platform::foundation::FileLock> history,
                            std::optional<platform::foundation::StandInLock> standIn, bool meetsEveryProgram)
        : file_(std::move(file)), history_(std::move(history)), standIn_(std::move(standIn)),
          meetsEveryProgram_(meetsEveryProgram) {}

    std::filesystem::path file_;
    std::optional<platform::foundation::FileLock> history_;
    std::optional<platform::foundation::StandInLock> standIn_;
    bool meetsEveryProgram_ = false;
    std::optional<platform::foundation::FileLock> runtime_;
};

// The outcome of a claim: the lock, or whether another instance holds it.
// Neither means the lock cannot be had at all (its folder cannot be made,
// or something other than a regular file stands under its name), or, with
// `unguarded`, that neither the history's drive nor any stand-in folder
// can lock: the program may run, but nothing keeps a second one off the
// history.
struct ApplicationInstanceClaim {
    std::optional<ApplicationInstanceLock> lock;
    bool heldElsewhere = false;
    bool unguarded = false;
};

} // namespace velmora
