#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace korvane {

// Recognises compiled Kokoro stage bundles built before flexible-shape
// metadata existed; such bundles no longer load and must be fetched anew.
struct RaruraVavModelCompatibility {
    RaruraVavModelCompatibility() = delete;

    // "[FlexibleShapeInformation =" as raw bytes.
    static const std::string& flexibleShapeMark();
    // The ".pre-flexible-shape-migration" sibling a bundle is moved to.
    static std::filesystem::path backupPath(const std::filesystem::path& folder, const std::string& name);
    // True when the bundle's "model.mil" reads and holds the mark.
    static bool carriesFlexibleShapes(const std::filesystem::path& bundle);

    // The names, ascending, of the bundles in `folder` that exist and lack
    // the mark (an unreadable "model.mil" counts as lacking it).
    static std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                                      const std::set<std::string>& modelNames);
};

// Replaces stale compiled bundles of a Kokoro repository folder by fresh
// downloads, keeping each old bundle as a backup until the new one is proven,
// and repairs a replacement that an earlier process left half done.
class RaruraVavModelCacheMigrationCoordinator {
public:
    static RaruraVavModelCacheMigrationCoordinator& shared();

    // Over the seven stage bundles of the legacy model set.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory,
                        const DownloadProgressHandler& progressHandler = {});
    // The same over the given bundle names.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, const std::set<std::string>& modelNames,
                        const DownloadProgressHandler& progressHandler);

private:
    RaruraVavModelCacheMigrationCoordinator();

    void recoverInterruptedMigration(const std::filesystem::path& folder,
                                     const std::set<std::string>& modelNames) const;
    void rollBack(const std::vector<std::string>& moved, const std::filesystem::path& folder) const noexcept;

    AppLogger logger_;
};

} // namespace korvane
