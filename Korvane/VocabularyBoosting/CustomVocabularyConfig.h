/*
 * Describes the JSON form of a vocabulary file, which CustomVocabularyContext::load decodes and
 * merges with its own defaults.
 */
#pragma once

#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"

#include "platform/foundation/JsonCoding.h"

#include <optional>
#include <tuple>
#include <vector>

namespace korvane {

// A JSON vocabulary file as written: the terms and whichever thresholds the
// file sets. Absent thresholds are neither read nor written.
struct CustomVocabularyConfig {
    // An empty optional means the key was not set, and the loader then keeps its default; a
    // written 0 is a real value and replaces that default.
    std::optional<float> alpha;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;
    std::vector<CustomVocabularyTerm> terms;

    // Ties each JSON key to its member. A field added to the struct also needs an entry here to
    // take part in coding.
    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{jsonField("alpha", &CustomVocabularyConfig::alpha),
                          jsonField("terms", &CustomVocabularyConfig::terms),
                          jsonField("minCtcScore", &CustomVocabularyConfig::minCtcScore),
                          jsonField("minSimilarity", &CustomVocabularyConfig::minSimilarity),
                          jsonField("minCombinedConfidence", &CustomVocabularyConfig::minCombinedConfidence),
                          jsonField("minTermLength", &CustomVocabularyConfig::minTermLength)};
    }

    bool operator==(const CustomVocabularyConfig&) const = default;
};

} // namespace korvane
