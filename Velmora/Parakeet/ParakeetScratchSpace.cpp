/*
 * Picks the folder for the session files by comparing free bytes with the scratch of the longest
 * dictation. The one-argument overload measures the volume and hands over a callback; the
 * three-argument one decides, and calls back only when room is short, so no lasting folder is made
 * needlessly.
 */
#include "Velmora/Parakeet/ParakeetScratchSpace.h"

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "Velmora/Domain/LastingFolder.h"
#include "Velmora/Parakeet/ParakeetTranscriptionService.h"
#include "platform/foundation/StandardDirectories.h"

#include <sys/statvfs.h>

namespace velmora {

namespace fs = std::filesystem;

std::int64_t ParakeetScratchSpace::longestDictationBytes() {
    return ParakeetTranscriptionService::requiredScratchBytes(ApplicationWaitConstants::Capture::heldInMemorySeconds,
                                                              false);
}

fs::path ParakeetScratchSpace::sessionsFolder(const fs::path& runtimeFolder,
                                              std::optional<std::int64_t> runtimeFreeBytes,
                                              const std::function<std::optional<fs::path>()>& lastingFolder) {
    // An unknown amount counts as enough, and so does an amount exactly equal to the requirement.
    if (!runtimeFreeBytes || *runtimeFreeBytes >= longestDictationBytes()) return runtimeFolder;
    if (const auto lasting = lastingFolder ? lastingFolder() : std::nullopt) return *lasting;
    return runtimeFolder;
}

fs::path ParakeetScratchSpace::sessionsFolder(const fs::path& runtimeFolder) {
    // The folder itself may not be there yet: its volume is the one above.
    std::optional<std::int64_t> freeBytes;
    // With only "/x" present, "/x/a/b" is answered on the third try. The root is its own parent,
    // so the check at the end of the body is what stops the climb there; a relative path ends by
    // becoming empty.
    for (fs::path folder = runtimeFolder; !folder.empty(); folder = folder.parent_path()) {
        struct statvfs volume {};
        if (::statvfs(folder.c_str(), &volume) == 0) {
            freeBytes = static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
            break;
        }
        if (folder == folder.root_path()) break;
    }
    return sessionsFolder(runtimeFolder, freeBytes, []() -> std::optional<fs::path> {
        const auto lasting = platform::foundation::lastingPrivateFolder(
            std::string(platform::foundation::lastingTemporaryFolder), lastingFolderPrefix(), true);
        if (!lasting) return std::nullopt;
        return *lasting / "Velmora";
    });
}

} // namespace velmora
