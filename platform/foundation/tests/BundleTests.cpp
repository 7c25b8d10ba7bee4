/*
 * Checks that a bundle opens only on an existing folder, looks up strings in that folder's tables,
 * and finds the path of the running program. Temporary folders hold the tables, so each lookup
 * test controls what is on disk when a table is first read.
 */
#include "platform/foundation/Bundle.h"

#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

TEST(Bundle, OpensOnlyFolders) {
    TemporaryDirectory tmp;
    writeFile(tmp / "file.lproj", "");
    EXPECT_TRUE(Bundle::atPath(tmp.path()));
    EXPECT_FALSE(Bundle::atPath(tmp / "file.lproj"));
    EXPECT_FALSE(Bundle::atPath(tmp / "missing.lproj"));
}

TEST(Bundle, AnswersFromItsTablesAndFallsBackToValueOrKey) {
    TemporaryDirectory tmp;
    writeFile(tmp / "de.lproj" / "Localizable.strings", "\"hello\" = \"Hallo\";");
    // The closing semicolon is missing, so this table does not parse and a lookup in it must
    // answer as for a missing table.
    writeFile(tmp / "de.lproj" / "Broken.strings", "\"hello\" = \"Hallo\"");
    auto bundle = Bundle::atPath(tmp / "de.lproj");
    ASSERT_TRUE(bundle);
    struct Case {
        std::string key, value, table, expected;
    };
    // The order is the table's entry, then a non-empty `value`, then the key: "other" gives
    // "fallback" when that is passed and "other" when `value` is empty.
    const std::vector<Case> cases = {
        {"hello", "", "Localizable", "Hallo"}, {"hello", "fallback", "Localizable", "Hallo"},
        {"other", "", "Localizable", "other"}, {"other", "fallback", "Localizable", "fallback"},
        {"hello", "", "Missing", "hello"},     {"hello", "", "Broken", "hello"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bundle->localizedString(c.key, c.value, c.table), c.expected) << c.key << " in " << c.table;
    }
}

TEST(Bundle, ReadsEachTableOnceAndSharesItBetweenThreads) {
    TemporaryDirectory tmp;
    writeFile(tmp / "en.lproj" / "Localizable.strings", "\"a\" = \"A\";");
    auto bundle = Bundle::atPath(tmp / "en.lproj");
    ASSERT_TRUE(bundle);
    std::vector<std::thread> threads;
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // `i` and the bundle are captured by value; each thread writes its own element of
        // `answers`, which is never resized, so the writes need no lock.
        threads.emplace_back([&, i, copy = *bundle] { answers[i] = copy.localizedString("a", "", "Localizable"); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, "A");
    // With the file gone, "A" can only come from the table already held in memory.
    fs::remove(tmp / "en.lproj" / "Localizable.strings");
    EXPECT_EQ(bundle->localizedString("a", "", "Localizable"), "A");
}

TEST(Bundle, KnowsItsOwnExecutable) {
    auto executable = Bundle::mainExecutablePath();
    ASSERT_TRUE(executable);
    EXPECT_EQ(executable->filename(), "platform_foundation_tests");
}

} // namespace
} // namespace platform::foundation
