/*
 * Maps each delivery outcome to a diagnostic code and a text key, from which the public methods
 * build what is recorded and what is shown. Both come from one visitor, so they cannot drift
 * apart. Several outcomes share a text but have different codes, so the code tells more than the
 * text.
 */
#include "Velmora/Domain/InsertionOutcome.h"

#include "Velmora/Localization/L10n.h"

namespace velmora {

namespace {

// The views refer to string literals, so a returned value stays valid after the outcome is gone.
struct Presentation {
    std::string_view code;
    std::string_view descriptionKey;
};

Presentation presentation(const InsertionOutcome& outcome) {
    using O = InsertionOutcome;
    // Needs an overload for each alternative of the variant; a new outcome does not compile until
    // it has a code and a text here.
    struct Visitor {
        Presentation operator()(const O::ClipboardOnly&) const { return {"clipboard-only", "status.copied_paste"}; }
        Presentation operator()(const O::RetainedOnly&) const { return {"retained-only", "status.history_saved"}; }
        Presentation operator()(const O::AxCapturedTarget&) const {
            return {"ax-captured-target", "delivery.inserted_and_copied"};
        }
        Presentation operator()(const O::AxDirect&) const { return {"ax-direct", "delivery.inserted_and_copied"}; }
        Presentation operator()(const O::InsertedClipboardChanged&) const {
            return {"inserted-clipboard-changed", "history.status.inserted"};
        }
        Presentation operator()(const O::PasteVerified&) const {
            return {"paste-verified", "delivery.inserted_and_copied"};
        }
        Presentation operator()(const O::PasteUnverified&) const {
            return {"paste-unverified", "delivery.paste_unverified"};
        }
    };
    return std::visit(Visitor{}, outcome.value);
}

} // namespace

std::string InsertionOutcome::diagnosticCode() const {
    return std::string(presentation(*this).code);
}

std::string InsertionOutcome::diagnosticDetail() const {
    // The reason is returned as it stands, even when empty; the code is not put in its place.
    if (const auto* copied = std::get_if<ClipboardOnly>(&value)) return copied->reason;
    if (const auto* retained = std::get_if<RetainedOnly>(&value)) return retained->reason;
    return diagnosticCode();
}

std::string InsertionOutcome::localizedDescription(InterfaceLanguage language) const {
    if (const auto* copied = std::get_if<ClipboardOnly>(&value)) {
        // The only text that takes an argument: the localized name of the key that pastes in the
        // target program.
        return L10n::string(presentation(*this).descriptionKey, language, {pasteKeyName(copied->pasteKey, language)});
    }
    return L10n::string(presentation(*this).descriptionKey, language);
}

} // namespace velmora
