/*
 * Checks that a spoken English quantity is written as a number, a space and a unit symbol, or
 * refused as a whole. The first three tests go through parse with plain units, areas and volumes,
 * and ratios; the last calls the unit lookup and the splitting of number and unit directly.
 */
#include "itn/en/Measure.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en::measure {
namespace {

struct MeasureCase {
    std::string text;
    std::optional<std::string> expected;
};

// An expected nullopt means that parse has to refuse the text, not return it unchanged.
void expectWritten(const std::vector<MeasureCase>& cases) {
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

TEST(Measure, WritesNumberAndUnitSymbol) {
    expectWritten({
        {"five kilometers", "5 km"},
        {"one kilometer", "1 km"},
        // The longer rows start with a space of their own and do not fit.
        {"five meters", "5 m"},
        {"Five Meters", "5 m"},
        {"twenty degrees celsius", "20 °C"},
        {"minus ten degrees fahrenheit", "-10 °F"},
        {"three hundred kelvin", "300 K"},
        {"ten percent", "10 %"},
        {"five megawatts", "5 mW"},
        {"two gigawatts", "2 gW"},
        {"five point five kilograms", "5.5 kg"},
        {"point five liters", ".5 l"},
        {"one point five million hours", "1.5 million h"},
        {"five kilowatt hours", std::nullopt},
        {"five kilo watt hours", "5 kWh"},
        {"kilometers", std::nullopt},
        {"five", std::nullopt},
        {"blue meters", std::nullopt},
    });
}

// Metric units take a raised 2 or 3, while feet and miles take "sq" in front.
TEST(Measure, WritesAreasAndVolumes) {
    expectWritten({
        {"five square meters", "5 m²"},
        {"five square feet", "5 sq ft"},
        {"two square miles", "2 sq mi"},
        {"three cubic decimeters", "3 dm³"},
        {"three cubic meters", "3 m³"},
        {"five square blue", std::nullopt},
    });
}

// "miles per hour" has a symbol of its own, mph, instead of two symbols around a slash. The unit
// before "per" may be missing, which leaves "5 /m²".
TEST(Measure, WritesRatios) {
    expectWritten({
        {"sixty miles per hour", "60 mph"},
        {"minus five miles per hour", "-5 mph"},
        {"ten kilograms force per square centimeter", "10 kgf/cm²"},
        {"five per square meter", "5 /m²"},
        {"five per cubic meter", "5 /m³"},
        {"ten meters per second", "10 m/s"},
        {"one hundred kilometers per hour", "100 km/h"},
        {"ten meters per blue", std::nullopt},
    });
}

TEST(Measure, FindsUnitSymbols) {
    // Pins the size of the table, so adding or removing a unit means changing this number too.
    EXPECT_EQ(getUnitMappings().size(), 90u);
    EXPECT_EQ(getUnitSymbol("kilometer"), "km");
    EXPECT_EQ(getUnitSymbol("hertz"), "hz");
    // Outer spaces and a plural "s" do not hinder the lookup.
    EXPECT_EQ(getUnitSymbol(" degree celsius "), "°C");
    EXPECT_EQ(getUnitSymbol("seconds"), "s");
    EXPECT_EQ(getUnitSymbol("deci meters"), "dm");
    EXPECT_EQ(getUnitSymbol("parsecs"), std::nullopt);
    // The extra parentheses keep the macro from splitting the pair at its comma.
    EXPECT_EQ(parseNumberAndUnit("minus five square feet"), (std::pair<std::string, std::string>{"-5", "sq ft"}));
    // Numbers past 64 bits wrap instead of failing.
    EXPECT_TRUE(parse("nine sextillion meters"));
}

} // namespace
} // namespace textnorm::itn::en::measure
