#include "Velmora/LanguageWorker/AutomaticLanguageIDWorkerConfiguration.h"

#include "Velmora/Localization/ApplicationResources.h"
#include "platform/foundation/Bundle.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace velmora {

std::filesystem::path AutomaticLanguageIDWorkerConfiguration::privateRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        const std::filesystem::path folder(runtime);
        if (folder.is_absolute()) return folder.lexically_normal() / "Velmora";
    }
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error || !temporary.is_absolute()) temporary = "/tmp";
    return temporary.lexically_normal() / ("Velmora-" + std::to_string(::geteuid()));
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
