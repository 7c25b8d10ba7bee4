/*
 * Selects spell checker languages for a transcript in two passes: first an exact match of the
 * whole identifier, then a match of the base language. Both passes compare normalised copies,
 * while the result carries the strings of the available list unchanged, so they can be handed back
 * to the checker.
 */
#include "Velmora/Cleanup/SpellingLanguagePolicy.h"

#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Languages/AppLanguage.h"
#include "platform/foundation/Locale.h"

namespace velmora {

namespace {

std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string comparisonForm(std::string_view identifier) {
    std::string form(identifier);
    for (char& c : form) {
        if (c == '_') c = '-';
    }
    return asciiLowercased(std::move(form));
}

std::vector<std::string> pieces(std::string_view text, std::string_view separators) {
    std::vector<std::string> result;
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            // Empty pieces are dropped, so "de--AT" gives "de" and "AT", and separators alone give
            // an empty list.
            if (!piece.empty()) result.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) result.push_back(std::move(piece));
    return result;
}

// Asks the locale first and falls back to the first piece of the raw identifier. Nothing is
// returned only if that has no piece either.
std::optional<std::string> baseLanguage(const std::string& identifier) {
    std::string code = platform::foundation::Locale(identifier).languageCode();
    // ICU names a language it cannot make out "und".
    if (!code.empty() && code != "und") return asciiLowercased(std::move(code));
    std::vector<std::string> parts = pieces(identifier, "-_");
    if (parts.empty()) return std::nullopt;
    return asciiLowercased(std::move(parts.front()));
}

} // namespace

std::vector<std::string> SpellingLanguagePolicy::resolve(const std::optional<std::string>& identifier,
                                                         const std::vector<std::string>& availableLanguages) {
    if (!identifier) return {};
    const std::optional<std::string> trimmed = nonEmpty(*identifier);
    if (!trimmed || *trimmed == AppLanguage::automaticIdentifier) return {};

    const std::string wanted = comparisonForm(*trimmed);
    for (const std::string& language : availableLanguages) {
        if (comparisonForm(language) == wanted) return {language};
    }

    const std::optional<std::string> base = baseLanguage(*trimmed);
    if (!base) return {};
    const bool regionAsked = wanted.find('-') != std::string::npos;
    std::vector<std::string> result;
    for (const std::string& language : availableLanguages) {
        const std::string form = comparisonForm(language);
        const std::vector<std::string> parts = pieces(form, "-");
        if (parts.empty() || parts.front() != *base) continue;
        // Another region is no substitute for the one asked for: "de-AT" with "de-DE" and "de"
        // available gives only "de". A plain "de" with "de_DE" and "de_AT" available gives both.
        if (regionAsked && form.find('-') != std::string::npos) continue;
        result.push_back(language);
    }
    return result;
}

} // namespace velmora
