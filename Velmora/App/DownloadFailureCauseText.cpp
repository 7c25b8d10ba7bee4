/*
 * Picks the text for a failure cause from the caller's set and fills in the code where the text
 * takes one. An empty result leaves the caller to word the failure itself.
 */
#include "Velmora/App/DownloadFailureCauseText.h"

#include "Velmora/Localization/L10n.h"
#include "Velmora/Localization/SystemErrorText.h"

#include <climits>

namespace velmora {

std::optional<std::string> describeDownloadFailureCause(const ipc::ParakeetWorkerFailureCause& cause,
                                                        const DownloadFailureCauseTexts& texts,
                                                        InterfaceLanguage language) {
    using Kind = ipc::ParakeetWorkerFailureCause::Kind;
    // Shared by the kinds whose text takes no code; an empty key means the set leaves that cause
    // unnamed.
    const auto plain = [language](std::string_view key) -> std::optional<std::string> {
        if (key.empty()) return std::nullopt;
        return L10n::string(key, language);
    };
    switch (cause.kind) {
    case Kind::connection:
        return plain(texts.connection);
    case Kind::insufficientStorage:
        return plain(texts.insufficientStorage);
    case Kind::serverStatus:
        if (texts.serverStatus.empty() || !cause.code) return std::nullopt;
        return L10n::string(texts.serverStatus, language, {*cause.code});
    case Kind::unusableAnswer:
        return plain(texts.unusableAnswer);
    case Kind::slowTransfer:
        return plain(texts.slowTransfer);
    case Kind::damagedDownload:
        return plain(texts.damagedDownload);
    case Kind::systemError:
        // The code is narrowed to `int` below, so the range is checked first: 28 passes, while 0,
        // -1 or INT_MAX + 1 yields nothing instead of the text of some other error.
        if (texts.systemError.empty() || !cause.code || *cause.code <= 0 || *cause.code > INT_MAX) return std::nullopt;
        return L10n::string(texts.systemError, language,
                            {SystemErrorText::localizedDescription(static_cast<int>(*cause.code), language)});
    }
    return std::nullopt;
}

} // namespace velmora
