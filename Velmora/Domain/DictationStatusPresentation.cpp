#include "Velmora/Domain/DictationStatusPresentation.h"

#include "Velmora/Localization/L10n.h"

namespace velmora {

std::string DictationStatusPresentation::deliveryTitle(std::string_view statusDetail, InterfaceLanguage language) {
    if (statusDetail == L10n::string("status.copied_paste", language) ||
        statusDetail == L10n::string("delivery.paste_unverified", language) || statusDetail.starts_with("Kopiert")) {
        return L10n::string("common.copied", language);
    }
    if (statusDetail == L10n::string("delivery.inserted_and_copied", language) ||
        statusDetail.starts_with("Eingefügt")) {
        return L10n::string("phase.delivered", language);
    }
    return L10n::string("phase.idle", language);
}

} // namespace velmora
