#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora::ipc {

// The 25 languages the Parakeet recognizer decodes, by their two-letter
// lower-case ISO 639-1 code. The declaration order is the order of
// `allParakeetLanguageCodes` (Russian and Ukrainian come last on purpose).
enum class ParakeetLanguageCode {
    bulgarian,
    croatian,
    czech,
    danish,
    dutch,
    english,
    estonian,
    finnish,
    french,
    german,
    greek,
    hungarian,
    italian,
    latvian,
    lithuanian,
    maltese,
    polish,
    portuguese,
    romanian,
    slovak,
    slovenian,
    spanish,
    swedish,
    russian,
    ukrainian,
};

constexpr auto jsonNames(ParakeetLanguageCode) {
    using C = ParakeetLanguageCode;
    using N = std::string_view;
    return std::array{
        std::pair{C::bulgarian, N("bg")}, std::pair{C::croatian, N("hr")}, std::pair{C::czech, N("cs")},
        std::pair{C::danish, N("da")},    std::pair{C::dutch, N("nl")},    std::pair{C::english, N("en")},
        std::pair{C::estonian, N("et")},  std::pair{C::finnish, N("fi")},  std::pair{C::french, N("fr")},
        std::pair{C::german, N("de")},    std::pair{C::greek, N("el")},    std::pair{C::hungarian, N("hu")},
        std::pair{C::italian, N("it")},   std::pair{C::latvian, N("lv")},  std::pair{C::lithuanian, N("lt")},
        std::pair{C::maltese, N("mt")},   std::pair{C::polish, N("pl")},   std::pair{C::portuguese, N("pt")},
        std::pair{C::romanian, N("ro")},  std::pair{C::slovak, N("sk")},   std::pair{C::slovenian, N("sl")},
        std::pair{C::spanish, N("es")},   std::pair{C::swedish, N("sv")},  std::pair{C::russian, N("ru")},
        std::pair{C::ukrainian, N("uk")},
    };
}

// Every language in declaration order.
inline constexpr auto allParakeetLanguageCodes = [] {
    std::array<ParakeetLanguageCode, jsonNames(ParakeetLanguageCode{}).size()> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = jsonNames(ParakeetLanguageCode{})[i].first;
    return codes;
}();

std::string_view rawValue(ParakeetLanguageCode code);
// The language whose code is exactly `rawValue` (case-sensitive, no trimming).
std::optional<ParakeetLanguageCode> parakeetLanguageCodeFromRawValue(std::string_view rawValue);
// The language of a locale identifier such as "de_AT", "EN-us" or "pt-BR":
// its first non-empty piece between "-" or "_", lower-cased. Region, script
// and variant are ignored; anything else, including the automatic
// pseudo-locale, gives nothing.
std::optional<ParakeetLanguageCode> parakeetLanguageCodeFromLocaleIdentifier(std::string_view localeIdentifier);

} // namespace velmora::ipc
