/*
 * Writes a spoken quantity as a number, a space and a unit symbol. parse lower-cases and trims the
 * text and tries the forms built on "per" in byRatioOrPower; where those give nothing, it turns to
 * parseNumberAndUnit for a number followed by one unit. Both paths share readNumber for the number
 * words and two constant tables for the units: unitMappings, whose row order matters, and
 * fallbackUnits, which getUnitSymbol consults second. A quantity is written when its number and
 * its units can all be read.
 */
#include "itn/en/Measure.h"

#include "itn/en/Cardinal.h"
#include "itn/en/Decimal.h"
#include "lib/TextUtilities.h"

#include <array>
#include <unordered_set>

namespace textnorm::itn::en::measure {

namespace {

// Order matters to parseNumberAndUnit, which stops at the first row the text ends with: "kilo watt
// hours" has to come before "watt hours", and that before "hours". The array size equals the
// number of rows; a larger size would leave empty rows, and getUnitSymbol would then answer an
// empty word with an empty symbol.
constexpr std::array<UnitMapping, 90> unitMappings = {{
    {"kilo watt hours", "kWh"},
    {"giga watt hours", "gWh"},
    {"mega watt hours", "MWh"},
    {"watt hours", "Wh"},
    {"kilograms force", "kgf"},
    {"astronomical units", "au"},
    {"miles per hour", "mph"},
    {"kilometers per hour", "km/h"},
    {"square kilometers", "km²"},
    {"square kilometer", "km²"},
    {"square meters", "m²"},
    {"square meter", "m²"},
    {"square feet", "sq ft"},
    {"square foot", "sq ft"},
    {"square miles", "sq mi"},
    {"square mile", "sq mi"},
    {"cubic meters", "m³"},
    {"cubic meter", "m³"},
    {"cubic deci meters", "dm³"},
    {"cubic decimeters", "dm³"},
    {"peta bytes", "pb"},
    {"petabytes", "pb"},
    {"giga bytes", "gb"},
    {"gigabytes", "gb"},
    {"mega bytes", "mb"},
    {"megabytes", "mb"},
    {"kilo bytes", "kb"},
    {"kilobytes", "kb"},
    {"kilobits", "kb"},
    {"bytes", "b"},
    {"megawatts", "mW"},
    {"megawatt", "mW"},
    {"kilowatts", "kW"},
    {"kilowatt", "kW"},
    {"gigawatts", "gW"},
    {"watts", "W"},
    {"watt", "W"},
    {"horsepower", "hp"},
    {"gigabits per second", "gbps"},
    {"gigabit per second", "gbps"},
    {"megabits per second", "mbps"},
    {"megabit per second", "mbps"},
    {"degrees celsius", "°C"},
    {"degree celsius", "°C"},
    {"degrees fahrenheit", "°F"},
    {"degree fahrenheit", "°F"},
    {"kelvin", "K"},
    {"megahertz", "mhz"},
    {"kilohertz", "khz"},
    {"hertz", "hz"},
    {"milli volt", "mv"},
    {"millivolts", "mv"},
    {"volts", "v"},
    {"volt", "v"},
    {"mega siemens", "ms"},
    {"micrometers", "μm"},
    {"micrometer", "μm"},
    {"nanometers", "nm"},
    {"nanometer", "nm"},
    {"millimeters", "mm"},
    {"millimeter", "mm"},
    {"centimeters", "cm"},
    {"centimeter", "cm"},
    {"kilometers", "km"},
    {"kilometer", "km"},
    {"meters", "m"},
    {"meter", "m"},
    {"feet", "ft"},
    {"foot", "ft"},
    {"miles", "mi"},
    {"mile", "mi"},
    {"ounces", "oz"},
    {"ounce", "oz"},
    {"kilograms", "kg"},
    {"kilogram", "kg"},
    {"grams", "g"},
    {"gram", "g"},
    {"kilo liters", "kl"},
    {"milliliters", "ml"},
    {"milliliter", "ml"},
    {"liters", "l"},
    {"liter", "l"},
    {"c c", "cc"},
    {"hectares", "ha"},
    {"hectare", "ha"},
    {"hours", "h"},
    {"hour", "h"},
    {"lumens", "lm"},
    {"lumen", "lm"},
    {"percent", "%"},
}};

// Single unit words the table holds only inside longer phrases, or not at
// all ("seconds" after "per", "decimeters" after "cubic").
constexpr std::array<UnitMapping, 38> fallbackUnits = {{
    {"foot", "ft"},        {"feet", "ft"},        {"mile", "mi"},        {"miles", "mi"},       {"hour", "h"},
    {"hours", "h"},        {"gram", "g"},         {"grams", "g"},        {"meter", "m"},        {"meters", "m"},
    {"liter", "l"},        {"liters", "l"},       {"litre", "l"},        {"litres", "l"},       {"second", "s"},
    {"seconds", "s"},      {"minute", "min"},     {"minutes", "min"},    {"hectare", "ha"},     {"hectares", "ha"},
    {"kilogram", "kg"},    {"kilograms", "kg"},   {"kilometer", "km"},   {"kilometers", "km"},  {"decimeter", "dm"},
    {"decimeters", "dm"},  {"deci meter", "dm"},  {"deci meters", "dm"}, {"nanometer", "nm"},   {"nanometers", "nm"},
    {"centimeter", "cm"},  {"centimeters", "cm"}, {"millimeter", "mm"},  {"millimeters", "mm"}, {"micrometer", "μm"},
    {"micrometers", "μm"}, {"milliliter", "ml"},  {"milliliters", "ml"},
}};

// Point decimals (and quantities such as "one point five million") go to
// the decimal class; whole numbers are written as 64-bit values.
std::optional<std::string> readNumber(std::string_view text) {
    const std::string_view number = trimmed(text);
    if (number.find(" point ") != std::string_view::npos || (number.size() >= 6 && number.starts_with("point "))) {
        return decimal::parse(number);
    }
    const auto value = cardinal::wordsToNumber(number);
    if (!value) return std::nullopt;
    return std::to_string(low64Bits(*value));
}

// Cuts the whole run of final "s", at the very end of the phrase and nowhere else: "megabytes"
// becomes "megabyte", "gigabits per second" stays as it is.
std::string_view strippingTrailingS(std::string_view text) {
    while (text.ends_with('s')) text.remove_suffix(1);
    return text;
}

// Splits at the last occurrence of `separator`: the number words before it
// and the unit word after it.
std::optional<std::pair<std::string, std::string>>
numberAndPoweredUnit(std::string_view text, std::string_view separator, std::string_view power) {
    // The callers have found the separator before the call; without it `found` would be npos and
    // the offsets below meaningless. In "five square meters" it is 4, the unit word is "meters"
    // and the number word "five".
    const auto found = text.rfind(separator);
    const auto symbol = getUnitSymbol(text.substr(found + separator.size()));
    if (!symbol) return std::nullopt;
    std::string unit;
    // Square feet and square miles take the "sq" form in place of a raised digit. Cubic ones do
    // not: "ten cubic feet" is "10 ft³".
    if (power == "²" && *symbol == "ft") {
        unit = "sq ft";
    } else if (power == "²" && *symbol == "mi") {
        unit = "sq mi";
    } else {
        unit = *symbol + std::string(power);
    }
    auto number = readNumber(text.substr(0, found));
    if (!number) return std::nullopt;
    return std::pair{std::move(*number), std::move(unit)};
}

// "<number> per square <unit>" and "<number> per cubic <unit>" as "<number> /<unit><power>".
std::optional<std::string> perPoweredUnit(std::string_view text, std::string_view separator, std::string_view power) {
    const auto found = text.find(separator);
    const auto number = readNumber(text.substr(0, found));
    const auto symbol = getUnitSymbol(text.substr(found + separator.size()));
    if (!number || !symbol) return std::nullopt;
    return *number + " /" + *symbol + std::string(power);
}

std::optional<std::string> perUnit(std::string_view text) {
    const auto found = text.find(" per ");
    // The left side is a full quantity of its own and the right side a lone unit, 5 characters on,
    // the length of " per ". "ninety kilometers per second" splits into "90", "km" and "s" and
    // becomes "90 km/s".
    const auto numberAndUnit = parseNumberAndUnit(text.substr(0, found));
    const auto denominator = getUnitSymbol(text.substr(found + 5));
    if (!numberAndUnit || !denominator) return std::nullopt;
    return numberAndUnit->first + " " + numberAndUnit->second + "/" + *denominator;
}

std::optional<std::string> byRatioOrPower(std::string_view text) {
    constexpr std::string_view milesPerHour = " miles per hour";
    constexpr std::string_view forcePerArea = " kilograms force per square centimeter";
    // Tested before the general " per " rule, which would write "sixty miles per hour" as "60
    // mi/h".
    if (text.size() >= milesPerHour.size() && text.ends_with(milesPerHour)) {
        const auto number = readNumber(text.substr(0, text.size() - milesPerHour.size()));
        if (!number) return std::nullopt;
        return *number + " mph";
    }
    // This phrase also contains " per square ", whose rule takes a bare number in front of it, so
    // it has to be caught first.
    if (text.size() >= forcePerArea.size() && text.ends_with(forcePerArea)) {
        const auto number = readNumber(text.substr(0, text.size() - forcePerArea.size()));
        if (!number) return std::nullopt;
        return *number + " kgf/cm²";
    }
    // Narrow separators first: both of them also contain " per ", and perUnit would ask for a unit
    // before it that "five per square meter" does not have.
    if (text.find(" per square ") != std::string_view::npos) return perPoweredUnit(text, " per square ", "²");
    if (text.find(" per cubic ") != std::string_view::npos) return perPoweredUnit(text, " per cubic ", "³");
    if (text.find(" per ") != std::string_view::npos) return perUnit(text);
    return std::nullopt;
}

} // namespace

// Hands out a view of the constant table, which lives as long as the program. Units found in
// fallbackUnits alone, such as "minutes", are not in it.
std::span<const UnitMapping> getUnitMappings() {
    return unitMappings;
}

std::optional<std::string> getUnitSymbol(std::string_view word) {
    const std::string_view unit = trimmed(word);
    for (const UnitMapping& mapping : unitMappings) {
        // A row also answers to its form without the final "s", so "megabyte" needs no row of its
        // own. Irregular pairs such as "feet" and "foot" have one each.
        if (unit == mapping.spoken || unit == strippingTrailingS(mapping.spoken)) return std::string(mapping.symbol);
    }
    for (const UnitMapping& mapping : fallbackUnits) {
        if (unit == mapping.spoken) return std::string(mapping.symbol);
    }
    return std::nullopt;
}

bool isUnitEnding(std::string_view word) {
    // Every reading ends in a unit that getUnitSymbol knows, so in one of
    // the spoken forms it compares with.
    static const std::unordered_set<std::string_view> endings = [] {
        std::unordered_set<std::string_view> built;
        // For a one-word unit rfind gives npos, and npos + 1 wraps to 0, so the whole word is
        // kept.
        const auto addLastWord = [&](std::string_view spoken) { built.insert(spoken.substr(spoken.rfind(' ') + 1)); };
        for (const UnitMapping& mapping : unitMappings) {
            addLastWord(mapping.spoken);
            addLastWord(strippingTrailingS(mapping.spoken));
        }
        for (const UnitMapping& mapping : fallbackUnits) addLastWord(mapping.spoken);
        return built;
    }();
    return endings.contains(word);
}

std::optional<std::pair<std::string, std::string>> parseNumberAndUnit(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    // The sign is taken off before the number is read and put back on the written digits at the
    // end: "minus five meters" is "-5 m".
    if (rest.size() > 5 && rest.starts_with("minus ")) {
        rest.remove_prefix(6);
        negative = true;
    }
    std::optional<std::pair<std::string, std::string>> result;
    constexpr std::string_view milesPerHour = " miles per hour";
    if (rest.size() >= milesPerHour.size() && rest.ends_with(milesPerHour)) {
        if (auto number = readNumber(rest.substr(0, rest.size() - milesPerHour.size()))) {
            result = std::pair{std::move(*number), std::string("mph")};
        }
    } else if (rest.find(" square ") != std::string_view::npos) {
        result = numberAndPoweredUnit(rest, " square ", "²");
    } else if (rest.find(" cubic ") != std::string_view::npos) {
        result = numberAndPoweredUnit(rest, " cubic ", "³");
    } else {
        // Goes through unitMappings alone, so "five minutes" gives nothing here although
        // getUnitSymbol knows "minutes".
        for (const UnitMapping& mapping : unitMappings) {
            // The space belongs to the pattern: "five meters" is no
            // "kilometers".
            if (rest.size() <= mapping.spoken.size() || !rest.ends_with(mapping.spoken) ||
                rest[rest.size() - mapping.spoken.size() - 1] != ' ') {
                continue;
            }
            if (auto number = readNumber(rest.substr(0, rest.size() - mapping.spoken.size() - 1))) {
                result = std::pair{std::move(*number), std::string(mapping.symbol)};
            }
            // The first fitting row settles it, even when its number words can't be read: going on
            // would try shorter units against leftover unit words, such as "five kilo" before
            // "watt hours".
            break;
        }
    }
    if (result && negative) result->first.insert(0, "-");
    return result;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercased(text);
    const std::string_view spoken = trimmed(lower);
    if (auto written = byRatioOrPower(spoken)) return written;
    // Also reached when a "per" rule has failed: there is no row for "gigabits" alone, but
    // "gigabits per second" is one, so "five gigabits per second" still gives "5 gbps".
    const auto numberAndUnit = parseNumberAndUnit(spoken);
    if (!numberAndUnit) return std::nullopt;
    return numberAndUnit->first + " " + numberAndUnit->second;
}

} // namespace textnorm::itn::en::measure
