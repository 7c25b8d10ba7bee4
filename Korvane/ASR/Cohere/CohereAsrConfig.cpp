/*
 * Answers what code, name and control token a language has, and builds the decoder prompt from
 * them. One table holds the facts and is indexed by the enum value, so the accessors are plain
 * lookups, while parsing a code scans the list of cases. The enum, the table and that list must
 * therefore change together.
 */
#include "Korvane/ASR/Cohere/CohereAsrConfig.h"

namespace korvane {

namespace {

using Language = CohereAsrConfig::Language;

struct LanguageRow {
    std::string_view rawValue;
    std::string_view englishName;
    std::int64_t tokenId;
};

// Indexed by Language::Case.
constexpr std::array<LanguageRow, 14> languageRows = {{
    {"en", "English", 62},
    {"fr", "French", 69},
    {"de", "German", 76},
    {"es", "Spanish", 169},
    {"it", "Italian", 97},
    {"pt", "Portuguese", 149},
    {"nl", "Dutch", 60},
    {"pl", "Polish", 148},
    {"el", "Greek", 77},
    {"ar", "Arabic", 28},
    {"ja", "Japanese", 98},
    {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194},
    {"ko", "Korean", 110},
}};

// The index is not checked: the value must be one of the enum's cases, 0 to 13.
const LanguageRow& row(Language language) {
    return languageRows[static_cast<std::size_t>(language.value())];
}

} // namespace

// Compares whole strings exactly; "ja" matches the row at index 10 and returns japanese.
std::optional<Language> Language::fromRawValue(std::string_view rawValue) {
    for (const Language language : allCases())
        if (row(language).rawValue == rawValue) return language;
    return std::nullopt;
}

const std::array<Language, 14>& Language::allCases() {
    // Built once on first use and kept for the program's life, so the returned reference stays
    // valid.
    static const std::array<Language, 14> cases = {english, french, german, spanish,  italian, portuguese, dutch,
                                                   polish,  greek,  arabic, japanese, chinese, vietnamese, korean};
    return cases;
}

std::string_view Language::rawValue() const {
    return row(*this).rawValue;
}

std::string_view Language::englishName() const {
    return row(*this).englishName;
}

std::int64_t Language::tokenId() const {
    return row(*this).tokenId;
}

// French gives 10, 20, 13764, 7, 4, 16, 69, 69, 5, 9, 11, 13. The order is part of the prompt, and
// the count must stay equal to promptLength.
std::vector<std::int64_t> Language::promptSequence() const {
    using Tokens = CohereAsrConfig::SpecialTokens;
    // 10 and 20 have no names of their own; the model was trained with them
    // leading every prompt.
    return {
        10,        20,        Tokens::wordBoundary, Tokens::startOfContext, Tokens::startToken,  Tokens::emoUndefined,
        tokenId(), tokenId(), Tokens::pnc,          Tokens::noitn,          Tokens::notimestamp, Tokens::nodiarize};
}

} // namespace korvane
