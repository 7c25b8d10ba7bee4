/*
 * Creates the error with a German message naming the file.
 */
#include "worker-protocol/AutomaticLanguageIDArtifactError.h"

#include "worker-protocol/ParakeetIPCTextCoding.h"

namespace velmora::ipc {

AutomaticLanguageIDArtifactError AutomaticLanguageIDArtifactError::changedDuringHash(std::string path) {
    // Built before the return because that line moves path away.
    std::string description = "Datei wurde während der Integritätsprüfung verändert: " + readableText(path);
    return AutomaticLanguageIDArtifactError(std::move(path), description);
}

} // namespace velmora::ipc
