#pragma once

#include "Velmora/Domain/RecoveryDetailCode.h"
#include "Velmora/Localization/InterfaceLanguage.h"

#include <optional>
#include <string>

namespace velmora {

struct RecoveryDetailPresentation {
    // The text the history shows for a session that needs recovery: the
    // known codes (given, or inferred from an older session's message) get
    // "status.recording_finished_with_error", a recording that could not be
    // read in full "status.recording_incomplete", any other message
    // "error.unexpected"; nothing otherwise.
    static std::optional<std::string> message(const std::optional<RecoveryDetailCode>& code,
                                              const std::optional<std::string>& legacyMessage,
                                              InterfaceLanguage language);
};

} // namespace velmora
