#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"
#include "worker-protocol/ParakeetWorkerFailureCause.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The texts that name why a model's download failed, one set for each kind
// of model the user sets up. A cause without a key here is not named.
struct DownloadFailureCauseTexts {
    std::string_view connection;
    std::string_view insufficientStorage;
    // Takes the server's status.
    std::string_view serverStatus;
    std::string_view unusableAnswer;
    std::string_view slowTransfer;
    std::string_view damagedDownload;
    // Takes the system's error, worded in the user's language.
    std::string_view systemError;
};

// The sentence that names `cause` in `language` with `texts`; nothing where
// the set has no text for it, or the cause lacks the code its text names.
std::optional<std::string> describeDownloadFailureCause(const ipc::ParakeetWorkerFailureCause& cause,
                                                        const DownloadFailureCauseTexts& texts,
                                                        InterfaceLanguage language);

} // namespace velmora
