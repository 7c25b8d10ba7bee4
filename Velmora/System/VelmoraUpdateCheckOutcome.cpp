/*
 * Builds the outcomes of an update check and turns them into the sentence shown. The factories
 * fill only the fields their kind uses and leave the rest at their defaults, which keeps the
 * memberwise comparison meaningful. The sentence is chosen by kind first and, for a failure, by
 * the fault.
 */
#include "Velmora/System/VelmoraUpdateCheckOutcome.h"

#include "Velmora/Localization/L10n.h"

namespace velmora {

using Failure = platform::update::UpdaterError::Kind;

VelmoraUpdateCheckOutcome VelmoraUpdateCheckOutcome::updateAvailable(std::string version) {
    VelmoraUpdateCheckOutcome outcome;
    outcome.kind = Kind::updateAvailable;
    outcome.version = std::move(version);
    return outcome;
}

VelmoraUpdateCheckOutcome VelmoraUpdateCheckOutcome::upToDate() {
    VelmoraUpdateCheckOutcome outcome;
    outcome.kind = Kind::upToDate;
    return outcome;
}

// Copies only the fault's kind and status, so the error object need not outlive the call.
VelmoraUpdateCheckOutcome VelmoraUpdateCheckOutcome::failed(const platform::update::UpdaterError& error) {
    VelmoraUpdateCheckOutcome outcome;
    outcome.kind = Kind::failed;
    outcome.failure = error.kind;
    outcome.status = error.status;
    return outcome;
}

std::string VelmoraUpdateCheckOutcome::localizedDescription(InterfaceLanguage language) const {
    switch (kind) {
    case Kind::checking:
        return L10n::string("update.checking", language);
    case Kind::updateAvailable:
        // The version fills the placeholder of the localized sentence.
        return L10n::string("update.available", language, {version});
    case Kind::upToDate:
        return L10n::string("update.up_to_date", language);
    case Kind::failed:
        // Failures leave this switch and are told apart by the next one.
        break;
    }
    switch (failure) {
    case Failure::noFeed:
        return L10n::string("update.failed.no_feed", language);
    case Failure::insecureFeedAddress:
        return L10n::string("update.failed.insecure", language);
    case Failure::insecureRedirect:
        return L10n::string("update.failed.redirect", language);
    case Failure::feedTooLarge:
        return L10n::string("update.failed.too_large", language);
    case Failure::feedTooSlow:
        return L10n::string("update.failed.too_slow", language);
    case Failure::httpStatus:
        // A status of 404 is passed on as a 64-bit argument and named in the sentence; without a
        // status the general failure text is used.
        if (status) return L10n::string("update.failed.status", language, {std::int64_t{*status}});
        break;
    case Failure::unreadableFeed:
        return L10n::string("update.failed.unreadable", language);
    case Failure::unreachable:
        return L10n::string("update.failed.unreachable", language);
    case Failure::noAnswer:
        return L10n::string("update.failed.no_answer", language);
    // A cancelled check has no sentence of its own and shares the general one.
    case Failure::cancelled:
    case Failure::other:
        break;
    }
    return L10n::string("update.failed.other", language);
}

} // namespace velmora
