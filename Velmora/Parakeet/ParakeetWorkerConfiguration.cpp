/*
 * Turns the user's folders, the build's version and the worker's environment into the settings of
 * a Parakeet worker. Lookups of the system happen while the sources are gathered; the settings are
 * then derived from those sources alone, so handing in other sources changes every path built
 * here. Marker paths are worked out later, from whatever model folder and variant the
 * configuration holds at that moment.
 */
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"

#include "Velmora/LanguageWorker/AutomaticLanguageIDWorkerConfiguration.h"
#include "Velmora/Parakeet/ParakeetScratchSpace.h"
#include "platform/coreml/ThreadPolicy.h"
#include "platform/foundation/StandardDirectories.h"

namespace velmora {

namespace fs = std::filesystem;

ParakeetConfigurationSources ParakeetConfigurationSources::current() {
    ParakeetConfigurationSources sources;
    try {
        // A failed lookup leaves the list empty, which `live` takes as its cue to use the home
        // folder.
        sources.applicationSupportDirectories.push_back(platform::foundation::applicationSupportDirectory());
    } catch (const platform::foundation::StandardDirectoryError&) {
    }
    try {
        sources.homeDirectory = platform::foundation::homeDirectory();
    } catch (const platform::foundation::StandardDirectoryError&) {
        // Keeps the path absolute: with both lookups failed, models resolve to "/Velmora/Models".
        sources.homeDirectory = "/";
    }
    sources.privateRuntimeFolder =
        ParakeetScratchSpace::sessionsFolder(AutomaticLanguageIDWorkerConfiguration::privateRuntimeFolder());
#ifdef VELMORA_SHORT_VERSION
    sources.shortVersionString = VELMORA_SHORT_VERSION;
#endif
#ifdef VELMORA_BUILD_VERSION
    sources.buildVersion = VELMORA_BUILD_VERSION;
#endif
    sources.workerEnvironment = platform::coreml::ThreadPolicy::childEnvironment();
    return sources;
}

ParakeetWorkerConfiguration ParakeetWorkerConfiguration::live(const ParakeetConfigurationSources& sources) {
    const fs::path base = sources.applicationSupportDirectories.empty() ? sources.homeDirectory
                                                                        : sources.applicationSupportDirectories.front();
    const fs::path models = base / "Velmora" / "Models";
    // Fields not assigned below keep their defaults, so the variant stays `v3Int8` and the ultra
    // upgrade stays off.
    ParakeetWorkerConfiguration configuration;
    configuration.modelDirectoryURL = models / "parakeet-tdt-0.6b-v3";
    configuration.ultraModelDirectoryURL = models / "parakeet-ultra";
    configuration.ownedV3DirectoryURL = models / "parakeet-tdt-0.6b-v3";
    // Version "1.4" with build "27" gives "1.4-27"; with neither defined it is "dev-0".
    configuration.upgradeVersion =
        sources.shortVersionString.value_or("dev") + "-" + sources.buildVersion.value_or("0");
    configuration.ipcRootURL = sources.privateRuntimeFolder / "ParakeetWorkerIPC";
    configuration.environmentOverrides = sources.workerEnvironment;
    return configuration;
}

std::vector<fs::path> ParakeetWorkerConfiguration::compatibleReadyMarkerURLs() const {
    std::vector<fs::path> urls;
    // Joins names without touching the disk, so a returned path need not exist.
    for (const auto name : ipc::readyMarkerFileNames(modelVariant)) urls.push_back(modelDirectoryURL / name);
    return urls;
}

} // namespace velmora
