#pragma once

#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

class CtcModels;
enum class CtcModelVariant;

// A custom vocabulary with the thresholds that govern boosting it. An
// immutable value once loaded.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    // Terms with fewer characters are neither spotted nor rescored.
    int minTermLength = 3;

    // A JSON vocabulary. Logs the term check's findings under
    // "CustomVocabulary" and drops terms the check leaves empty. Throws the
    // file read's PosixError or the JsonDecodingError of a malformed file.
    static CustomVocabularyContext load(const std::filesystem::path& file);
    // A plain list, one term a line, "#" comments, aliases after ":". Logs
    // nothing. Throws PosixError, EILSEQ for text that is not UTF-8.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);
    // JSON when the first byte after blanks is "{", otherwise the plain list.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);

    // The vocabulary file at `path` with CTC ids for every term, encoded
    // afresh with the tokenizer of the variant's default cache folder, and
    // the CTC model set loaded from that folder. Terms that encode to nothing
    // are dropped. Built with the model set (korvane_vocabulary_boosting_models).
    static std::pair<CustomVocabularyContext, CtcModels> loadWithCtcTokens(const std::string& path,
                                                                           CtcModelVariant ctcVariant);

    using TokenEncoder = std::function<std::vector<std::int64_t>(const std::string& text)>;
    struct TokenizingResult;
    // Gives CTC ids to the terms that have none; a term whose text encodes
    // to nothing is dropped and its text reported.
    TokenizingResult tokenizingMissingCtcTokens(const TokenEncoder& encode) const;

    bool operator==(const CustomVocabularyContext&) const = default;
};

struct CustomVocabularyContext::TokenizingResult {
    CustomVocabularyContext context;
    int tokenized = 0;
    std::vector<std::string> dropped;
};

} // namespace korvane
