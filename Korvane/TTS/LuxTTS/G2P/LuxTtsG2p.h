#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace korvane {

// The English grapheme-to-phoneme converter of LuxTTS: a lexicon of
// pronunciations with context forms, multi-word phrases, homographs, flag
// words and letter names, and the rules that turn text into one IPA string
// with clause punctuation. An immutable value; copies share the read-only
// tables, and any number of threads may convert with one value.
class LuxTtsG2p {
public:
    // One lexicon entry: the default form and the forms of its contexts.
    struct Row {
        std::string mid;
        std::optional<std::string> final;
        std::optional<std::string> unstr;
        std::optional<std::string> vowel;
        std::optional<std::string> pause;
        std::optional<std::string> start;
        std::optional<std::string> rvar;
        bool operator==(const Row&) const = default;
    };

    // One multi-word phrase; the capitalised forms apply when its first word
    // is written with a capital.
    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;
        std::optional<std::string> rvar;
        bool atEndOnly = false;
        std::vector<std::string> flagWords;
        bool operator==(const PhraseEntry&) const = default;
    };

    // What follows a unit in its clause, as the right-to-left pass knows it.
    struct Context {
        bool atEnd = false;
        bool atStart = false;
        // The first character of the next unit's pronunciation that is not a
        // stress mark.
        std::optional<std::string> nextFirstPhone;
        bool nextIsBreak = false;
        bool stressedAfter = false;
    };

    // A scalar-offset token of the input text.
    struct RawToken {
        std::string text;
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const RawToken&) const = default;
    };

    // What a clause holds: a word, the parts of a hyphenated compound, or a
    // ready-made pronunciation.
    struct Word {
        std::string text;
        bool operator==(const Word&) const = default;
    };
    struct Hyph {
        std::vector<std::string> parts;
        bool operator==(const Hyph&) const = default;
    };
    struct Literal {
        std::string text;
        bool operator==(const Literal&) const = default;
    };
    using Item = std::variant<Word, Hyph, Literal>;

    // The expectation a flag word sets, counted down word by word.
    struct Counters {
        std::int64_t verb = 0;
        std::int64_t verbS = 0;
        std::int64_t noun = 0;
        std::int64_t past = 0;
        // "verb", "past" or "noun" while an expectation holds.
        std::optional<std::string> homographKey(std::string_view token) const;
    };

    // The shipped resources of the running program's G2P resource bundle.
    // Throws LuxTtsError.tokenizerFailed "bundled G2P resources missing"
    // without them.
    LuxTtsG2p();
    // The resources of a bundle folder, with the same error when there is no
    // folder or it lacks either file.
    static LuxTtsG2p fromBundle(const std::optional<std::filesystem::path>& bundle);
    // A raw-DEFLATE lexicon of "word\tmid\tfinal\tunstr\tvowel\tpause\tstart\t
    // rvar" lines and the auxiliary JSON. Throws LuxTtsError.tokenizerFailed
    // for data that does not decompress, is not UTF-8 or is malformed, and
    // the file or parse error as it comes otherwise.
    LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

    // The row of a word: as written (with "’" read as "'"), else lower case.
    const Row* lookup(std::string_view word) const;

    // Normalization, then phonemizeNormalized.
    std::string phonemize(std::string_view text) const;
    std::string phonemizeNormalized(std::string_view text) const;
    static std::vector<RawToken> rawTokens(std::string_view text);
    // One pronunciation per unit of the clause, in order (some may be empty).
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;
    // The word whose flag-set membership counts for `word`.
    std::optional<std::string> flagWord(std::string_view word) const;

    // Word forms.
    std::string rowForm(const Row& row, const Context& context, bool allowStart) const;
    std::string wordForm(std::string_view word, const std::optional<std::string>& homographKey,
                         const Context& context) const;
    std::string selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd,
                             bool atStart, const std::optional<std::string>& nextFirstPhone, bool nextIsBreak) const;
    std::string selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                           const Context& context) const;
    std::string oovPron(std::string_view word) const;
    std::string spellLetters(std::string_view word) const;
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    static std::string suffixS(std::string_view pronunciation);
    static std::vector<std::string> camelParts(std::string_view word);
    static std::optional<std::string> firstPhone(std::string_view pronunciation);

    const std::unordered_map<std::string, Row>& entries() const { return data_->entries; }
    const std::map<std::string, PhraseEntry>& phrases() const { return data_->phrases; }
    std::int64_t maxPhraseLength() const { return data_->maxPhraseLength; }
    const std::map<std::string, std::map<std::string, std::string>>& homographs() const { return data_->homographs; }
    const std::set<std::string>& verbf() const { return data_->verbf; }
    const std::set<std::string>& verbsf() const { return data_->verbsf; }
    const std::set<std::string>& nounf() const { return data_->nounf; }
    const std::set<std::string>& pastf() const { return data_->pastf; }
    const std::set<std::string>& verbextend() const { return data_->verbextend; }
    const std::set<std::string>& pauseWords() const { return data_->pauseWords; }
    const std::set<std::string>& allcapsWords() const { return data_->allcapsWords; }
    const std::map<std::string, std::string>& letters() const { return data_->letters; }

private:
    struct Data {
        std::unordered_map<std::string, Row> entries;
        std::map<std::string, PhraseEntry> phrases;
        std::int64_t maxPhraseLength = 1;
        std::map<std::string, std::map<std::string, std::string>> homographs;
        std::set<std::string> verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
        std::map<std::string, std::string> letters;
    };

    std::shared_ptr<const Data> data_;
};

} // namespace korvane
