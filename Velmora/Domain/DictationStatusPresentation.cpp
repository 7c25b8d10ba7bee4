/*
 * Works back from a status text to a title by comparing it with the localized texts a delivery can
 * produce. The copied group is tested first, and whatever matches neither group gets the idle
 * title.
 */
#include "Velmora/Domain/DictationStatusPresentation.h"

#include "Velmora/Domain/InsertionOutcome.h"
#include "Velmora/Localization/L10n.h"

namespace velmora {

namespace {

// Whether the text says that the dictation waits on the clipboard, with any
// program's paste key.
bool saysCopied(std::string_view statusDetail, InterfaceLanguage language) {
    // The description depends on the paste key but not on the reason, so an empty reason is enough
    // for the comparison.
    for (PasteKey key : {PasteKey::controlV, PasteKey::controlShiftV, PasteKey::shiftInsert}) {
        if (statusDetail == InsertionOutcome::clipboardOnly({}, key).localizedDescription(language)) return true;
    }
    return false;
}

} // namespace

std::string DictationStatusPresentation::deliveryTitle(std::string_view statusDetail, InterfaceLanguage language) {
    // A paste that could not be confirmed counts as copied, not as delivered.
    if (saysCopied(statusDetail, language) || statusDetail == L10n::string("delivery.paste_unverified", language) ||
        statusDetail.starts_with("Kopiert")) {
        return L10n::string("common.copied", language);
    }
    if (statusDetail == L10n::string("delivery.inserted_and_copied", language) ||
        statusDetail.starts_with("Eingefügt")) {
        return L10n::string("phase.delivered", language);
    }
    return L10n::string("phase.idle", language);
}

} // namespace velmora
