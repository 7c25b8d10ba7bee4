#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The user's own readings of Mandarin words: each word maps to pinyin
// syllables with a tone digit, or to bopomofo written out unchanged. Every
// token is checked when the lexicon is built, so the pipeline never meets a
// reading it cannot write. Immutable; failures are
// RaruraVavError::inputProcessingFailed.
struct MandarinCustomLexicon {
    struct Token {
        enum class Kind { syllable, bopomofo };
        Kind kind = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllable;
        // Written to the output as it stands.
        std::string bopomofo;

        static Token makeSyllable(MandarinPinyinNormalizer::Syllable syllable) {
            return {Kind::syllable, std::move(syllable), {}};
        }
        static Token makeBopomofo(std::string text) { return {Kind::bopomofo, {}, std::move(text)}; }
        bool operator==(const Token&) const = default;
    };

    struct Match {
        int length = 0;
        std::vector<Token> tokens;
        bool operator==(const Match&) const = default;
    };

    // Keyed by each word's NFC form: canonically equivalent spellings are one
    // word, in look-ups, merges and duplicate checks alike.
    std::map<std::string, std::vector<Token>> entries;
    // Characters in the longest word; 0 when there are no entries.
    int maxKeyCharCount = 0;

    MandarinCustomLexicon() = default;
    // Of two spellings of one word in `entries`, the later in the map's order
    // wins.
    explicit MandarinCustomLexicon(std::map<std::string, std::vector<Token>> entries);
    // Checks and converts every token text.
    static MandarinCustomLexicon fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries);

    static const MandarinCustomLexicon& empty();
    // A read error is thrown unchanged.
    static MandarinCustomLexicon load(const std::filesystem::path& from);
    // One word and its tokens per line; "#" starts a comment line.
    static MandarinCustomLexicon parse(std::string_view text);

    std::size_t count() const { return entries.size(); }
    bool isEmpty() const { return entries.empty(); }

    // The longest entry whose word starts at `from` in `characters`.
    std::optional<Match> longestMatch(const std::vector<std::string>& characters, std::size_t from) const;
    // These entries with `other`'s added; `other` wins on a shared word.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    static Token parseToken(const std::string& text, const std::string& word);
    static void validateBopomofo(const std::string& text, const std::string& word);
};

} // namespace korvane
