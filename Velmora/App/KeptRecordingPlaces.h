#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora {

// Where recordings are kept while the history cannot take them, each with
// its record beside it (`<UUID>.caf` and `<UUID>.json`), until the history's
// drive answers or the next launch takes them up.
class KeptRecordingPlaces {
public:
    // `temporaryFolder` is the machine's lasting temporary folder ("/var/tmp"
    // unless a test gives its own); `historyRoot` the history the
    // recordings belong to.
    KeptRecordingPlaces(std::filesystem::path temporaryFolder, std::filesystem::path historyRoot);

    // "velmora/kept-recordings" in the user's private runtime folder: in
    // memory, so fast whatever the history's drive does, but emptied at the
    // last logout. Nothing without a runtime folder.
    static std::optional<std::filesystem::path> runtimeFolder();
    // "Velmora/Kept Recordings" in the user's state folder, where a start
    // that failed keeps what was heard while its drive still takes files,
    // and where earlier releases kept theirs. Nothing without a home.
    static std::optional<std::filesystem::path> stateFolder();
    // The folder of this history in the user's lasting private folder on
    // this machine (platform::foundation::lastingPrivateFolder): what only
    // memory or the runtime folder holds is written there before the
    // program ends, since it outlives a logout and a restart. With
    // `creating`, made where missing. Nothing when it cannot be had.
    std::optional<std::filesystem::path> lastingFolder(bool creating) const;
    // Every place a launch takes recordings up from, the lasting folders of
    // this history included.
    std::vector<std::filesystem::path> all() const;
    // The lasting folders of this history that hold nothing any more go,
    // so that the machine's temporary folder keeps none of them for long.
    void removeEmptyLastingFolders() const;

private:
    std::filesystem::path temporaryFolder_;
    // The history's own folder in a lasting one (lastingHistoryFolderName).
    std::string historyFolderName_;
};

} // namespace velmora
