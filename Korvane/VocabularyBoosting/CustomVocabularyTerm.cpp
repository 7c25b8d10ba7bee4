/*
 * Constructs vocabulary terms and converts them to and from JSON. Decoding ends in the same
 * constructor as direct creation, so a term from a file gets the same clamping and a freshly
 * derived lowercase text. StoredTerm holds only what a file stores.
 */
#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"

#include "platform/unicode/UnicodeText.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace korvane {

namespace {

using platform::foundation::jsonField;

// The term as a file holds it.
struct StoredTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    // toJson fills this struct by position, and the two id lists share a type: swapping them would
    // still compile but exchange the ids in the file.
    std::optional<std::vector<std::int64_t>> tokenIds;
    std::optional<std::vector<std::int64_t>> ctcTokenIds;
    std::optional<float> minSimilarity;

    static constexpr auto jsonFields() {
        return std::tuple{jsonField("text", &StoredTerm::text),
                          jsonField("weight", &StoredTerm::weight),
                          jsonField("aliases", &StoredTerm::aliases),
                          jsonField("tokenIds", &StoredTerm::tokenIds),
                          jsonField("ctcTokenIds", &StoredTerm::ctcTokenIds),
                          jsonField("minSimilarity", &StoredTerm::minSimilarity)};
    }
};

// An absent value stays absent, which differs from 0; -0.2 becomes 0 and 1.4 becomes 1.
std::optional<float> clampedSimilarity(std::optional<float> value) {
    if (!value) return std::nullopt;
    // NaN compares false with both limits, so without its own test it would pass through
    // unchanged.
    if (std::isnan(*value) || *value < 0.0f) return 0.0f;
    if (*value > 1.0f) return 1.0f;
    return value;
}

} // namespace

// Members are initialised in declaration order. textLowercased_ is declared last and reads text_,
// not the parameter, which has been moved from by then.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text_(std::move(text)), weight_(weight), aliases_(std::move(aliases)), tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)), minSimilarity_(clampedSimilarity(minSimilarity)),
      textLowercased_(platform::unicode::lowercased(text_)) {}

platform::foundation::JsonValue CustomVocabularyTerm::toJson() const {
    return platform::foundation::encodeJson(
        StoredTerm{text_, weight_, aliases_, tokenIds_, ctcTokenIds_, minSimilarity_});
}

CustomVocabularyTerm CustomVocabularyTerm::fromJson(const platform::foundation::JsonValue& json,
                                                    platform::foundation::JsonDecodingContext& context) {
    // The caller's context is passed on to the nested decoding. An out-of-range minSimilarity is
    // not rejected here, since the constructor clamps it.
    auto stored = platform::foundation::decodeJson<StoredTerm>(json, context);
    return CustomVocabularyTerm(std::move(stored.text), stored.weight, std::move(stored.aliases),
                                std::move(stored.tokenIds), std::move(stored.ctcTokenIds), stored.minSimilarity);
}

} // namespace korvane
