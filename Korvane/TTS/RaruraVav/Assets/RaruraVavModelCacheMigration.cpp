/*
 * Replaces model bundles whose "model.mil" lacks a certain mark with freshly downloaded ones,
 * without losing the old ones if that fails. A repair holds the folder's lock throughout, first
 * settles what an interrupted run left behind, then renames each stale bundle to a backup,
 * downloads, and checks the mark again. Backups are deleted only after all replacements pass; a
 * failure before that puts the old bundles back and reaches the caller as an exception. The backup
 * names on disk are the only record of a run in progress, so the next run can recover from them.
 */
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavModelCacheMigration.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/foundation/FileContents.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::foundation::itemExists;

namespace {

std::string listedNames(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::string describe(const std::exception& error) {
    // For a file system error only the system's reason is kept, since what() usually repeats the
    // operation and paths as well.
    if (auto* system = dynamic_cast<const fs::filesystem_error*>(&error)) return system->code().message();
    return error.what();
}

} // namespace

const std::string& RaruraVavModelCompatibility::flexibleShapeMark() {
    static const std::string mark = "[FlexibleShapeInformation =";
    return mark;
}

fs::path RaruraVavModelCompatibility::backupPath(const fs::path& folder, const std::string& name) {
    // The backup lies in the same folder as the bundle, so moving it there and back is a plain
    // rename with no copying.
    return folder / (name + ".pre-flexible-shape-migration");
}

bool RaruraVavModelCompatibility::carriesFlexibleShapes(const fs::path& bundle) {
    // Binary mode keeps the bytes as they are on disk. A missing bundle gives false just like a
    // stale one, so callers that care about the difference must test for existence themselves.
    std::ifstream stream(bundle / "model.mil", std::ios::binary);
    if (!stream) return false;
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return false;
    return bytes.find(flexibleShapeMark()) != std::string::npos;
}

std::vector<std::string>
RaruraVavModelCompatibility::existingBundlesRequiringMigration(const fs::path& folder,
                                                               const std::set<std::string>& modelNames) {
    std::vector<std::string> stale;
    for (const auto& name : modelNames) {
        // An absent bundle is not stale: there is nothing to back up.
        if (!itemExists(folder / name)) continue;
        if (!carriesFlexibleShapes(folder / name)) stale.push_back(name);
    }
    std::sort(stale.begin(), stale.end());
    return stale;
}

RaruraVavModelCacheMigrationCoordinator::RaruraVavModelCacheMigrationCoordinator()
    : logger_(AppLogger::defaultSubsystem(), "RaruraVavModelCacheMigration") {}

RaruraVavModelCacheMigrationCoordinator& RaruraVavModelCacheMigrationCoordinator::shared() {
    static RaruraVavModelCacheMigrationCoordinator instance;
    return instance;
}

void RaruraVavModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const DownloadProgressHandler& progressHandler) {
    repairIfNeeded(repo, modelsDirectory, repoDirectory, ModelNames::RaruraVav::requiredCoreMLModels(),
                   progressHandler);
}

void RaruraVavModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const std::set<std::string>& modelNames,
                                                             const DownloadProgressHandler& progressHandler) {
    // One repair per folder at a time, in this process and across processes:
    // a second repair that ran while the first waited for its download would
    // take the first one's backups for leftovers of a crash and put the stale
    // bundles back. The hub download takes the same lock on this thread,
    // which it may.
    CacheFolderLock lock(repoDirectory);

    // Has to run before the search for stale bundles. A bundle that exists only as a backup would
    // be skipped there as absent, and a leftover backup would stand in the way of the rename
    // below.
    recoverInterruptedMigration(repoDirectory, modelNames);

    auto stale = RaruraVavModelCompatibility::existingBundlesRequiringMigration(repoDirectory, modelNames);
    if (stale.empty()) return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + listedNames(stale));

    // Holds only the renames that succeeded. If the third of three fails, the first two are rolled
    // back and the third is still in its place.
    std::vector<std::string> moved;
    for (const auto& name : stale) {
        try {
            fs::rename(repoDirectory / name, RaruraVavModelCompatibility::backupPath(repoDirectory, name));
        } catch (...) {
            rollBack(moved, repoDirectory);
            throw;
        }
        moved.push_back(name);
    }

    try {
        // A copy, so the settings below apply to this download alone.
        DownloadConfig config = DownloadConfig::defaultConfig;
        config.timeout = 1800;
        config.minStallBytes = 1048576;
        config.stallWindow = 120;
        config.maxConcurrentFiles = 4;
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, config, progressHandler);
    } catch (...) {
        // rollBack() is noexcept, so the `throw;` after it always passes on the download's own
        // error.
        rollBack(moved, repoDirectory);
        throw;
    }

    // A download that reports success is not yet proof. A replacement that lacks the mark, or that
    // never arrived, is listed here and all the moved bundles are restored, including those whose
    // replacement was good.
    std::vector<std::string> stillStale;
    for (const auto& name : moved)
        if (!RaruraVavModelCompatibility::carriesFlexibleShapes(repoDirectory / name)) stillStale.push_back(name);
    if (!stillStale.empty()) {
        rollBack(moved, repoDirectory);
        throw RaruraVavError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             listedNames(stillStale));
    }

    for (const auto& name : moved) {
        auto backup = RaruraVavModelCompatibility::backupPath(repoDirectory, name);
        std::error_code error;
        // The new bundles are already proven, so a backup that cannot be removed is only logged;
        // the next repair finds it beside a good bundle and tries again.
        fs::remove_all(backup, error);
        if (error)
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " +
                            error.message());
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void RaruraVavModelCacheMigrationCoordinator::recoverInterruptedMigration(
    const fs::path& folder, const std::set<std::string>& modelNames) const {
    for (const auto& name : modelNames) { // a std::set iterates in ascending order
        auto backup = RaruraVavModelCompatibility::backupPath(folder, name);
        if (!itemExists(backup)) continue;
        auto bundle = folder / name;
        // A marked bundle beside a backup means the replacement had arrived and only the cleanup
        // was left, so the backup goes. Otherwise the bundle is absent, incomplete or old, and the
        // backup is put back.
        if (RaruraVavModelCompatibility::carriesFlexibleShapes(bundle)) {
            std::error_code error;
            fs::remove_all(backup, error);
            if (error)
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                error.message());
            continue;
        }
        // The rename below cannot replace a directory that still has contents, so the remains are
        // cleared first.
        if (itemExists(bundle)) fs::remove_all(bundle);
        // The restored bundle is usually still stale, and the search that follows in the same
        // repair picks it up again.
        fs::rename(backup, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void RaruraVavModelCacheMigrationCoordinator::rollBack(const std::vector<std::string>& moved,
                                                       const fs::path& folder) const noexcept {
    // Undoes the moves in reverse order. Each name has its own try block, so one bundle that
    // cannot be restored does not keep the others from being tried.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const auto& name = *it;
        try {
            auto bundle = folder / name;
            auto backup = RaruraVavModelCompatibility::backupPath(folder, name);
            // Whatever the download left under this name must go before the backup can take it
            // back.
            if (itemExists(bundle)) fs::remove_all(bundle);
            if (itemExists(backup)) fs::rename(backup, bundle);
        } catch (const std::exception& error) {
            try {
                // Building or writing the message may throw as well, and an exception leaving this
                // noexcept function would end the process, hence the inner catch.
                logger_.error("Failed to roll back Kokoro ANE cache migration for " + name + ": " + describe(error));
            } catch (...) {
            }
        }
    }
}

} // namespace korvane
