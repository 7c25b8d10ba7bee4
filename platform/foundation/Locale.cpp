/*
 * Answers language questions about one stored identifier by handing them to ICU: display names,
 * letter case, plurals, sorting and the decimal mark. languageTag cuts an identifier down to a
 * hyphenated tag, and icuLocale turns that into the underscore form, so POSIX names and tags lead
 * to the same ICU locale. The ICU objects are built anew from identifier_ in each call, with no
 * cache between calls. current and preferredLanguages read environment variables instead.
 */
#include "platform/foundation/Locale.h"

#include <unicode/coll.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/plurfmt.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace platform::foundation {

namespace {

// "pt_BR.UTF-8@euro" -> "pt-BR": the code set and modifier say nothing
// about the language.
std::string languageTag(std::string_view posixOrTag) {
    std::string tag(posixOrTag.substr(0, posixOrTag.find_first_of(".@")));
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

// Goes through languageTag first, so "pt_BR.UTF-8" and "pt-BR" both reach ICU as "pt_BR".
icu::Locale icuLocale(std::string_view identifier) {
    std::string name = languageTag(identifier);
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return icu::Locale(name.c_str());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Relies on the no-substitution setting of displayNames: a missing name arrives bogus or empty and
// becomes nothing, so callers can pick their own fallback.
std::optional<std::string> nameOrNothing(const icu::UnicodeString& name) {
    if (name.isBogus() || name.isEmpty()) return std::nullopt;
    return utf8(name);
}

// Display names without substitution: a name the data lacks comes back
// empty instead of as the code itself.
std::unique_ptr<icu::LocaleDisplayNames> displayNames(std::string_view identifier) {
    UDisplayContext contexts[] = {UDISPCTX_STANDARD_NAMES, UDISPCTX_CAPITALIZATION_NONE, UDISPCTX_LENGTH_FULL,
                                  UDISPCTX_NO_SUBSTITUTE};
    // The 4 is the number of entries in contexts and has to change with them.
    return std::unique_ptr<icu::LocaleDisplayNames>(
        icu::LocaleDisplayNames::createInstance(icuLocale(identifier), contexts, 4));
}

} // namespace

Locale::Locale(std::string identifier) : identifier_(std::move(identifier)) {}

std::string Locale::languageCode() const {
    std::string tag = languageTag(identifier_);
    std::string code = tag.substr(0, tag.find('-'));
    // Folds ASCII letters by hand, so the result does not depend on the C locale the process has
    // set.
    for (char& c : code) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return code;
}

std::optional<std::string> Locale::localizedStringForLanguageCode(std::string_view languageCode) const {
    std::unique_ptr<icu::LocaleDisplayNames> names = displayNames(identifier_);
    if (!names) return std::nullopt;
    icu::UnicodeString name;
    // ICU wants a terminated string, which a view does not promise, hence the copy.
    names->languageDisplayName(std::string(languageCode).c_str(), name);
    return nameOrNothing(name);
}

std::optional<std::string> Locale::localizedStringForIdentifier(std::string_view identifier) const {
    std::unique_ptr<icu::LocaleDisplayNames> names = displayNames(identifier_);
    if (!names) return std::nullopt;
    icu::UnicodeString name;
    names->localeDisplayName(icuLocale(identifier), name);
    return nameOrNothing(name);
}

std::string Locale::capitalized(std::string_view text) const {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // With a null iterator ICU finds the word starts itself, by the locale's rules.
    unicode.toTitle(nullptr, icuLocale(identifier_));
    return utf8(unicode);
}

std::string Locale::lowercased(std::string_view text) const {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icuLocale(identifier_));
    return utf8(unicode);
}

std::string Locale::uppercased(std::string_view text) const {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icuLocale(identifier_));
    return utf8(unicode);
}

std::string Locale::pluralMessage(std::string_view pattern, std::int64_t number) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    // A malformed pattern fails here, before any number is looked at. In English, "one{an entry}
    // other{entries}" gives "an entry" for 1 and "entries" for 3.
    icu::PluralFormat format(icuLocale(identifier_), unicode, status);
    if (U_FAILURE(status)) return std::string(pattern);
    icu::UnicodeString message;
    icu::FieldPosition position;
    format.format(icu::Formattable(static_cast<int64_t>(number)), message, position, status);
    if (U_FAILURE(status)) return std::string(pattern);
    return utf8(message);
}

std::string Locale::bcp47Identifier() const {
    UErrorCode status = U_ZERO_ERROR;
    std::string tag = icuLocale(identifier_).toLanguageTag<std::string>(status);
    // When ICU can build no tag, the identifier comes back with only its separators and suffix
    // tidied.
    if (U_FAILURE(status) || tag.empty()) return languageTag(identifier_);
    return tag;
}

Locale Locale::current() {
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            std::string tag = languageTag(value);
            // Ends the search instead of trying the next variable: LC_ALL=C with LANG=de_DE.UTF-8
            // gives "en-US-POSIX", not "de-DE". "C.UTF-8" counts as "C" because the code set is
            // already cut off.
            if (tag.empty() || tag == "C" || tag == "POSIX") break;
            return Locale(tag);
        }
    }
    return Locale("en-US-POSIX");
}

int Locale::localizedStandardCompare(std::string_view lhs, std::string_view rhs) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale(identifier_), status));
    if (U_FAILURE(status) || !collator) {
        // Without collation data, byte order still gives a stable answer.
        return lhs < rhs ? -1 : (lhs == rhs ? 0 : 1);
    }
    // Secondary strength still tells accents apart but not case, so "File" and "file" compare as
    // 0.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // ICU calls return at once on a failed status, so a refused numeric setting is cleared here
    // and the comparison still runs, just without it.
    status = U_ZERO_ERROR;
    UCollationResult result =
        collator->compareUTF8(icu::StringPiece(lhs.data(), static_cast<int32_t>(lhs.size())),
                              icu::StringPiece(rhs.data(), static_cast<int32_t>(rhs.size())), status);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

std::string Locale::decimalSeparator() const {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icuLocale(identifier_), status);
    if (U_FAILURE(status)) return ".";
    return utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
}

std::vector<std::string> Locale::preferredLanguages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            std::string tag = languageTag(rest.substr(0, colon));
            if (!tag.empty()) languages.push_back(std::move(tag));
            // An entry with no colon after it is the last, and the emptied rest ends the loop:
            // "pt_BR::en" gives "pt-BR" and "en".
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        // A list of nothing but colons falls through to the variables below.
        if (!languages.empty()) return languages;
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            std::string tag = languageTag(value);
            if (!tag.empty()) languages.push_back(std::move(tag));
            break;
        }
    }
    return languages;
}

} // namespace platform::foundation
