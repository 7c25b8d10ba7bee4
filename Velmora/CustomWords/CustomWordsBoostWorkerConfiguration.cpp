/*
 * Fills in the worker settings that depend on the machine and the installation, and leaves the
 * others at the defaults of the structure.
 */
#include "Velmora/CustomWords/CustomWordsBoostWorkerConfiguration.h"

#include "Velmora/LanguageWorker/AutomaticLanguageIDWorkerConfiguration.h"
#include "platform/foundation/HostInfo.h"
#include "worker-protocol/CustomWordsBoostContract.h"

namespace velmora {

CustomWordsBoostWorkerConfiguration CustomWordsBoostWorkerConfiguration::live(std::filesystem::path modelURL) {
    CustomWordsBoostWorkerConfiguration configuration;
    configuration.modelURL = std::move(modelURL);
    configuration.model = ipc::CustomWordsBoostContract::model();
    configuration.ipcRootURL = AutomaticLanguageIDWorkerConfiguration::privateRuntimeFolder() / "CustomWordsWorkerIPC";
    const auto memory = platform::foundation::physicalMemoryBytes();
    // The shift gives 2^34 bytes, which is 16 GiB. If the memory size cannot be read, the shorter
    // idle time applies.
    configuration.idleSeconds = memory && *memory >= (std::uint64_t{1} << 34) ? 300 : 60;
    return configuration;
}

} // namespace velmora
