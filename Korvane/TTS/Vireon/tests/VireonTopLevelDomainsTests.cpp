/*
 * Checks the lookup that decides whether a label is a top-level domain, the form of the stored
 * list, and its first use from several threads. Labels are given as code points, while the entries
 * are plain upper-case ASCII strings.
 */
#include "Korvane/TTS/Vireon/VireonTopLevelDomains.h"
#include "Korvane/TTS/Vireon/tests/VireonTestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using namespace vireon_testing;

TEST(VireonTopLevelDomainsTest, KnownLabelsPassInAnyAsciiCase) {
    // The whole label must match, so a stray dot or space or a bare "xn--" prefix fails. File
    // endings such as "txt" and "html" must stay out, or file names would pass as web addresses.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"uk", true},     {"de", true},     {"com", true},      {"COM", true},      {"Com", true},
        {"xn--p1ai", true}, {"XN--P1AI", true}, {"world", true}, {"io", true},       {"zw", true},
        {"aaa", true},    {"g", false},     {"txt", false},     {"html", false},    {"js", false},
        {"", false},      {"c", false},     {"com.", false},    {" com", false},    {"co m", false},
        {"xn--", false},
        // Accented or other-script labels never pass, whatever their letters.
        {"d\u00E9", false}, {"c\u00F6m", false}, {"\u0440\u0444", false}, {"\u4E2D\u56FD", false},
        // The upper-case form decides: the dotless i has the capital I.
        {"\u0131t", true},
    };
    for (const auto& [label, expected] : cases) {
        EXPECT_EQ(VireonTopLevelDomains::contains(scalarsOf(label)), expected) << label;
    }
}

TEST(VireonTopLevelDomainsTest, EveryEntryIsUpperCaseAscii) {
    const auto& all = VireonTopLevelDomains::all();
    // The size is pinned, so a change to the list has to update this number and, for
    // internationalised entries, the count below.
    EXPECT_EQ(all.size(), 1438u);
    std::size_t internationalised = 0;
    for (const std::string& entry : all) {
        EXPECT_FALSE(entry.empty());
        // Labels are compared in upper case, so an entry with a lower-case letter could never be
        // found.
        EXPECT_TRUE(std::all_of(entry.begin(), entry.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        })) << entry;
        // This prefix marks the ASCII form of a domain name written in other scripts.
        if (entry.starts_with("XN--")) ++internationalised;
    }
    EXPECT_EQ(internationalised, 151u);
}

TEST(VireonTopLevelDomainsTest, ConcurrentFirstUseSeesTheWholeList) {
    std::vector<std::thread> threads;
    std::vector<int> misses(8, 0);
    for (std::size_t index = 0; index < misses.size(); ++index) {
        threads.emplace_back([&misses, index] {
            for (int round = 0; round < 200; ++round) {
                // A list seen half built could lack "zw", and the second lookup catches a wrong
                // hit. Misses are counted per thread and compared once after joining.
                if (!VireonTopLevelDomains::contains(U"zw") || VireonTopLevelDomains::contains(U"txt")) ++misses[index];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(misses, std::vector<int>(8, 0));
}

} // namespace
} // namespace korvane
