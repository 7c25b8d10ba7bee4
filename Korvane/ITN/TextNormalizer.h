#pragma once

#include "Korvane/ASR/ASRResult.h"
#include "Korvane/ITN/LexicalTagger.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

// The text normalization engine for the package's users: spoken English to
// its written form and back, and the engine's custom rules. Spoken
// punctuation words that a sentence uses as ordinary words ("a period of
// two weeks") are kept from being turned into symbols.
class TextNormalizer {
public:
    // The process-wide instance, with the default tagger.
    static TextNormalizer& shared();

    explicit TextNormalizer(std::shared_ptr<const LexicalTagger> tagger);

    const bool isNativeAvailable = true;
    bool isTnAvailable() const { return true; }

    // Every operation answers its input when the engine gives nothing.
    std::string normalize(std::string_view text) const;
    std::string tnNormalize(std::string_view text) const;
    std::string tnNormalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
    // The result with its text normalized as a sentence. An unchanged text
    // gives the result as it was; a changed one drops the performance
    // metrics and keeps every other field, token timings included (they
    // still describe the recognized tokens).
    ASRResult normalize(const ASRResult& result) const;

    void addRule(std::string_view spoken, std::string_view written) const;
    bool removeRule(std::string_view spoken) const;
    void clearRules() const;
    std::uint32_t ruleCount() const;

    std::optional<std::string> version() const;

private:
    struct Masked {
        std::string text;
        // Placeholder character (UTF-8) to the word it stands for.
        std::map<std::string, std::string> restore;
    };
    Masked maskAmbiguousWords(std::string_view text) const;
    std::string normalizeMasked(std::string_view text, std::uint32_t maxSpanTokens, bool withOptions) const;

    std::shared_ptr<const LexicalTagger> tagger_;
};

} // namespace korvane
