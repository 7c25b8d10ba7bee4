/*
 * Checks how spoken decimals and large round quantities are written. A text with "point" becomes
 * digits on both sides of a dot, while a number before a scale word such as "million" keeps that
 * word. The parser for the "point" form is also called on its own.
 */
#include "itn/en/Decimal.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en::decimal {
namespace {

struct DecimalCase {
    std::string text;
    std::optional<std::string> expected;
};

TEST(Decimal, WritesPointDecimals) {
    // The words after "point" are written out one after another and not added: "twenty five" gives
    // 20 then 5, hence 1.205, while "fifteen" gives 15. With nothing before "point" no zero is
    // supplied, so "point five" is .5.
    const std::vector<DecimalCase> cases = {
        {"three point one four", "3.14"}, {"zero point five", "0.5"},         {"point five", ".5"},
        {"minus two point five", "-2.5"}, {"negative point five", "-.5"},     {"one point oh five", "1.05"},
        {"one point o five", "1.05"},     {"one point twenty five", "1.205"}, {"one point fifteen", "1.15"},
        {" Three Point One ", "3.1"},     {"one point", std::nullopt},        {"point", std::nullopt},
        {"one point blue", std::nullopt}, {"blue point five", std::nullopt},  {"twenty one hundred", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

TEST(Decimal, KeepsQuantityScalesAsSpoken) {
    // The last scale word stays as typed and only what stands before it becomes digits: "two
    // hundred thousand" is 200 and "thousand". That part must be a number, so "million" alone and
    // "a thousand" are refused.
    const std::vector<DecimalCase> cases = {
        {"five million", "5 million"},
        {"Five Million", "5 Million"},
        {"one thousand", "1 thousand"},
        {"two hundred thousand", "200 thousand"},
        {"two point five billion", "2.5 billion"},
        {"minus three point two trillion", "-3.2 trillion"},
        {"a thousand", std::nullopt},
        {"million", std::nullopt},
        {"five blue million", std::nullopt},
        // The scale is found by its characters alone.
        {"five\u00A0 MILLION", "5 MILLION"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

TEST(Decimal, ParsePointDecimalNeedsFractionDigits) {
    EXPECT_EQ(parsePointDecimal("point "), std::nullopt);
    // The sign goes before the dot even without a whole part, and each digit word adds one digit.
    EXPECT_EQ(parsePointDecimal("minus point two two"), "-.22");
    EXPECT_EQ(parsePointDecimal("one point five"), "1.5");
}

} // namespace
} // namespace textnorm::itn::en::decimal
