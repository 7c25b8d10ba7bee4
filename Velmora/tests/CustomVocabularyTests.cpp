/*
 * Checks the rules for the custom word list and its spoken forms: how text is tidied, in which
 * order an addition is refused, which entries of an oversized list are used, and how both kinds of
 * value are read from preferences. The pure functions get their lists and maps as arguments. The
 * loading tests store a value under a temporary directory, load it, and then look at both the
 * result and what is left in storage. Table cases use their own name as the preferences name,
 * which keeps their values apart.
 */
#include "Velmora/Cleanup/CustomVocabulary.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora {
namespace {

using platform::foundation::JsonValue;
using platform::foundation::UserDefaults;
using platform::testing::TemporaryDirectory;
using Entries = std::vector<std::string>;
using Reason = CustomVocabulary::InvalidEntryReason;
using Result = CustomVocabulary::AdditionResult;

TEST(CustomVocabulary, NormalisesEntriesAndSpokenForms) {
    // A run of mixed whitespace, the no-break space included, shrinks to one plain space, and the
    // ends are trimmed.
    EXPECT_EQ(CustomVocabulary::normalizedEntry("  Dev\t Ops \u00A0Team\n"), "Dev Ops Team");
    EXPECT_EQ(CustomVocabulary::normalizedEntry(" \n\r\t\u2028 "), std::nullopt);
    // In a spoken form a comma separates words just as a line break does, so a text of nothing but
    // separators has no form left.
    EXPECT_EQ(CustomVocabulary::normalizedPronunciation("high, coo\nboo"), "high coo boo");
    EXPECT_EQ(CustomVocabulary::normalizedPronunciation(",\r\n"), std::nullopt);
    // The limit of 80 is inclusive; a longer form is refused as a whole, not cut.
    EXPECT_EQ(CustomVocabulary::normalizedPronunciation(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(CustomVocabulary::normalizedPronunciation(std::string(81, 'a')), std::nullopt);
}

TEST(CustomVocabulary, AdditionsAreCheckedInOrder) {
    // 80 characters, half of them accented letters in decomposed form.
    std::string eighty;
    // Each pass adds one visible character made of two code points and three bytes. The finished
    // text has 80 characters but 120 code points and 160 bytes, so a limit counted in either of
    // those units would wrongly refuse it.
    for (int index = 0; index < 40; ++index) eighty += "e\u0301";
    eighty += std::string(40, 'x');

    // The third item repeats the first once trimmed and case-folded, so it is missing from the
    // lists that successful additions return.
    const Entries entries = {"DevOps", "Caf\u00E9", " devops "};
    struct Case {
        std::string text;
        Result expected;
    };
    // The rows fix the order of the checks. Blank text with a line break is reported as empty, not
    // as a separator, so emptiness comes first. A trailing carriage return is still refused, so
    // separators are looked for before trimming could remove them. A duplicate is reported with
    // the spelling already in the list.
    const std::vector<Case> cases = {
        {"  \n ", Result::invalid(Reason::empty)},
        {"A, B", Result::invalid(Reason::separator)},
        {"Line\nBreak", Result::invalid(Reason::separator)},
        {"Line\r", Result::invalid(Reason::separator)},
        {eighty + "!", Result::invalid(Reason::tooLong)},
        {"DEVOPS", Result::duplicate("DevOps")},
        {"CAF\u00C9", Result::duplicate("Caf\u00E9")},
        {"Cafe", Result::added("Cafe", {"DevOps", "Caf\u00E9", "Cafe"})}, // accents are not folded
        {eighty, Result::added(eighty, {"DevOps", "Caf\u00E9", eighty})},
        {"  Kubernetes\t Cluster ", Result::added("Kubernetes Cluster", {"DevOps", "Caf\u00E9", "Kubernetes Cluster"})},
    };
    for (const Case& c : cases) EXPECT_EQ(CustomVocabulary::adding(c.text, entries), c.expected) << c.text;
}

TEST(CustomVocabulary, AFullListRefusesNewEntriesButStillReportsDuplicates) {
    Entries full;
    for (int index = 0; index < 250; ++index) full.push_back("Word" + std::to_string(index));
    EXPECT_EQ(CustomVocabulary::adding("Another", full), Result::invalid(Reason::limit));
    EXPECT_EQ(CustomVocabulary::adding("WORD17", full), Result::duplicate("Word17"));

    // This gives 249 distinct words plus word0, a twin of Word0. The raw list has 250 items but
    // only 249 count, so one more fits and the result holds exactly 250.
    Entries almost(full.begin(), full.end() - 1);
    almost.push_back("word0"); // a case duplicate does not count
    auto result = CustomVocabulary::adding("Another", almost);
    ASSERT_TRUE(std::holds_alternative<Result::Added>(result.value));
    EXPECT_EQ(std::get<Result::Added>(result.value).entries.size(), 250u);
}

// What a dictation uses of any list, a record's of an earlier version too:
// the first 250 entries within the length limit; the rest are named when
// asked for and skipped when not.
TEST(CustomVocabulary, EntriesInUseAreTheFirstWithinTheLimitsAndTheRestAreNamed) {
    Entries many;
    // Two more than the limit, so Word250 and Word251 are the ones left over.
    for (int index = 0; index < 252; ++index) many.push_back("Word" + std::to_string(index));
    const std::string tooLong(81, 'x');
    struct Case {
        std::string name;
        Entries entries;
        Entries used;
        Entries unused;
    };
    // In the first row the overlong entry is named as unused and does not keep Anna out. The twin
    // anna appears in neither list: repeats are dropped silently, not reported.
    const std::vector<Case> cases = {
        {"a long entry first", {tooLong, " Anna ", "anna"}, {"Anna"}, {tooLong}},
        {"more than the list holds", many, Entries(many.begin(), many.begin() + 250), {"Word250", "Word251"}},
        {"a long entry after a full list",
         [&] {
             // The last item breaks both limits, being too long and coming after 250 usable
             // entries, and must still be named just once.
             Entries list(many.begin(), many.begin() + 250);
             list.push_back(tooLong);
             return list;
         }(),
         Entries(many.begin(), many.begin() + 250),
         {tooLong}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entries unused;
        EXPECT_EQ(CustomVocabulary::entriesInUse(c.entries, &unused), c.used);
        EXPECT_EQ(unused, c.unused);
        // The output list is optional, and leaving it out must not change which entries are used.
        EXPECT_EQ(CustomVocabulary::entriesInUse(c.entries), c.used);
    }
}

TEST(CustomVocabulary, RemovesEveryCaseVariant) {
    // The survivors come back tidied, so Kafka loses its spaces. The accented word stays because
    // only case is folded.
    EXPECT_EQ(CustomVocabulary::removing("devops", {"DevOps", " Kafka ", "DEVOPS", "Dev\u00D6ps"}),
              (Entries{"Kafka", "Dev\u00D6ps"}));
}

// Loading reads; it writes nothing, neither the list tidied nor the older
// text carried over, whatever it finds stored.
TEST(CustomVocabulary, LoadsAndMigratesWithoutWriting) {
    TemporaryDirectory tmp;
    struct Case {
        std::string name;
        // No value means that the key is absent, which differs from an empty list: in these cases
        // the legacy text is read only when the key is absent.
        std::optional<JsonValue> stored;
        std::optional<std::string> legacy;
        Entries expected;
        std::size_t skipped;
    };
    // Legacy text is split at commas and at both kinds of line break. Blank pieces and case twins
    // vanish without being counted as skipped; that count is for values of the wrong type, such as
    // the 1 beside Anna or a number in place of the list.
    const std::vector<Case> cases = {
        {"legacy text", std::nullopt, "Anna,Bert\nanna\r\rCarla", {"Anna", "Bert", "Carla"}, 0},
        {"empty list wins", JsonValue(JsonValue::Array{}), "Anna, Bert", {}, 0},
        // What cannot be read is left as it is, and what can is used.
        {"number", JsonValue(42), std::nullopt, {}, 1},
        {"mixed list", JsonValue(JsonValue::Array{"Anna", 1}), "Bert", {"Anna"}, 1},
        {"blanks, case twins and a line break",
         JsonValue(JsonValue::Array{" Anna ", "ANNA", "", "Bert\nBerg", "bert berg", "  "}),
         "Carla",
         {"Anna", "Bert Berg"},
         0},
        {"nothing", std::nullopt, std::nullopt, {}, 0},
        {"blank legacy text", std::nullopt, " , \n", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults defaults(c.name, tmp.path());
        if (c.stored) defaults.set(*c.stored, CustomVocabulary::entriesKey);
        if (c.legacy) defaults.set(JsonValue(*c.legacy), CustomVocabulary::legacyKey);
        const auto file = defaults.fileURL(c.name);
        // Taken after the setup writes and before loading, so a later difference can only come
        // from loading. A missing file counts as empty text, since the cases with nothing stored
        // may have none.
        const std::string before = std::filesystem::exists(file) ? platform::testing::readFile(file) : "";

        const CustomVocabulary::StoredEntries loaded = CustomVocabulary::loadStored(defaults);
        EXPECT_EQ(loaded.entries, c.expected);
        EXPECT_EQ(loaded.skipped.size(), c.skipped);
        // Compared as an optional, so a key that was absent must still be absent and not have
        // become an empty list.
        EXPECT_EQ(defaults.object(CustomVocabulary::entriesKey), c.stored);
        EXPECT_EQ(std::filesystem::exists(file) ? platform::testing::readFile(file) : "", before);
    }
}

TEST(CustomVocabulary, LoadingFromPreferencesThatCannotBeWrittenStillGivesTheList) {
    TemporaryDirectory tmp;
    // The reader below runs as another user and has to get through this directory to reach the
    // file.
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    UserDefaults writer("readonly", tmp.path());
    writer.set(JsonValue(JsonValue::Array{" Anna ", "ANNA", "Bert"}), CustomVocabulary::entriesKey);
    const std::filesystem::path file = writer.fileURL("readonly");
    // Readable by anyone, writable by the owner only.
    std::filesystem::permissions(file.parent_path(),
                                 std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // Others get read access but no write access, so a loader that tried to save the tidied list
    // would fail here.
    std::filesystem::permissions(file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);

    // The outcome travels as a status: 0 for the right list, 1 for a wrong one and 2 for an
    // exception, which is caught inside because it could not reach the parent process.
    const int status = platform::testing::runAsUnprivilegedUser([&] {
        UserDefaults reader("readonly", tmp.path());
        try {
            return CustomVocabulary::loadStored(reader).entries == Entries{"Anna", "Bert"} ? 0 : 1;
        } catch (...) {
            return 2;
        }
    });
    EXPECT_EQ(status, 0);
    // The stored list still has its spaces and its twin, so the tidying happened only in the
    // loaded copy.
    EXPECT_EQ(writer.object(CustomVocabulary::entriesKey), JsonValue(JsonValue::Array{" Anna ", "ANNA", "Bert"}));
}

TEST(CustomVocabulary, FindsSpokenFormsByExactKeyThenByFoldedKey) {
    using P = CustomVocabulary::Pronunciations;
    EXPECT_EQ(CustomVocabulary::pronunciation("Haiku", P{}), std::nullopt);
    EXPECT_EQ(CustomVocabulary::pronunciation("Haiku", P{{"haiku", "high coo"}}), "high coo");
    // The exact key decides even when its value is unusable.
    EXPECT_EQ(CustomVocabulary::pronunciation("Haiku", P{{"Haiku", " "}, {"haiku", "high coo"}}), std::nullopt);
    // The folded scan skips unusable values.
    EXPECT_EQ(CustomVocabulary::pronunciation("Haiku", P{{"HAIKU", std::string(81, 'x')}, {"haiku", "hi, coo"}}),
              "hi coo");
    // The fallback folds case but not accents.
    EXPECT_EQ(CustomVocabulary::pronunciation("H\u00E4iku", P{{"haiku", "high coo"}}), std::nullopt);

    // The result is keyed by the entry's own spelling, so haiku becomes Haiku. A form without an
    // entry is dropped, and Kafka, which has no form, gets no pair.
    EXPECT_EQ(CustomVocabulary::normalizedPronunciations({{"haiku", "high coo"}, {"Gone", "gone"}}, {"Haiku", "Kafka"}),
              (P{{"Haiku", "high coo"}}));
}

// Every stored pair is judged for itself: one that cannot be used costs
// only itself, and the value is kept aside before its first change.
TEST(CustomVocabulary, ReadsStoredSpokenFormsPairByPair) {
    using P = CustomVocabulary::Pronunciations;
    TemporaryDirectory tmp;
    struct Case {
        std::string name;
        JsonValue stored;
        P expected;
        std::size_t skipped;
    };
    // The first row shows keys and values both being tidied. The second counts three losses, one
    // for each unusable pair, and keeps the good one. The last holds two text pairs, yet it is
    // skipped as a single value because it is taken as encoded bytes, not as a map.
    const std::vector<Case> cases = {
        {"texts", JsonValue(JsonValue::Object{{" Dev  Ops ", "dev, ops"}}), P{{"Dev Ops", "dev ops"}}, 0},
        {"a number, a long form and a blank key",
         JsonValue(
             JsonValue::Object{{"Haiku", "high coo"}, {"Bad", 3}, {"Long", std::string(81, 'a')}, {" ", "blank key"}}),
         P{{"Haiku", "high coo"}}, 3},
        {"no map", JsonValue("not a map"), P{}, 1},
        {"bytes", JsonValue(JsonValue::Object{{"$type", "data"}, {"$base64", "QQ=="}}), P{}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults defaults(c.name, tmp.path());
        defaults.set(c.stored, CustomVocabulary::pronunciationsKey);
        const CustomVocabulary::StoredPronunciations loaded = CustomVocabulary::loadStoredPronunciations(defaults);
        EXPECT_EQ(loaded.pronunciations, c.expected);
        EXPECT_EQ(loaded.skipped.size(), c.skipped);

        // This is the first change after loading, and the copy is due before it takes effect, so
        // the files can be counted only afterwards.
        defaults.set(JsonValue(JsonValue::Object{{"Haiku", "changed"}}), CustomVocabulary::pronunciationsKey);
        std::size_t copies = 0;
        // The expected count is at most one, which relies on each case having a directory to
        // itself.
        for (const auto& entry : std::filesystem::directory_iterator(defaults.fileURL(c.name).parent_path())) {
            // Searching from position 0 tests for a prefix, and the comparison adds 1 or 0.
            copies += entry.path().filename().string().rfind("preferences.skipped-", 0) == 0;
        }
        EXPECT_EQ(copies, c.skipped > 0 ? 1u : 0u);
    }
}

} // namespace
} // namespace velmora
