#include "Velmora/Cleanup/CustomVocabulary.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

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
    EXPECT_EQ(CustomVocabulary::normalizedEntry("  Dev\t Ops \u00A0Team\n"), "Dev Ops Team");
    EXPECT_EQ(CustomVocabulary::normalizedEntry(" \n\r\t\u2028 "), std::nullopt);
    EXPECT_EQ(CustomVocabulary::normalizedPronunciation("high, coo\nboo"), "high coo boo");
    EXPECT_EQ(CustomVocabulary::normalizedPronunciation(",\r\n"), std::nullopt);
    EXPECT_EQ(CustomVocabulary::normalizedPronunciation(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(CustomVocabulary::normalizedPronunciation(std::string(81, 'a')), std::nullopt);
}

TEST(CustomVocabulary, AdditionsAreCheckedInOrder) {
    // 80 characters, half of them accented letters in decomposed form.
    std::string eighty;
    for (int index = 0; index < 40; ++index) eighty += "e\u0301";
    eighty += std::string(40, 'x');

    const Entries entries = {"DevOps", "Caf\u00E9", " devops "};
    struct Case {
        std::string text;
        Result expected;
    };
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
    for (int index = 0; index < 252; ++index) many.push_back("Word" + std::to_string(index));
    const std::string tooLong(81, 'x');
    struct Case {
        std::string name;
        Entries entries;
        Entries used;
        Entries unused;
    };
    const std::vector<Case> cases = {
        {"a long entry first", {tooLong, " Anna ", "anna"}, {"Anna"}, {tooLong}},
        {"more than the list holds", many, Entries(many.begin(), many.begin() + 250), {"Word250", "Word251"}},
        {"a long entry after a full list",
         [&] {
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
        EXPECT_EQ(CustomVocabulary::entriesInUse(c.entries), c.used);
    }
}

TEST(CustomVocabulary, RemovesEveryCaseVariant) {
    EXPECT_EQ(CustomVocabulary::removing("devops", {"DevOps", " Kafka ", "DEVOPS", "Dev\u00D6ps"}),
              (Entries{"Kafka", "Dev\u00D6ps"}));
}

TEST(CustomVocabulary, LoadsMigratesAndStores) {
    TemporaryDirectory tmp;
    struct Case {
        std::string name;
        std::optional<JsonValue> stored;
        std::optional<std::string> legacy;
        Entries expected;
        std::optional<JsonValue> storedAfterwards;
    };
    const std::vector<Case> cases = {
        {"legacy text",
         std::nullopt,
         "Anna,Bert\nanna\r\rCarla",
         {"Anna", "Bert", "Carla"},
         JsonValue(JsonValue::Array{"Anna", "Bert", "Carla"})},
        {"empty list wins", JsonValue(JsonValue::Array{}), "Anna, Bert", {}, JsonValue(JsonValue::Array{})},
        // What cannot be read is left as it is, and what can is used.
        {"number", JsonValue(42), std::nullopt, {}, JsonValue(42)},
        {"mixed list", JsonValue(JsonValue::Array{"Anna", 1}), "Bert", {"Anna"}, JsonValue(JsonValue::Array{"Anna", 1})},
        {"stored list",
         JsonValue(JsonValue::Array{" Anna ", "ANNA", "", "Bert"}),
         "Carla",
         {"Anna", "Bert"},
         JsonValue(JsonValue::Array{"Anna", "Bert"})},
        {"nothing", std::nullopt, std::nullopt, {}, std::nullopt},
        {"blank legacy text", std::nullopt, " , \n", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        UserDefaults defaults(c.name, tmp.path());
        if (c.stored) defaults.set(*c.stored, CustomVocabulary::entriesKey);
        if (c.legacy) defaults.set(JsonValue(*c.legacy), CustomVocabulary::legacyKey);
        EXPECT_EQ(CustomVocabulary::load(defaults), c.expected) << c.name;
        EXPECT_EQ(defaults.object(CustomVocabulary::entriesKey), c.storedAfterwards) << c.name;
        // The legacy text is never removed.
        EXPECT_EQ(defaults.string(CustomVocabulary::legacyKey), c.legacy) << c.name;
    }

    UserDefaults defaults("save", tmp.path());
    CustomVocabulary::save({" a  b ", "A B", "c"}, defaults);
    EXPECT_EQ(defaults.object(CustomVocabulary::entriesKey), JsonValue(JsonValue::Array{"a b", "c"}));
}

TEST(CustomVocabulary, LoadingFromPreferencesThatCannotBeWrittenStillGivesTheList) {
    TemporaryDirectory tmp;
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    UserDefaults writer("readonly", tmp.path());
    writer.set(JsonValue(JsonValue::Array{" Anna ", "ANNA", "Bert"}), CustomVocabulary::entriesKey);
    const std::filesystem::path file = writer.fileURL("readonly");
    // Readable by anyone, writable by the owner only.
    std::filesystem::permissions(file.parent_path(),
                                 std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);

    const int status = platform::testing::runAsUnprivilegedUser([&] {
        UserDefaults reader("readonly", tmp.path());
        try {
            return CustomVocabulary::load(reader) == Entries{"Anna", "Bert"} ? 0 : 1;
        } catch (...) {
            return 2;
        }
    });
    EXPECT_EQ(status, 0);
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
    EXPECT_EQ(CustomVocabulary::pronunciation("H\u00E4iku", P{{"haiku", "high coo"}}), std::nullopt);

    EXPECT_EQ(CustomVocabulary::normalizedPronunciations({{"haiku", "high coo"}, {"Gone", "gone"}}, {"Haiku", "Kafka"}),
              (P{{"Haiku", "high coo"}}));
}

TEST(CustomVocabulary, StoresOnlySpokenFormsOfListedEntries) {
    TemporaryDirectory tmp;
    UserDefaults defaults("pronunciations", tmp.path());
    CustomVocabulary::savePronunciations({{"haiku", "high,  coo\nboo"}, {"Gone", "gone"}}, {"Haiku"}, defaults);
    EXPECT_EQ(defaults.object(CustomVocabulary::pronunciationsKey),
              JsonValue(JsonValue::Object{{"Haiku", "high coo boo"}}));

    // Only stray spoken forms: the key goes away.
    CustomVocabulary::savePronunciations({{"Gone", "gone"}}, {"Haiku"}, defaults);
    EXPECT_EQ(defaults.object(CustomVocabulary::pronunciationsKey), std::nullopt);

    defaults.set(JsonValue(JsonValue::Object{
                     {" Dev  Ops ", "dev ops"}, {"Bad", 3}, {"Long", std::string(81, 'a')}, {" ", "blank key"}}),
                 CustomVocabulary::pronunciationsKey);
    EXPECT_EQ(CustomVocabulary::loadPronunciations(defaults),
              (CustomVocabulary::Pronunciations{{"Dev Ops", "dev ops"}}));
    defaults.set(JsonValue("not a map"), CustomVocabulary::pronunciationsKey);
    EXPECT_TRUE(CustomVocabulary::loadPronunciations(defaults).empty());
}

} // namespace
} // namespace velmora
