/*
 * Turns an older session's error message into a recovery code by comparing the trimmed text with
 * two fixed sentences.
 */
#include "Velmora/Domain/RecoveryDetailCode.h"

#include "Velmora/Domain/NonEmptyText.h"

namespace velmora {

std::optional<RecoveryDetailCode>
RecoveryDetailCode::inferredFromLegacyMessage(const std::optional<std::string>& message) {
    if (!message) return std::nullopt;
    std::optional<std::string> trimmed = nonEmpty(*message);
    if (!trimmed) return std::nullopt;
    // The comparison is exact, so rewording or translating either sentence here would stop
    // messages already stored from matching.
    if (*trimmed == "Die App wurde während der Verarbeitung beendet. Die letzte gesicherte Version ist verfügbar.") {
        return processingInterrupted();
    }
    if (*trimmed ==
        "Die Session-Metadaten fehlten oder waren beschädigt. Nutzdaten wurden in die Recovery übernommen.") {
        return metadataReconstructed();
    }
    return std::nullopt;
}

} // namespace velmora
