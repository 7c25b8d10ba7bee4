#include "Korvane/FastClusterWrapper/FastClusterWrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

extern "C" int centroidLinkageCheckedFromC(void);

namespace {

constexpr double sentinel = -12345.0;

struct Linkage {
    uint32_t status = 0;
    std::vector<double> out;
};

Linkage link(const std::vector<double>& points, uint64_t n, uint64_t d) {
    Linkage result;
    result.out.assign(n >= 2 ? 4 * (n - 1) : 4, sentinel);
    result.status =
        fastcluster_compute_centroid_linkage(points.data(), n, d, result.out.data(), n >= 2 ? 4 * (n - 1) : 0);
    return result;
}

bool untouched(const std::vector<double>& out) {
    for (double value : out) {
        if (value != sentinel) return false;
    }
    return true;
}

struct ResultCase {
    const char* name;
    std::vector<double> points;
    uint64_t n;
    uint64_t d;
    std::vector<double> expected;
};

TEST(CentroidLinkageTest, MergesInOrderWithCentroidDistances) {
    // √3/2 rounds down, which would make the two slanted sides a hair
    // shorter than 1; the next double up gives sides that all round to 1.
    const double triangleTop = std::nextafter(std::sqrt(3.0) / 2.0, 1.0);
    // The triangle's second height (√3/2 − 0, from (0.5, 0) to the apex)
    // is below its first: the order of merges is kept, not sorted.
    const std::vector<ResultCase> cases = {
        {"two points", {0.0, 0.0, 3.0, 4.0}, 2, 2, {0, 1, 5, 2}},
        {"three points on a line", {0.0, 1.0, 3.0}, 3, 1, {0, 1, 1, 2, 2, 3, 2.5, 3}},
        {"equilateral triangle", {0.0, 0.0, 1.0, 0.0, 0.5, triangleTop}, 3, 2, {0, 1, 1, 2, 2, 3, triangleTop, 3}},
        {"identical points", {7.0, -1.0, 7.0, -1.0, 7.0, -1.0}, 3, 2, {0, 1, 0, 2, 2, 3, 0, 3}},
        // The third merge meets the centroid of three points weighted by
        // members, 11/3, not the midpoint of its two children.
        {"members weigh the centroid",
         {0.0, 1.0, 10.0, 20.0},
         4,
         1,
         {0, 1, 1, 2, 2, 4, 9.5, 3, 3, 5, 20.0 - 11.0 / 3.0, 4}},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Linkage result = link(c.points, c.n, c.d);
        ASSERT_EQ(result.status, 0u);
        ASSERT_EQ(result.out.size(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            EXPECT_NEAR(result.out[k], c.expected[k], 1e-12) << "value " << k;
        }
    }
}

TEST(CentroidLinkageTest, IdenticalPointsMergeAtZeroTheSameWayEveryRun) {
    const std::vector<double> points(6 * 3, 0.25);
    const Linkage first = link(points, 6, 3);
    ASSERT_EQ(first.status, 0u);
    for (std::size_t r = 0; r < 5; ++r) EXPECT_EQ(first.out[4 * r + 2], 0.0);
    EXPECT_EQ(first.out[4 * 4 + 1], 9.0);
    EXPECT_EQ(first.out[4 * 4 + 3], 6.0);
    for (int run = 0; run < 5; ++run) EXPECT_EQ(link(points, 6, 3).out, first.out);
}

struct ReferenceCase {
    uint64_t n = 0;
    uint64_t d = 0;
    std::vector<double> points;
    std::vector<double> linkage;
};

std::vector<ReferenceCase> readReferenceCases() {
    std::ifstream file(CENTROID_LINKAGE_REFERENCE);
    std::vector<ReferenceCase> cases;
    std::string word;
    while (file >> word) {
        if (word != "case") break;
        ReferenceCase c;
        file >> c.n >> c.d;
        c.points.resize(c.n * c.d);
        for (double& value : c.points) file >> value;
        c.linkage.resize(4 * (c.n - 1));
        for (double& value : c.linkage) file >> value;
        cases.push_back(std::move(c));
    }
    return cases;
}

// Heights of random, tie-free point sets as an independent implementation
// computed them; ids and sizes must match exactly, heights to rounding.
TEST(CentroidLinkageTest, MatchesReferenceLinkagesOfRandomPoints) {
    const std::vector<ReferenceCase> cases = readReferenceCases();
    ASSERT_EQ(cases.size(), 4u);
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", d = " + std::to_string(c.d));
        const Linkage result = link(c.points, c.n, c.d);
        ASSERT_EQ(result.status, 0u);
        for (std::size_t r = 0; r + 1 < c.n; ++r) {
            EXPECT_EQ(result.out[4 * r], c.linkage[4 * r]) << "row " << r;
            EXPECT_EQ(result.out[4 * r + 1], c.linkage[4 * r + 1]) << "row " << r;
            EXPECT_NEAR(result.out[4 * r + 2], c.linkage[4 * r + 2], 1e-9) << "row " << r;
            EXPECT_EQ(result.out[4 * r + 3], c.linkage[4 * r + 3]) << "row " << r;
        }
    }
}

struct StatusCase {
    const char* name;
    bool nullData;
    bool nullOut;
    uint64_t n;
    uint64_t d;
    // Relative to 4n − 4.
    int64_t outCountOffset;
    uint32_t status;
};

TEST(CentroidLinkageTest, ChecksArgumentsInOrderAndWritesNothingOnFailure) {
    constexpr uint64_t limit = 2147483647;
    const StatusCase cases[] = {
        {"null data before n = 0", true, false, 0, 2, 0, 1},
        {"null out before n = 0", false, true, 0, 2, 0, 1},
        {"n = 0", false, false, 0, 0, 0, 0},
        {"d = 0", false, false, 3, 0, 0, 1},
        {"n above the limit", false, false, limit + 1, 2, 0, 2},
        {"d above the limit", false, false, 3, limit + 1, 0, 2},
        {"output of exactly 4n - 4", false, false, 3, 2, 0, 0},
        {"output one short", false, false, 3, 2, -1, 3},
        {"n = 1", false, false, 1, 2, 0, 0},
        // (n − 1) × d doubles cannot be had; the size is worked out without
        // overflow and nothing is read from the (small) input.
        {"centroid storage out of reach", false, false, limit, limit, 0, 4},
    };
    const std::vector<double> points = {0.0, 0.0, 1.0, 0.0, 0.5, 1.0};
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the small cases succeed, so a short buffer is enough for all;
        // `outCount` claims what the case needs.
        std::vector<double> out(8, sentinel);
        const uint64_t outCount = c.n == 0 ? 0 : 4 * c.n - 4 + c.outCountOffset;
        const uint32_t status = fastcluster_compute_centroid_linkage(c.nullData ? nullptr : points.data(), c.n, c.d,
                                                                     c.nullOut ? nullptr : out.data(), outCount);
        EXPECT_EQ(status, c.status);
        if (c.status != 0 || c.n < 2) {
            EXPECT_TRUE(untouched(out));
        }
    }
}

TEST(CentroidLinkageTest, NaNDistancesFailWithStatus5) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> points = {0.0, 0.0, 1.0, 0.0, 0.5, 1.0, 3.0, 3.0};
    for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("NaN at " + std::to_string(k));
        std::vector<double> withNaN = points;
        withNaN[k] = nan;
        const Linkage result = link(withNaN, 4, 2);
        EXPECT_EQ(result.status, 5u);
        EXPECT_TRUE(untouched(result.out));
    }
    // ∞ − ∞ in the shared coordinate.
    std::vector<double> withInfinities = points;
    withInfinities[2] = inf;
    withInfinities[6] = inf;
    const Linkage result = link(withInfinities, 4, 2);
    EXPECT_EQ(result.status, 5u);
    EXPECT_TRUE(untouched(result.out));
}

TEST(CentroidLinkageTest, EntryPointWorksFromC) {
    EXPECT_EQ(centroidLinkageCheckedFromC(), 0);
}

} // namespace
