/*
 * Reads the signpost probes out of the built offline and clustering libraries and compares the
 * names under the diarization provider with fixed lists. Each marked interval must show up as a
 * begin and an end probe, so dropping, renaming or adding one fails the test.
 */
#include "platform/log/testing/SignpostProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvane {
namespace {

using platform::log::testing::SignpostProbe;
using platform::log::testing::signpostProbes;

// The diarization intervals' probe names, as a tracer asks for them.
std::vector<std::string> diarizationProbes(const char* library) {
    std::vector<std::string> names;
    for (const SignpostProbe& probe : signpostProbes(library))
        if (probe.provider == "com_korvane_diarization") names.push_back(probe.name);
    // Sorting must come first, because unique removes only neighbouring duplicates, such as a
    // probe listed more than once. The expected lists are therefore alphabetical.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

TEST(OfflineDiarizationSignposts, EveryMarkedIntervalHasItsProbePairInTheLibraries) {
    EXPECT_EQ(diarizationProbes(KORVANE_DIARIZER_OFFLINE_LIBRARY),
              (std::vector<std::string>{"segmentation_model_prediction_begin", "segmentation_model_prediction_end"}));
    EXPECT_EQ(diarizationProbes(KORVANE_DIARIZER_OFFLINE_CLUSTERING_LIBRARY),
              (std::vector<std::string>{"agglomerative_hierarchical_clustering_begin",
                                        "agglomerative_hierarchical_clustering_end", "kmeans_clustering_begin",
                                        "kmeans_clustering_end", "vbx_clustering_algorithm_begin",
                                        "vbx_clustering_algorithm_end"}));
}

} // namespace
} // namespace korvane
