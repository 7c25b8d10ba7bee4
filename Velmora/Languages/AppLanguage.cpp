/*
 * Builds the language records that the picker shows and brings identifiers into one comparable
 * form. Records for locales come from one builder, which fills gaps in the locale data with
 * fallbacks so that a missing name or code still yields a usable record. A remembered choice is
 * normalised first and then becomes either the automatic entry or such a record without any
 * recognizer support.
 */
#include "Velmora/Languages/AppLanguage.h"

#include "platform/unicode/UnicodeText.h"

#include <cctype>

namespace velmora {

namespace {

using platform::foundation::Locale;

std::string lowerAscii(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The first non-empty piece of the identifier before a "-", or all of it.
std::string languageCodeOfIdentifier(std::string_view id) {
    // Empty pieces are skipped: for "-EN-us" the first hyphen is at 0, so the search restarts at 1
    // and returns "en".
    std::size_t start = 0;
    while (start < id.size()) {
        std::size_t end = id.find('-', start);
        if (end == std::string_view::npos) end = id.size();
        if (end > start) return lowerAscii(std::string(id.substr(start, end - start)));
        start = end + 1;
    }
    // Reached only when the identifier is empty or consists of hyphens alone.
    return lowerAscii(std::string(id));
}

} // namespace

AppLanguage AppLanguage::automatic() {
    return {std::string(automaticIdentifier), "auto", "Automatisch", "Automatisch", false, false};
}

AppLanguage AppLanguage::make(const Locale& locale, const Locale& displayLocale, bool supportsSpeechTranscriber,
                              bool supportsDictationTranscriber) {
    const Locale capitalization = Locale::current();
    AppLanguage language;
    language.id = locale.bcp47Identifier();
    language.languageCode = locale.languageCode();
    // Matching by language code elsewhere skips empty codes, so the code is taken from the
    // identifier when the locale reports none.
    if (language.languageCode.empty()) language.languageCode = languageCodeOfIdentifier(language.id);
    const std::string displayName = displayLocale.localizedStringForIdentifier(language.id).value_or(language.id);
    language.displayName = capitalization.capitalized(displayName);
    // Without a name in its own language, the entry repeats the display name, which itself falls
    // back to the identifier.
    language.nativeDisplayName =
        capitalization.capitalized(Locale(language.id).localizedStringForIdentifier(language.id).value_or(displayName));
    language.supportsSpeechTranscriber = supportsSpeechTranscriber;
    language.supportsDictationTranscriber = supportsDictationTranscriber;
    return language;
}

AppLanguage AppLanguage::pending(std::string_view localeIdentifier, const Locale& displayLocale) {
    const std::string normalized = normalizedIdentifier(localeIdentifier);
    if (normalized == automaticIdentifier) return automatic();
    return make(Locale(normalized), displayLocale, false, false);
}

std::string AppLanguage::normalizedIdentifier(std::string_view identifier) {
    // Tested before the locale conversion, so the automatic identifier is not treated as a
    // language tag.
    if (platform::unicode::caseInsensitiveEquals(identifier, automaticIdentifier)) {
        return std::string(automaticIdentifier);
    }
    return Locale(std::string(identifier)).bcp47Identifier();
}

} // namespace velmora
