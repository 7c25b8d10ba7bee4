/*
 * Picks the history's text for a session in steps: settle on one code, match it against the known
 * ones, then fall back on whether a message exists at all.
 */
#include "Velmora/Domain/RecoveryDetailPresentation.h"

#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Localization/L10n.h"

namespace velmora {

std::optional<std::string> RecoveryDetailPresentation::message(const std::optional<RecoveryDetailCode>& code,
                                                               const std::optional<std::string>& legacyMessage,
                                                               InterfaceLanguage language) {
    // A given code wins even when it is not a known one; the message is searched for a code only
    // when none was given.
    std::optional<RecoveryDetailCode> effective =
        code ? code : RecoveryDetailCode::inferredFromLegacyMessage(legacyMessage);
    if (effective && (*effective == RecoveryDetailCode::processingInterrupted() ||
                      *effective == RecoveryDetailCode::metadataReconstructed())) {
        return L10n::string("status.recording_finished_with_error", language);
    }
    if (effective == RecoveryDetailCode::recordingIncomplete())
        return L10n::string("status.recording_incomplete", language);
    // An unknown code also ends up here. The message only decides whether the general text
    // appears; its own wording is not shown.
    if (legacyMessage && nonEmpty(*legacyMessage)) return L10n::string("error.unexpected", language);
    return std::nullopt;
}

} // namespace velmora
