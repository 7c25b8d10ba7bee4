/*
 * Builds the two staging errors, each pairing a kind and the raw path with a German message.
 */
#include "worker-protocol/ParakeetStagingHygieneError.h"

#include "worker-protocol/ParakeetIPCTextCoding.h"

namespace velmora::ipc {

ParakeetStagingHygieneError ParakeetStagingHygieneError::invalidRoot(std::string path) {
    // The message must be built before the path is moved into the error, or it would be made from
    // a moved-from string.
    std::string description = "Modell-Staging ist kein eigener, regulärer Ordner: " + readableText(path);
    return ParakeetStagingHygieneError(Kind::invalidRoot, std::move(path), description);
}

ParakeetStagingHygieneError ParakeetStagingHygieneError::enumerationFailed(std::string path) {
    std::string description = "Modell-Staging konnte nicht sicher geprüft werden: " + readableText(path);
    return ParakeetStagingHygieneError(Kind::enumerationFailed, std::move(path), description);
}

} // namespace velmora::ipc
