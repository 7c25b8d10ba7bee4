#include "worker-protocol/ParakeetStagingHygieneError.h"

namespace velmora::ipc {

ParakeetStagingHygieneError ParakeetStagingHygieneError::invalidRoot(std::string path) {
    std::string description = "Modell-Staging ist kein eigener, regulärer Ordner: " + path;
    return ParakeetStagingHygieneError(Kind::invalidRoot, std::move(path), description);
}

ParakeetStagingHygieneError ParakeetStagingHygieneError::enumerationFailed(std::string path) {
    std::string description = "Modell-Staging konnte nicht sicher geprüft werden: " + path;
    return ParakeetStagingHygieneError(Kind::enumerationFailed, std::move(path), description);
}

} // namespace velmora::ipc
