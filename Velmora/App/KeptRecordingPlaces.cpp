/*
 * Works out the folders that may hold kept recordings. The runtime and state folders are the same
 * for every history, while a lasting folder has a subfolder named after the history's root, so two
 * histories in one lasting folder stay apart. A place that cannot be had is left out rather than
 * reported as an error.
 */
#include "Velmora/App/KeptRecordingPlaces.h"

#include "Velmora/Domain/LastingFolder.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/StandardDirectories.h"

#include <exception>
#include <string>

namespace velmora {

namespace fs = std::filesystem;

KeptRecordingPlaces::KeptRecordingPlaces(fs::path temporaryFolder, fs::path historyRoot)
    : temporaryFolder_(std::move(temporaryFolder)), historyFolderName_(lastingHistoryFolderName(historyRoot)) {}

std::optional<fs::path> KeptRecordingPlaces::runtimeFolder() {
    const auto runtime = ApplicationInstanceLock::runtimeDirectory();
    if (!runtime) return std::nullopt;
    return *runtime / "velmora" / "kept-recordings";
}

std::optional<fs::path> KeptRecordingPlaces::stateFolder() {
    // A state directory that cannot be determined arrives as an exception; turned into nothing
    // here, it does not keep all() from listing the other places.
    try {
        return platform::foundation::stateDirectory() / "Velmora" / "Kept Recordings";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path> KeptRecordingPlaces::lastingFolder(bool creating) const {
    const auto lasting = platform::foundation::lastingPrivateFolder(temporaryFolder_, lastingFolderPrefix(), creating);
    if (!lasting) return std::nullopt;
    const fs::path folder = *lasting / historyFolderName_;
    // Without `creating` the subfolder is not looked at, so the path returned may not exist yet.
    if (!creating) return folder;
    try {
        platform::foundation::createPrivateDirectories(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return folder;
}

std::vector<fs::path> KeptRecordingPlaces::all() const {
    std::vector<fs::path> folders;
    if (const auto runtime = runtimeFolder()) folders.push_back(*runtime);
    if (const auto state = stateFolder()) folders.push_back(*state);
    // There can be several lasting folders, and each is listed without a check that this history's
    // subfolder is in it.
    for (const fs::path& lasting :
         platform::foundation::lastingPrivateFolders(temporaryFolder_, lastingFolderPrefix())) {
        folders.push_back(lasting / historyFolderName_);
    }
    return folders;
}

void KeptRecordingPlaces::removeEmptyLastingFolders() const {
    for (const fs::path& lasting :
         platform::foundation::lastingPrivateFolders(temporaryFolder_, lastingFolderPrefix())) {
        // With an error code, a subfolder that still holds something fails quietly and the loop
        // goes on to the next.
        std::error_code ignored;
        // Only an empty folder is removed.
        fs::remove(lasting / historyFolderName_, ignored);
    }
}

} // namespace velmora
