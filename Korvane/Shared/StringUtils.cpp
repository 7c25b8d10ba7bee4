/*
 * Splits both texts into grapheme clusters and passes them to the generic vector overload, so one
 * edit is one user-perceived character.
 */
#include "Korvane/Shared/StringUtils.h"

#include "platform/unicode/UnicodeText.h"

#include <string>

namespace korvane {

int StringUtils::levenshteinDistance(std::string_view first, std::string_view second) {
    // Comparing the decomposed forms is canonical equivalence, cluster by cluster.
    auto decomposedClusters = [](std::string_view text) {
        // Split before normalizing, so a decomposed "é" stays one element and differs from "e" by
        // one substitution.
        std::vector<std::string> clusters = platform::unicode::graphemeClusters(text);
        for (auto& cluster : clusters)
            cluster = platform::unicode::normalized(cluster, platform::unicode::NormalizationForm::nfd);
        return clusters;
    };
    return levenshteinDistance(decomposedClusters(first), decomposedClusters(second));
}

} // namespace korvane
