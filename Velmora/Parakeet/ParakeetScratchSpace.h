#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace velmora {

// Where the Parakeet worker's session folders go, and with them the scratch
// a long transcription writes there: the private runtime folder, in memory,
// where its volume has room for the scratch of the longest dictation a
// stalled drive may keep waiting; otherwise a lasting private folder of the
// user's on this machine's disk. A small runtime folder (32 MiB, as some
// systems give) would fail even an ordinary dictation of half a minute,
// whose scratch takes some 70 MB.
struct ParakeetScratchSpace {
    // The scratch of a dictation of ApplicationWaitConstants::Capture::
    // heldInMemorySeconds.
    static std::int64_t longestDictationBytes();
    // `runtimeFolder` when `runtimeFreeBytes` (nothing: the volume cannot
    // be asked) reaches longestDictationBytes, else what `lastingFolder`
    // gives, else `runtimeFolder` all the same.
    static std::filesystem::path
    sessionsFolder(const std::filesystem::path& runtimeFolder, std::optional<std::int64_t> runtimeFreeBytes,
                   const std::function<std::optional<std::filesystem::path>()>& lastingFolder);
    // The same for this user: the runtime folder's volume asked, the lasting
    // folder made below the machine's "/var/tmp" when it is needed.
    static std::filesystem::path sessionsFolder(const std::filesystem::path& runtimeFolder);
};

} // namespace velmora
