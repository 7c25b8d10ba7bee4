#include "Korvane/Shared/StringUtils.h"

#include "platform/text/Unicode.h"

#include <string>

namespace korvane {

int StringUtils::levenshteinDistance(std::string_view first, std::string_view second) {
    // Comparing the decomposed forms is canonical equivalence, cluster by cluster.
    auto decomposedClusters = [](std::string_view text) {
        std::vector<std::string> clusters = platform::text::graphemeClusters(text);
        for (auto& cluster : clusters)
            cluster = platform::text::normalized(cluster, platform::text::NormalizationForm::nfd);
        return clusters;
    };
    return levenshteinDistance(decomposedClusters(first), decomposedClusters(second));
}

} // namespace korvane
