/*
 * Supplies the settings the application runs with and the free-space query that the store calls
 * before it downloads.
 */
#include "Velmora/CustomWords/CustomWordsBoostModelStoreConfiguration.h"

#include "platform/foundation/StandardDirectories.h"
#include "worker-protocol/CustomWordsBoostContract.h"

#include <sys/statvfs.h>

#include <limits>

namespace velmora {

std::optional<std::int64_t>
CustomWordsBoostModelStoreConfiguration::volumeAvailableBytes(const std::filesystem::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return std::nullopt;
    // Multiplied in 128 bits because the product of two 64-bit counts can exceed 64 bits. A result
    // too large for the signed return type becomes its maximum instead of turning negative.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(volume.f_bavail) * volume.f_frsize;
    const auto maximum = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > maximum ? maximum : bytes);
}

CustomWordsBoostModelStoreConfiguration CustomWordsBoostModelStoreConfiguration::live() {
    CustomWordsBoostModelStoreConfiguration configuration;
    std::filesystem::path support;
    try {
        support = platform::foundation::applicationSupportDirectory();
    } catch (const platform::foundation::StandardDirectoryError&) {
        // Without a support directory the path starts at the root, so this function still returns
        // a configuration. If the folder cannot be created there, `install` reports a storage
        // failure.
        support = std::filesystem::path("/");
    }
    configuration.directoryURL = support / "Velmora" / "Models" / "custom-words";
    configuration.model = ipc::CustomWordsBoostContract::model();
    configuration.sourceURL = ipc::CustomWordsBoostContract::downloadURL();
    configuration.makeSession = [] { return platform::net::URLSession(); };
    configuration.availableBytes = volumeAvailableBytes;
    configuration.clock = platform::dispatch::Clock::system();
    return configuration;
}

} // namespace velmora
