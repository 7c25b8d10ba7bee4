/*
 * Tells which open classes an English word can take, from a sorted text file that stays mapped in
 * memory. Loading maps the file, checks its first line, steps over the header and keeps a view of
 * the word lines together with the mapping they lie in. A question is answered by a binary search
 * over those lines and then, for noun, verb and adjective where still missing, by stripping
 * endings and searching for the base forms.
 */
#include "platform/text/WordClassLexicon.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MappedData.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::text {

namespace {

// WordNet's detachment rules: an inflected ending and what replaces it to
// give the listed form.
struct Detachment {
    std::string_view ending;
    std::string_view replacement;
};

constexpr Detachment nounDetachments[] = {{"s", ""},      {"ses", "s"},   {"xes", "x"},   {"zes", "z"},
                                          {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
constexpr Detachment verbDetachments[] = {{"s", ""},   {"ies", "y"}, {"es", "e"},  {"es", ""},
                                          {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
// Both "er" rules are needed: "larger" gives "larg", which is not listed, and then "large", which
// is.
constexpr Detachment adjectiveDetachments[] = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};

// Tries the rules until one gives a base that has the wanted class; being listed is not enough, so
// "dasher" is no adjective although "dash" is a word.
template <class Listed>
bool detachesTo(std::string_view word, const auto& rules, Listed hasClass) {
    for (const Detachment& rule : rules) {
        if (!word.ends_with(rule.ending)) continue;
        std::string base(word.substr(0, word.size() - rule.ending.size()));
        base += rule.replacement;
        // Emptiness is tested after the replacement is added: "men" leaves nothing but becomes
        // "man", while "s" stays empty and is dropped.
        if (!base.empty() && hasClass(base)) return true;
    }
    return false;
}

} // namespace

std::vector<std::filesystem::path> WordClassLexicon::candidateFiles(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    return {folder.parent_path() / "share" / "velmora" / fileName,
            folder.parent_path().parent_path() / "share" / "velmora" / fileName, folder / fileName};
}

std::optional<std::filesystem::path> WordClassLexicon::programFile() {
    const std::optional<std::filesystem::path> executable = platform::foundation::Bundle::mainExecutablePath();
    if (!executable) return std::nullopt;
    for (const std::filesystem::path& candidate : candidateFiles(*executable)) {
        // With an error code, a candidate that cannot be examined counts as absent instead of
        // throwing, and the next one is tried.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::shared_ptr<const WordClassLexicon> WordClassLexicon::load(const std::filesystem::path& file) {
    std::shared_ptr<const platform::foundation::MappedData> data =
        platform::foundation::MappedData::readMappedIfSafe(file);
    const std::string_view text(reinterpret_cast<const char*>(data->bytes().data()), data->size());
    // The size test must come before the index, which would otherwise run past a file that ends
    // with the format line. Requiring the newline also rejects a longer first line, such as one
    // ending in "10".
    if (!text.starts_with(formatLine) || text.size() == formatLine.size() || text[formatLine.size()] != '\n')
        throw std::runtime_error("not a word-class lexicon");
    std::size_t bodyStart = 0;
    while (bodyStart < text.size() && text[bodyStart] == '#') {
        const std::size_t end = text.find('\n', bodyStart);
        // A header without a final newline leaves an empty body, in which no word is found.
        bodyStart = end == std::string_view::npos ? text.size() : end + 1;
    }
    return std::shared_ptr<const WordClassLexicon>(new WordClassLexicon(std::move(data), text.substr(bodyStart)));
}

// The body points into the mapping, so both are kept together; without the shared pointer the view
// would dangle.
WordClassLexicon::WordClassLexicon(std::shared_ptr<const platform::foundation::MappedData> data, std::string_view body)
    : data_(std::move(data)), body_(body) {}

WordClassLexicon::~WordClassLexicon() = default;

WordClasses WordClassLexicon::listed(std::string_view word) const {
    // A binary search over the sorted lines as they lie: [low, high) always
    // starts and ends at line starts.
    std::size_t low = 0;
    std::size_t high = body_.size();
    while (low < high) {
        // The midpoint usually falls inside a line, so it is moved back to that line's start, but
        // not below low.
        std::size_t start = low + (high - low) / 2;
        while (start > low && body_[start - 1] != '\n') --start;
        std::size_t end = body_.find('\n', start);
        if (end == std::string_view::npos) end = body_.size();
        const std::string_view line = body_.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        const std::string_view listedWord = line.substr(0, tab);
        // Compares bytes, the order in which the file must be sorted; another order would make the
        // search miss listed words.
        const int order = listedWord.compare(word);
        if (order == 0) {
            WordClasses classes;
            if (tab == std::string_view::npos) return classes;
            for (char letter : line.substr(tab + 1)) {
                classes.noun |= letter == 'n';
                classes.verb |= letter == 'v';
                classes.adjective |= letter == 'a';
                classes.adverb |= letter == 'r';
            }
            return classes;
        }
        if (order < 0) {
            // After a last line without a newline this is one past the body's size, which ends the
            // loop before anything is indexed.
            low = end + 1;
        } else {
            high = start;
        }
    }
    return {};
}

WordClasses WordClassLexicon::classes(std::string_view word) const {
    if (word.empty()) return {};
    WordClasses classes = listed(word);
    // Each class is sought on its own, so a listed word can still gain one from a base form.
    // Adverbs come from the word's own line only: "quicker" is an adjective through "quick" but
    // not an adverb.
    if (!classes.noun)
        classes.noun = detachesTo(word, nounDetachments, [&](const std::string& base) { return listed(base).noun; });
    if (!classes.verb)
        classes.verb = detachesTo(word, verbDetachments, [&](const std::string& base) { return listed(base).verb; });
    if (!classes.adjective)
        classes.adjective =
            detachesTo(word, adjectiveDetachments, [&](const std::string& base) { return listed(base).adjective; });
    return classes;
}

} // namespace platform::text
