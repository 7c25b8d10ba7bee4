/*
 * Checks how tagged text is read into nested lists of fields, and how such lists are written back
 * in each order they allow. `TagParser` does the reading, `perms` orders the fields of one level,
 * and `permute` turns a list, inner levels included, into candidate strings. The helpers at the
 * top build expected fields of the three kinds, and both parsing tables share `ParseCase`. Exact
 * strings are compared, so spacing counts.
 */
#include "fst/Driver.h"
#include "fst/TagParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textnorm::driver {
namespace {

// A field's value is one of three kinds: a text, a nested list, or the order flag. This and the
// next two helpers build one kind each.
Field text(std::string name, std::string value) {
    return Field{std::move(name), std::move(value)};
}
Field nested(std::string name, FieldList fields) {
    return Field{std::move(name), std::move(fields)};
}
// The flag carries no value of its own, so "preserve_order:yes" and "preserve_order: true" parse
// to equal fields.
Field flag() {
    return Field{"preserve_order", OrderFlag{}};
}

struct ParseCase {
    const char* tagged;
    FieldList fields;
};

TEST(TagParser, ReadsFieldsNestedListsAndTheOrderFlag) {
    // A quote closes a value only before white space or at the end of the text. In `say "hi"!"`
    // the first inner quote is followed by h and the second by an exclamation mark, so both stay
    // in the value and the third closes it.
    const ParseCase cases[] = {
        {"tokens { cardinal { integer: \"twenty three\" } }",
         {nested("tokens", {nested("cardinal", {text("integer", "twenty three")})})}},
        {"tokens{name:\"fee\" }tokens { name: \".\" }",
         {nested("tokens", {text("name", "fee")}), nested("tokens", {text("name", ".")})}},
        {"tokens { date { month: \"january\" day: \"fifth\" preserve_order: true } }",
         {nested("tokens", {nested("date", {text("month", "january"), text("day", "fifth"), flag()})})}},
        {"preserve_order:yes a: \"1\"", {flag(), text("a", "1")}},
        // Any white space separates, the written value of the flag is not kept.
        {"\t tokens\u00a0{\n name :\"x\" }\u3000", {nested("tokens", {text("name", "x")})}},
        // Quotes not followed by a space belong to the value.
        {"tokens { name: \"``quoted\"\" }", {nested("tokens", {text("name", "``quoted\"")})}},
        {"name: \"say \"hi\"!\" next: \"1\"", {text("name", "say \"hi\"!"), text("next", "1")}},
        {"name: \"ends at the end\"", {text("name", "ends at the end")}},
        {"name: \"日本\" ", {text("name", "日本")}},
    };
    for (const ParseCase& example : cases) {
        EXPECT_EQ(TagParser(example.tagged).fields(), example.fields) << example.tagged;
    }
}

TEST(TagParser, ReadsMalformedTextAsFarAsItCanWithoutFailing) {
    // Lists and values left open are closed by the end of the text. A "}" too many at the top
    // level ends the reading, so the second "tokens" after it is lost. A name without a colon
    // becomes an empty nested list.
    const ParseCase cases[] = {
        {"", {}},
        {"tokens { name: \"unterminated", {nested("tokens", {text("name", "unterminated")})}},
        {"tokens { cardinal { integer: \"5\" ", {nested("tokens", {nested("cardinal", {text("integer", "5")})})}},
        {"} tokens { name: \"x\" }", {}},
        {"tokens { name: \"x\" } } tokens { name: \"y\" }", {nested("tokens", {text("name", "x")})}},
        {"name \"x\"", {nested("name", {})}},
        {"a: b: \"c\"", {text("a", "b: \"c")}},
        {"tokens { ! }", {nested("tokens", {})}},
        {"%tokens", {}},
        // A closing quote needs a space after it.
        {"tokens{name:\"fee\"}tokens { name: \".\" }", {nested("tokens", {text("name", "fee\"}tokens { name: \".")})}},
    };
    for (const ParseCase& example : cases) {
        EXPECT_EQ(TagParser(example.tagged).fields(), example.fields) << example.tagged;
    }

    // A parser that called itself once per level could run out of stack on 100000 open lists. Only
    // the outermost field is checked, not how deep the result goes.
    std::string deep;
    for (int level = 0; level < 100000; ++level) deep += "a { ";
    const FieldList fields = TagParser(deep).fields();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "a");
}

std::vector<std::string> names(const FieldList& list) {
    std::vector<std::string> result;
    for (const Field& field : list) result.push_back(field.name);
    return result;
}

TEST(TagParser, PermsListsEveryOrderLeadingFieldFirst) {
    const FieldList three = {text("a", "1"), text("b", "2"), text("c", "3")};
    std::vector<std::vector<std::string>> orders;
    for (const FieldList& order : perms(three)) orders.push_back(names(order));
    // Each field leads in turn while the rest are ordered the same way behind it, which gives 3 *
    // 2 * 1 = 6 orders. An empty list still has one order, the empty one, so a loop over the
    // orders runs once for it.
    const std::vector<std::vector<std::string>> expected = {{"a", "b", "c"}, {"a", "c", "b"}, {"b", "a", "c"},
                                                            {"b", "c", "a"}, {"c", "a", "b"}, {"c", "b", "a"}};
    EXPECT_EQ(orders, expected);
    EXPECT_EQ(perms({}).size(), 1u);
    EXPECT_EQ(perms({text("a", "1")}).size(), 1u);
}

TEST(TagParser, PermuteWritesCandidatesInTheDriversExactSpacing) {
    const FieldList example = TagParser("tokens { cardinal { integer: \"twenty three\" } }").fields();
    // A text field ends in one space, and a nested list is written with a space before its name
    // and after both braces. That is why two spaces meet before "cardinal" and before each closing
    // brace.
    EXPECT_EQ(permute(example), std::vector<std::string>{" tokens {  cardinal { integer: \"twenty three\"  }  } "});

    EXPECT_EQ(permute({text("a", "1"), text("b", "2")}),
              (std::vector<std::string>{"a: \"1\" b: \"2\" ", "b: \"2\" a: \"1\" "}));
    EXPECT_EQ(permute({text("a", "1"), text("b", "2"), text("c", "3")}).size(), 6u);
    // With the flag among them the fields keep their given order, and the flag is written out as
    // "true"; three entries then give one candidate instead of six.
    EXPECT_EQ(permute({text("a", "1"), flag(), text("b", "2")}),
              std::vector<std::string>{"a: \"1\" preserve_order: true b: \"2\" "});

    // The flag holds for its own level only; inner lists keep permuting, and
    // their candidates combine with the outer orders outer-first.
    const FieldList nestedList = {nested("t", {text("p", "1"), text("q", "2")}), text("r", "3")};
    // Two outer orders times two inner ones make four candidates, and the inner order changes
    // fastest.
    EXPECT_EQ(permute(nestedList), (std::vector<std::string>{
                                       " t { p: \"1\" q: \"2\"  } r: \"3\" ",
                                       " t { q: \"2\" p: \"1\"  } r: \"3\" ",
                                       "r: \"3\"  t { p: \"1\" q: \"2\"  } ",
                                       "r: \"3\"  t { q: \"2\" p: \"1\"  } ",
                                   }));
    // The flag fixes the outer level to one order, but "t" still offers two, so two candidates
    // remain.
    const FieldList keptOuter = {nested("t", {text("p", "1"), text("q", "2")}), flag()};
    EXPECT_EQ(permute(keptOuter).size(), 2u);
}

} // namespace
} // namespace textnorm::driver
