#include "Velmora/LanguageWorker/AutomaticLanguageIDWorkerConfiguration.h"

#include "Velmora/Localization/ApplicationResources.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/StandardDirectories.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <unistd.h>

namespace velmora {

std::filesystem::path AutomaticLanguageIDWorkerConfiguration::privateRuntimeFolder() {
    // The runtime folder of the instance lock and its channel.
    if (auto runtime = platform::foundation::privateRuntimeDirectory("Velmora/Runtime")) return *runtime / "Velmora";
    // The session's usual place, never one in the shared temporary folder:
    // the session setup finds it missing or someone else's and says so.
    return std::filesystem::path("/run/user") / std::to_string(::geteuid()) / "Velmora";
}

AutomaticLanguageIDWorkerConfiguration AutomaticLanguageIDWorkerConfiguration::live() {
    AutomaticLanguageIDWorkerConfiguration configuration;
    configuration.model = ipc::AutomaticLanguageIDRuntimeContract::recommendedModel();
    std::filesystem::path resources;
    if (auto folder = ApplicationResources::folder()) {
        resources = *folder;
    } else if (auto executable = platform::foundation::Bundle::mainExecutablePath()) {
        resources = executable->parent_path().parent_path() / "share" / "velmora";
    }
    configuration.modelURL = resources / "Models" / configuration.model.fileName;
    configuration.ipcRootURL = privateRuntimeFolder() / "LanguageIDWorkerIPC";
    configuration.decisionPolicy = {0.5, 0.55, 0.2, 0.65, 0.5, 0.9, 0.75, 0.5};
    return configuration;
}

} // namespace velmora
