/*
 * Checks how snippet texts are cleaned, compared, merged into a list, stored and read back. The
 * lookup key decides which shortcuts count as the same, so adding, removing and dropping
 * duplicates depend on it, while the shortcut itself keeps the spelling the user typed. List
 * operations return a new list, so a refused change shows as a result equal to the input. The
 * storage tests keep their settings in a temporary directory and therefore begin with nothing
 * stored.
 */
#include "Velmora/Cleanup/TextSnippets.h"

#include "platform/foundation/JsonReader.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace velmora {
namespace {

using platform::foundation::JsonValue;
using platform::foundation::UserDefaults;
using platform::testing::TemporaryDirectory;
using Snippets = std::vector<TextSnippet>;

// Both normalisers return the cleaned text or nothing. A blank text and one over the limit give
// the same empty result, so a caller can't tell from it which rule was broken.
TEST(TextSnippets, NormalisesShortcutsAndReplacementsWithinTheirLimits) {
    EXPECT_EQ(TextSnippets::normalizedShortcut("  My   Address "), "My Address");
    EXPECT_EQ(TextSnippets::normalizedShortcut(" \n \r\n "), std::nullopt);
    // Limits count characters: an accented letter in decomposed form is one.
    std::string eighty;
    // Eighty pairs make 160 code points and 240 bytes, so the text fits a limit of 80 only when
    // characters are counted as seen. The result must equal the input, which also means the
    // accents are not composed.
    for (int index = 0; index < 80; ++index) eighty += "e\u0301";
    EXPECT_EQ(TextSnippets::normalizedShortcut(eighty), eighty);
    EXPECT_EQ(TextSnippets::normalizedShortcut(eighty + "x"), std::nullopt);

    EXPECT_EQ(TextSnippets::normalizedReplacement(std::string(500, 'r')), std::string(500, 'r'));
    EXPECT_EQ(TextSnippets::normalizedReplacement(std::string(501, 'r')), std::nullopt);
    // Counted after normalisation: the blanks go away first.
    EXPECT_EQ(TextSnippets::normalizedReplacement("  " + std::string(500, 'r') + "\t\n "), std::string(500, 'r'));
    EXPECT_EQ(TextSnippets::normalizedReplacement(" \r\n\t "), std::nullopt);

    // Spaces and tabs within a line shrink to one space, and each line loses its outer blanks.
    // "\r\n" and a lone "\r" both become "\n", and empty lines inside survive: three line ends in
    // a row stay three. The no-break space is kept together with the plain space on either side of
    // it.
    EXPECT_EQ(TextSnippets::normalizedReplacement("  Dear \t Anna,\r\n\r\n\r\nBest   regards\rBert \u00A0 B.\n"),
              "Dear Anna,\n\n\nBest regards\nBert \u00A0 B.");
}

TEST(TextSnippets, LookupKeysFoldCaseAndWidthButNotAccents) {
    EXPECT_EQ(TextSnippets::lookupKey("  Brb "), "brb");
    EXPECT_EQ(TextSnippets::lookupKey("BRB"), TextSnippets::lookupKey("brb"));
    EXPECT_EQ(TextSnippets::lookupKey("\uFF22\uFF32\uFF22"), "brb"); // full-width letters
    EXPECT_NE(TextSnippets::lookupKey("caf\u00E9"), TextSnippets::lookupKey("cafe"));
    EXPECT_EQ(TextSnippets::lookupKey(" \n "), "");
    // The id is the lookup key of the raw shortcut, so an entry that was never normalised still
    // matches its clean form.
    EXPECT_EQ((TextSnippet{" My  Address", "x"}.id()), "my address");

    // Equality and hash cover the replacement too: ("a", "c") stays beside ("a", "b") although
    // both have the same id.
    std::unordered_set<TextSnippet> set{{"a", "b"}, {"a", "b"}, {"a", "c"}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(TextSnippets, AddingReplacesInPlaceAndAFullListRefusesNewShortcuts) {
    const Snippets list = {{"brb", "be right back"}, {"addr", "Main Street 1"}};
    // "BRB" has the key of "brb", so it takes over that position with its new spelling and text,
    // and the order of the list is kept.
    EXPECT_EQ(TextSnippets::adding("BRB", "Be Right Back", list),
              (Snippets{{"BRB", "Be Right Back"}, {"addr", "Main Street 1"}}));
    // The accent makes a different key, so this is a new entry and goes to the end.
    EXPECT_EQ(TextSnippets::adding("caf\u00E9", "coffee", {{"cafe", "x"}}),
              (Snippets{{"cafe", "x"}, {"caf\u00E9", "coffee"}}));
    EXPECT_EQ(TextSnippets::adding(" ", "text", list), list);
    EXPECT_EQ(TextSnippets::adding("sig", std::string(501, 'x'), list), list);

    Snippets full;
    for (int index = 0; index < 100; ++index) full.push_back({"s" + std::to_string(index), "r"});
    EXPECT_EQ(TextSnippets::adding("new", "text", full), full);
    // Key "s7" already exists, so the entry at index 7 is exchanged. That works in a full list
    // because the count stays at 100.
    Snippets replaced = TextSnippets::adding("S7", "changed", full);
    EXPECT_EQ(replaced.size(), 100u);
    EXPECT_EQ(replaced[7], (TextSnippet{"S7", "changed"}));

    // With 101 entries the first 100 are kept and the last one is cut off.
    Snippets over = full;
    over.push_back({"s100", "r"});
    EXPECT_EQ(TextSnippets::normalizedEntries(over), full);
}

TEST(TextSnippets, RemovingMatchesCaseAndWidthVariants) {
    const Snippets list = {{"Brb", "be right back"}, {"addr", "Main Street 1"}};
    EXPECT_EQ(TextSnippets::removing("\uFF42\uFF52\uFF42", list), (Snippets{{"addr", "Main Street 1"}}));
    EXPECT_EQ(TextSnippets::removing("  ", list), list);
    // Of entries with the same key the first wins, and one with a blank shortcut is left out. The
    // map is keyed by the shortcut as spelled, "Brb", not by its lookup key.
    EXPECT_EQ(TextSnippets::replacementDictionary({{"Brb", " be  right back "}, {"BRB", "other"}, {"", "x"}}),
              (std::map<std::string, std::string>{{"Brb", "be right back"}}));
}

TEST(TextSnippets, StoresAsJsonDataAndLoadsEveryStoredForm) {
    TemporaryDirectory tmp;
    UserDefaults defaults("snippets", tmp.path());
    TextSnippets::save({{" brb ", "be right back"}, {"BRB", "dropped"}, {"sig", "Anna\r\nBerlin"}}, defaults);
    const std::optional<std::string> data = defaults.data(TextSnippets::entriesKey);
    ASSERT_TRUE(data);
    EXPECT_EQ(platform::foundation::parseJson(*data),
              JsonValue(JsonValue::Array{JsonValue::Object{{"shortcut", "brb"}, {"replacement", "be right back"}},
                                         JsonValue::Object{{"shortcut", "sig"}, {"replacement", "Anna\nBerlin"}}}));
    EXPECT_EQ(TextSnippets::loadStored(defaults).snippets,
              (Snippets{{"brb", "be right back"}, {"sig", "Anna\nBerlin"}}));

    struct Case {
        std::string name;
        JsonValue stored;
        Snippets expected;
        // Number of stored elements reported as unusable. A repeated shortcut is dropped without
        // being reported: the first case holds three elements and loses two, yet counts 1. A value
        // that is no list at all counts as one.
        std::size_t skipped;
    };
    const JsonValue::Object map{{"shortcut", "Addr"}, {"replacement", "Main  Street"}};
    const JsonValue::Object other{{"shortcut", "sig"}, {"replacement", "Anna"}};
    const std::vector<Case> cases = {
        {"array of maps",
         JsonValue(JsonValue::Array{map, JsonValue::Object{{"shortcut", "x"}}, map}),
         {{"Addr", "Main Street"}},
         1},
        // One element that is no snippet costs only itself.
        {"non-map element", JsonValue(JsonValue::Array{map, "text", other}), {{"Addr", "Main Street"}, {"sig", "Anna"}}, 1},
        {"map with a number",
         JsonValue(JsonValue::Array{map, JsonValue::Object{{"shortcut", "n"}, {"count", 1}}}),
         {{"Addr", "Main Street"}},
         1},
        {"text", JsonValue("brb"), {}, 1},
        {"data that is no list",
         JsonValue(JsonValue::Object{{"$type", "data"}, {"$base64", "eyJhIjoxfQ=="}}),
         {},
         1}, // {"a":1}
        // [{"shortcut":"a","replacement":"b"},{"shortcut":"c"}]
        {"data with a snippet missing a member",
         JsonValue(JsonValue::Object{{"$type", "data"},
                                     {"$base64", "W3sic2hvcnRjdXQiOiJhIiwicmVwbGFjZW1lbnQiOiJiIn0seyJzaG9ydGN1dCI6ImMifV0="}}),
         {{"a", "b"}},
         1},
    };
    for (const Case& c : cases) {
        defaults.set(c.stored, TextSnippets::entriesKey);
        const TextSnippets::StoredSnippets loaded = TextSnippets::loadStored(defaults);
        EXPECT_EQ(loaded.snippets, c.expected) << c.name;
        EXPECT_EQ(loaded.skipped.size(), c.skipped) << c.name;
    }
    defaults.removeObject(TextSnippets::entriesKey);
    EXPECT_EQ(TextSnippets::loadStored(defaults).snippets, Snippets{});
}

TEST(TextSnippets, VoiceCommandsAreOnUnlessSwitchedOff) {
    TemporaryDirectory tmp;
    UserDefaults defaults("voice", tmp.path());
    EXPECT_TRUE(TextSnippets::loadVoiceCommandsEnabled(defaults));
    defaults.set(JsonValue(false), TextSnippets::voiceCommandsEnabledKey);
    EXPECT_FALSE(TextSnippets::loadVoiceCommandsEnabled(defaults));
    // A number is not taken for a switch: 0 falls back to the default, which is on, instead of
    // reading as false.
    defaults.set(JsonValue(0), TextSnippets::voiceCommandsEnabledKey);
    EXPECT_TRUE(TextSnippets::loadVoiceCommandsEnabled(defaults));
}

} // namespace
} // namespace velmora
