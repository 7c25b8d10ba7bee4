#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// A language and region setting, named by an identifier such as "de",
// "pt-BR" or the POSIX form "pt_BR.UTF-8". Names and case rules come from
// ICU's locale data.
class Locale {
public:
    explicit Locale(std::string identifier);

    const std::string& identifier() const { return identifier_; }
    // The identifier as a BCP 47 language tag ("en_US" -> "en-US",
    // "de_CH.UTF-8" -> "de-CH"), as ICU canonicalises it.
    std::string bcp47Identifier() const;
    // The language part, lower-cased: "pt" for "pt_BR.UTF-8".
    std::string languageCode() const;

    // This locale's name for a language code ("German" for "de" in English),
    // or nothing when its data has none.
    std::optional<std::string> localizedStringForLanguageCode(std::string_view languageCode) const;
    // This locale's name for a full locale identifier, or nothing.
    std::optional<std::string> localizedStringForIdentifier(std::string_view identifier) const;
    // Every word of `text` begins with its title-case letter by this
    // locale's rules and goes on in lower case ("allemand" -> "Allemand").
    std::string capitalized(std::string_view text) const;
    // The text in lower case by this locale's rules (Turkish dotted and
    // dotless i, for instance).
    std::string lowercased(std::string_view text) const;
    // The text in upper case by this locale's rules ("i" -> "İ" in Turkish).
    std::string uppercased(std::string_view text) const;
    // The text between the whole and the fractional digits of a number.
    std::string decimalSeparator() const;
    // The message of an ICU plural pattern ("one{an entry} other{entries}")
    // that this locale's plural rules choose for `number`; a text that is
    // no such pattern comes back as it is.
    std::string pluralMessage(std::string_view pattern, std::int64_t number) const;

    // The user's languages in order of preference: the entries of LANGUAGE
    // (a colon-separated list) when it names any, else the first of LC_ALL,
    // LC_MESSAGES and LANG that is set. Entries come as language tags
    // ("pt-BR" for "pt_BR.UTF-8"); empty entries are skipped.
    static std::vector<std::string> preferredLanguages();

    // The locale of the process's text conventions: the first of LC_ALL,
    // LC_COLLATE and LANG that is set, as a language tag; "en-US-POSIX"
    // for none, "C" or "POSIX".
    static Locale current();

    // Orders texts as a person expects in a list, by this locale's rules:
    // letter case ignored, runs of digits compared by their value ("File 9"
    // before "File 10"). Negative, zero or positive.
    int localizedStandardCompare(std::string_view lhs, std::string_view rhs) const;

private:
    std::string identifier_;
};

} // namespace platform::foundation
