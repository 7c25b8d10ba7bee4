/*
 * Checks text word by word against Hunspell dictionaries found in a list of folders. A check takes
 * the lock, gets the language's dictionary from the cache or else finds and loads it, then splits
 * the text, converts each word to the dictionary's encoding and asks Hunspell. The methods whose
 * names end in Locked take no lock themselves: the public ones hold the mutex while they call
 * them.
 */
#include "platform/text/HunspellSpellChecker.h"

#include "platform/unicode/UnicodeText.h"

#include <hunspell/hunspell.hxx>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <optional>
#include <system_error>

namespace platform::text {

namespace {

// Hyphenation and thesaurus files share the folders but are no spelling
// dictionaries.
bool isLanguageName(const std::string& name) {
    if (name.empty() || name.starts_with("hyph_") || name.starts_with("th_")) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// The word in the dictionary's own encoding; nothing when it has no
// spelling there (a dictionary in Latin-1 cannot hold a Greek word).
std::optional<std::string> encoded(std::string_view utf8, const std::string& encoding) {
    if (encoding.empty() || encoding == "UTF-8" || encoding == "utf-8") return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 needs at most one unit per UTF-8 byte; the extra one leaves room for the terminator.
    std::u16string units(utf8.size() + 1, u'\0');
    int32_t unitCount = 0;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &unitCount, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    UConverter* converter = ucnv_open(encoding.c_str(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // By default ICU writes a substitute for a character the encoding lacks, and a different word
    // would be looked up; this makes the conversion fail instead.
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::string output(static_cast<std::size_t>(unitCount) * 4 + 8, '\0');
    const int32_t length = ucnv_fromUChars(converter, output.data(), static_cast<int32_t>(output.size()), units.data(),
                                           unitCount, &status);
    ucnv_close(converter);
    if (U_FAILURE(status)) return std::nullopt;
    output.resize(static_cast<std::size_t>(length));
    return output;
}

} // namespace

struct HunspellSpellChecker::Dictionary {
    // Must stay declared before `encoding`, whose initialiser reads from it.
    Hunspell hunspell;
    std::string encoding;

    Dictionary(const std::filesystem::path& affix, const std::filesystem::path& words)
        : hunspell(affix.c_str(), words.c_str()), encoding(hunspell.get_dict_encoding()) {}
};

HunspellSpellChecker::HunspellSpellChecker(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

// Defined here because destroying the map's unique pointers needs the complete Dictionary, which
// the header only declares.
HunspellSpellChecker::~HunspellSpellChecker() = default;

// Maps each language to its path without an extension, such as "/usr/share/hunspell/en_US". A
// folder that cannot be opened adds nothing, and an error midway keeps what was found so far.
std::map<std::string, std::filesystem::path> HunspellSpellChecker::dictionaryFilesLocked() {
    std::map<std::string, std::filesystem::path> files;
    for (const std::filesystem::path& folder : folders_) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::filesystem::path& path = it->path();
            if (path.extension() != ".dic") continue;
            const std::string name = path.stem().string();
            // The name is taken only once both files are there, so a lone .dic in an early folder
            // does not hide a full pair in a later one.
            if (!isLanguageName(name) || files.contains(name)) continue;
            std::filesystem::path affix = path;
            affix.replace_extension(".aff");
            std::error_code statError;
            if (std::filesystem::is_regular_file(path, statError) &&
                std::filesystem::is_regular_file(affix, statError)) {
                files.emplace(name, folder / name);
            }
        }
    }
    return files;
}

std::vector<std::string> HunspellSpellChecker::availableLanguages() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> languages;
    for (const auto& [name, base] : dictionaryFilesLocked()) languages.push_back(name);
    return languages;
}

// Returns null for a language without files. Such a miss is not remembered, so the next request
// reads the folders again. A pointer returned stays valid while the checker lives, as nothing is
// removed from `loaded_`.
HunspellSpellChecker::Dictionary* HunspellSpellChecker::dictionaryLocked(std::string_view language) {
    if (auto found = loaded_.find(language); found != loaded_.end()) return found->second.get();
    const std::string name(language);
    if (!isLanguageName(name)) return nullptr;
    const auto files = dictionaryFilesLocked();
    const auto file = files.find(name);
    if (file == files.end()) return nullptr;
    std::filesystem::path affix = file->second;
    affix += ".aff";
    std::filesystem::path words = file->second;
    words += ".dic";
    auto dictionary = std::make_unique<Dictionary>(affix, words);
    Dictionary* result = dictionary.get();
    loaded_.emplace(name, std::move(dictionary));
    return result;
}

bool HunspellSpellChecker::containsMisspelling(std::string_view text, std::string_view language) {
    std::lock_guard lock(mutex_);
    Dictionary* dictionary = dictionaryLocked(language);
    // A language without a dictionary counts as misspelt, so true does not prove that a word was
    // looked up.
    if (dictionary == nullptr) return true;
    for (std::string_view word : platform::unicode::splitAtWhitespacesAndNewlines(text)) {
        const std::optional<std::string> spelling =
            encoded(platform::unicode::repairedUtf8(word), dictionary->encoding);
        // A word that the encoding cannot hold cannot be in the dictionary either.
        if (!spelling || !dictionary->hunspell.spell(*spelling)) return true;
    }
    return false;
}

SpellChecker& sharedSpellChecker() {
    // Built on the first call, with the default folder; the language guarantees a single
    // initialisation even when threads race to it.
    static HunspellSpellChecker checker;
    return checker;
}

} // namespace platform::text
