#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinJiebaHmm.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinDict.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPolyphoneDisambiguator.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane {

// Mandarin text to the bopomofo phoneme string of the Kokoro Mandarin voice:
// numbers, punctuation, segmentation (user lexicon, phrase dictionary, HMM),
// dictionary readings, the polyphone model, word boundaries, erhua, tone
// sandhi and bopomofo output. A value: copies share the immutable tables and
// the one model; calls keep no state and may run in parallel.
struct MandarinG2P {
    struct Pinyin {
        std::vector<std::string> readings;
        std::string word;
        bool operator==(const Pinyin&) const = default;
    };
    struct Syllables {
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;
        // The entry's word on its first segment, empty on later ones.
        std::string word;
        bool operator==(const Syllables&) const = default;
    };
    struct Punctuation {
        std::string text;
        std::optional<std::string> source;
        bool operator==(const Punctuation&) const = default;
    };
    struct Literal {
        std::string text;
        bool operator==(const Literal&) const = default;
    };
    struct Disambiguated {
        MandarinPinyinNormalizer::Syllable syllable;
        std::string hanzi;
        bool operator==(const Disambiguated&) const = default;
    };
    using Segment = std::variant<Pinyin, Syllables, Punctuation, Literal, Disambiguated>;

    struct PolyphoneTarget {
        int segmentIdx = 0;
        int charPos = 0;
        bool operator==(const PolyphoneTarget&) const = default;
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
        std::vector<bool> wordStarts;
    };

    // One output character and the input punctuation that produced it.
    struct TracedCharacter {
        std::string character;
        std::optional<std::string> source;
        bool operator==(const TracedCharacter&) const = default;
    };

    struct Result {
        std::string phonemes;
        // Offset in Unicode scalars of a punctuation mark's output to the
        // input punctuation it came from.
        std::map<int, std::string> punctuationSources;
    };

    std::shared_ptr<const MandarinPinyinDict> dict;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm;
    std::shared_ptr<MandarinPolyphoneDisambiguator> g2pw;
    MandarinCustomLexicon customLexicon;

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinPolyphoneDisambiguator> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    // Throws RaruraVavError::inputProcessingFailed when nothing is left to
    // read; failures of the polyphone model are logged and absorbed.
    Result phonemizeTracingPunctuation(std::string_view text) const;
    std::string phonemize(std::string_view text) const;

    static bool looksLikeHanzi(std::string_view text);
    std::map<int, std::vector<MandarinPinyinNormalizer::Syllable>>
    dictReadings(const std::vector<int>& positions, const std::vector<std::string>& chars) const;

    // --- punctuation and segmentation --------------------------------------
    static const std::map<std::string, std::string, std::less<>>& punctuationMap();
    static std::vector<TracedCharacter> normalizeTracingPunctuation(std::string_view text);
    SegmentResult segment(const std::vector<std::string>& chars,
                          const std::vector<std::optional<std::string>>& punctuationSources) const;
    static std::vector<bool> wordSeparators(const std::vector<Segment>& segments, const std::vector<bool>& wordStarts);

private:
    static std::vector<Segment> lexiconSegments(const std::string& word,
                                                const std::vector<MandarinCustomLexicon::Token>& tokens);
};

} // namespace korvane
