#include "worker-protocol/AutomaticLanguageIDArtifactError.h"

namespace velmora::ipc {

AutomaticLanguageIDArtifactError AutomaticLanguageIDArtifactError::changedDuringHash(std::string path) {
    std::string description = "Datei wurde während der Integritätsprüfung verändert: " + path;
    return AutomaticLanguageIDArtifactError(std::move(path), description);
}

} // namespace velmora::ipc
