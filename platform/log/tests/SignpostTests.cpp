/*
 * Checks signpost intervals from three sides: the rule that ties probe names to display names, the
 * probe notes found in the test program's own binary, and the ids that intervals get at run time.
 * The function with the marked interval serves the last two, as it puts the probes into the binary
 * and hands out the ids.
 */
#include "platform/log/Signpost.h"
#include "platform/log/testing/SignpostProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform::log;
using platform::log::testing::SignpostProbe;
using platform::log::testing::signpostProbes;

namespace {

// Opens an interval and leaves it either by returning its id or by a throw. Another interval under
// the same provider in this program would add names to the list that the notes test compares.
std::uint64_t markedWork(bool fails) {
    PLATFORM_SIGNPOST_INTERVAL(interval, velmora_signpost_test, marked_test_interval, "Marked Test Interval");
    if (fails) throw std::runtime_error("left by a throw");
    return interval.id();
}

} // namespace

TEST(Signpost, ProbeNamesAreDisplayNamesInLowerCaseJoinedByUnderscores) {
    struct Case {
        const char* identifier;
        const char* displayName;
        bool matches;
    };
    // The matching rows show that a run of spaces, dots or dashes becomes one underscore and that
    // none is left at either end: "  Model load -- 2 " gives model_load_2. The others fail by a
    // doubled underscore, capitals, a trailing underscore, a missing word or an empty name.
    const Case cases[] = {
        {"segmentation_model_prediction", "Segmentation Model Prediction", true},
        {"vbx_clustering_algorithm", "VBx Clustering Algorithm", true},
        {"kmeans_clustering", "KMeans Clustering", true},
        {"com_korvane_diarization", "com.korvane.diarization", true},
        {"model_load_2", "  Model load -- 2 ", true},
        {"kmeans__clustering", "KMeans Clustering", false},
        {"KMeans_Clustering", "KMeans Clustering", false},
        {"kmeans_clustering_", "KMeans Clustering", false},
        {"kmeans", "KMeans Clustering", false},
        {"", "", false},
        {"", " - ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSignpostProbeName(c.identifier, c.displayName), c.matches)
            << c.identifier << " / " << c.displayName;
}

TEST(Signpost, AnIntervalIsABeginAndEndProbeInTheProgramsNotes) {
    // The link itself would send readelf to its own program.
    const std::vector<SignpostProbe> probes = signpostProbes(std::filesystem::canonical("/proc/self/exe"));
    std::vector<std::string> marked;
    for (const SignpostProbe& probe : probes) {
        // The binary may hold probes of other providers, which are not this test's concern.
        if (probe.provider != "velmora_signpost_test") continue;
        marked.push_back(probe.name);
        // The interval's id and its display name.
        EXPECT_EQ(std::count(probe.arguments.begin(), probe.arguments.end(), '@'), 2) << probe.arguments;
        // In this notation the number before the @ is the argument's size in bytes, negative for a
        // signed one, so the id must be an unsigned 8-byte value.
        EXPECT_EQ(probe.arguments.substr(0, 2), "8@") << probe.arguments;
    }
    // Sorting makes the order of the notes irrelevant but keeps duplicates, so a probe present
    // twice would fail the comparison.
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, (std::vector<std::string>{"marked_test_interval_begin", "marked_test_interval_end"}));
}

TEST(Signpost, IntervalsHaveIdsOfTheirOwnAcrossThreads) {
    // Each thread appends only to its own vector, and the outer one is not resized meanwhile, so
    // no lock is needed.
    std::vector<std::vector<std::uint64_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto& own : ids)
        threads.emplace_back([&own] {
            for (int i = 0; i < 200; ++i) own.push_back(markedWork(false));
        });
    for (auto& thread : threads) thread.join();
    std::set<std::uint64_t> distinct;
    for (const auto& own : ids) distinct.insert(own.begin(), own.end());
    // 4 threads with 200 intervals each give 800 ids, and a set of that size means none was
    // repeated.
    EXPECT_EQ(distinct.size(), 800u);
    EXPECT_FALSE(distinct.contains(0));
    EXPECT_THROW(markedWork(true), std::runtime_error);
}

TEST(Signpost, ReadingNotesOfAFileThatIsNoProgramFails) {
    // The path is handed to readelf unchecked, so the throw comes from running the tool.
    EXPECT_THROW(signpostProbes("/nonexistent/program"), std::runtime_error);
}
