/*
 * Feeds whole table texts to parseStringsTable. Accepted texts are compared as complete maps, so a
 * surplus or lost entry fails too; refused ones must throw StringsTableError carrying the expected
 * line.
 */
#include "platform/foundation/StringsTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::foundation {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

TEST(StringsTable, ReadsEntriesEscapesAndComments) {
    struct Case {
        std::string text;
        Table expected;
    };
    // A repeated key keeps its last value, and a key without a value stands for itself. Octal
    // escapes end at the first non-octal character: \101 is 65, "A", and \60 before x is 48, "0".
    // The surrogates D83D and DE00 join into the single code point 1F600.
    const std::vector<Case> cases = {
        {"", {}},
        {"\"a\" = \"b\";", {{"a", "b"}}},
        {"\xEF\xBB\xBF\"a\"=\"b\";", {{"a", "b"}}},
        {"/* note */\n\"a\" /* between */ = // to the end of the line\n \"b\" ; // last\n", {{"a", "b"}}},
        {"\"a\" = \"x\";\n\"a\" = \"y\";", {{"a", "y"}}},
        {"\"same\";", {{"same", "same"}}},
        {"key.name = value_1;", {{"key.name", "value_1"}}},
        {R"("q" = "say \"hi\"\n\ttab \\ back \'s";)", {{"q", "say \"hi\"\n\ttab \\ back 's"}}},
        {R"("u" = "\U00e4\u20AC \UD83D\UDE00";)", {{"u", "ä€ 😀"}}},
        {R"("o" = "\101\60x";)", {{"o", "A0x"}}},
        {R"("other" = "\q";)", {{"other", "q"}}},
        {"\"raw\" = \"Grüße, /* no comment */ // none\";", {{"raw", "Grüße, /* no comment */ // none"}}},
        {"\"%@ hat %d\" = \"%1$@ has %2$d\";", {{"%@ hat %d", "%1$@ has %2$d"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseStringsTable(c.text), c.expected) << c.text;
    }
}

TEST(StringsTable, RefusesMalformedTablesWithTheLine) {
    struct Case {
        std::string text;
        std::size_t line;
    };
    const std::vector<Case> cases = {
        {"\"a\" = \"b\"", 1},
        {"\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";", 3},
        {"\"a\" = \"b;\n", 2},
        {"\"a\" = ;", 1},
        {"= \"b\";", 1},
        {"/* open\n\n", 1},
        {"\"a\" = \"\\UD83D\";", 1},
        {"\"a\" = \"\\UDE00\";", 1},
        {"\"a\" = \"\\Uxyz\";", 1},
        {"\"a\" = \"\xC3\";", 1},
        {"\"a\" \"b\";", 1},
        {"\n\n\"a\" = \"b\" \"c\";", 3},
    };
    for (const Case& c : cases) {
        try {
            parseStringsTable(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const StringsTableError& error) {
            EXPECT_EQ(error.line(), c.line) << c.text << ": " << error.what();
        }
    }
}

} // namespace
} // namespace platform::foundation
