#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// One word or phrase of a custom vocabulary, with the other spellings that
// stand for it and, once known, its ids in the CTC model's vocabulary.
// An immutable value.
class CustomVocabularyTerm {
public:
    // A present `minSimilarity` is clamped into 0...1 (not a number becomes
    // 0); everything else is kept as given.
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    const std::string& text() const { return text_; }
    const std::optional<float>& weight() const { return weight_; }
    const std::optional<std::vector<std::string>>& aliases() const { return aliases_; }
    const std::optional<std::vector<std::int64_t>>& tokenIds() const { return tokenIds_; }
    const std::optional<std::vector<std::int64_t>>& ctcTokenIds() const { return ctcTokenIds_; }
    const std::optional<float>& minSimilarity() const { return minSimilarity_; }
    // Derived from `text` whenever a term is made; never stored in a file.
    const std::string& textLowercased() const { return textLowercased_; }

    // Optional keys are written only when present.
    platform::foundation::JsonValue toJson() const;
    static CustomVocabularyTerm fromJson(const platform::foundation::JsonValue& json,
                                         platform::foundation::JsonDecodingContext& context);

    bool operator==(const CustomVocabularyTerm&) const = default;

private:
    std::string text_;
    std::optional<float> weight_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<std::int64_t>> tokenIds_;
    std::optional<std::vector<std::int64_t>> ctcTokenIds_;
    std::optional<float> minSimilarity_;
    std::string textLowercased_;
};

} // namespace korvane
