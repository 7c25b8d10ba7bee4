/*
 * Rewrites the numbers in a text as Han number words by running a fixed list of regular-expression
 * rules over it. Each rule's transform picks a reading for its captures: digit by digit for years,
 * by value for counts and clock times, or split at the point for decimals. Reading by value cuts a
 * number into groups of four digits and reads each group on its own. The only state shared between
 * calls is a set of constant tables and a cache of compiled expressions behind a mutex.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinNumberNormalizer.h"

#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace korvane {

namespace {

// The whole text must be one number within the 64-bit range; trailing characters or overflow give
// nothing. The plus sign is removed by hand because from_chars does not accept one.
std::optional<std::int64_t> parseInt64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The patterns are constants; each is compiled once and shared.
const platform::unicode::RegularExpression& compiled(const std::string& pattern) {
    static std::mutex mutex;
    static std::map<std::string, platform::unicode::RegularExpression> cache;
    // The lock covers only the lookup and the insertion. The returned reference is used after it
    // is released, which works because std::map never moves its elements and no entry is erased.
    std::lock_guard lock(mutex);
    auto found = cache.find(pattern);
    if (found != cache.end()) return found->second;
    auto expression = platform::unicode::RegularExpression::make(pattern);
    // A pattern that does not compile ends the process, so this function never returns without a
    // usable expression.
    if (!expression) {
        std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %s\n", pattern.c_str());
        std::abort();
    }
    return cache.emplace(pattern, std::move(*expression)).first->second;
}

} // namespace

const std::array<std::string, 10>& MandarinNumberNormalizer::digits() {
    static const std::array<std::string, 10> table = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    return table;
}

// The index is the power of 10000 that the unit stands for, so the table's length also sets how
// many groups cardinal can name.
const std::array<std::string, 4>& MandarinNumberNormalizer::groupUnits() {
    static const std::array<std::string, 4> table = {"", "万", "亿", "兆"};
    return table;
}

const std::vector<MandarinNumberNormalizer::Rule>& MandarinNumberNormalizer::pipeline() {
    using Groups = std::vector<std::string>;
    // Longer forms must precede the shorter ones they contain. If hours and minutes ran first,
    // 12:30:45 would lose its 12:30 and strand ":45"; if fractions ran before slashed dates,
    // 2024/3/5 would have 2024/3 read as a fraction; and if bare integers ran before decimals, 3.5
    // would fall apart into 三.五. Group 0 is the whole match and captures count from 1.
    static const std::vector<Rule> rules = {
        {R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])",
         [](const Groups& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日"; }},
        {R"((\d{4})年(\d{1,2})月)", [](const Groups& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; }},
        {R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)",
         [](const Groups& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日"; }},
        {R"((\d{4})年)", [](const Groups& g) { return digitString(g[1]) + "年"; }},
        {R"((\d{1,2}):(\d{2}):(\d{2}))",
         [](const Groups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒"; }},
        {R"((\d{1,2}):(\d{2}))", [](const Groups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; }},
        {R"([¥￥](\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "元"; }},
        {R"(\$(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "美元"; }},
        {R"(€(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "欧元"; }},
        {R"(£(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "英镑"; }},
        {R"((\d+(?:\.\d+)?)%)", [](const Groups& g) { return "百分之" + decimal(g[1]); }},
        {R"((\d+)/(\d+))", [](const Groups& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); }},
        {R"(\d+\.\d+)", [](const Groups& g) { return decimal(g[0]); }},
        {R"(\d+)", [](const Groups& g) { return intToHanzi(g[0]); }},
    };
    return rules;
}

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    std::string result(text);
    for (const Rule& rule : pipeline()) result = apply(rule.pattern, rule.transform, result);
    return result;
}

std::string MandarinNumberNormalizer::apply(const std::string& pattern, const Transform& transform,
                                            std::string_view text) {
    return compiled(pattern).replacingMatches(
        text, [&](const std::vector<std::string>& groups) -> std::optional<std::string> { return transform(groups); });
}

// Going through the value drops leading zeros: month 03 reads 三 and minute 00 reads 零. Text that
// does not fit 64 bits is returned as it came.
std::string MandarinNumberNormalizer::intToHanzi(std::string_view text) {
    auto value = parseInt64(text);
    return value ? cardinal(*value) : std::string(text);
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
    if (value == 0) return digits()[0];
    // The most negative value has no positive counterpart; being far past
    // four groups it reads digit by digit like any such number.
    if (value == std::numeric_limits<std::int64_t>::min()) return "负" + digitString("9223372036854775808");
    if (value < 0) return "负" + cardinal(-value);
    std::vector<int> groups;
    // Lowest group first: 12345678 becomes {5678, 1234}.
    for (std::int64_t rest = value; rest > 0; rest /= 10000) groups.push_back(static_cast<int>(rest % 10000));
    // Values from 10^16 up need a fifth group, for which there is no unit, and are read digit by
    // digit.
    if (groups.size() > groupUnits().size()) return digitString(std::to_string(value));
    std::string result;
    for (std::size_t index = groups.size(); index-- > 0;) {
        int group = groups[index];
        // An empty group contributes neither digits nor its unit: 100000005 splits into {5, 0, 1}
        // and reads 一亿零五.
        if (group == 0) continue;
        // A lower group without a thousands digit is joined with 零: 10500 splits into {500, 1} and
        // reads 一万零五百.
        if (!result.empty() && group < 1000) result += digits()[0];
        // The result is still empty only for the top group, and that is what selects the short 十.
        // So 100010, split into {10, 10}, reads 十万零一十.
        result += fourDigitChunk(group, result.empty());
        result += groupUnits()[index];
    }
    return result;
}

// Expects at most four digits, since the thousands digit indexes the digit table directly.
std::string MandarinNumberNormalizer::fourDigitChunk(int value, bool isHighest) {
    if (value == 0) return {};
    int thousands = value / 1000, hundreds = value / 100 % 10, tens = value / 10 % 10, ones = value % 10;
    std::string result;
    if (value >= 1000) result += digits()[thousands] + "千";
    if (hundreds > 0) result += digits()[hundreds] + "百";
    if (tens > 0) {
        // Marks a skipped hundreds place: 1050 reads 一千零五十.
        if (value >= 1000 && hundreds == 0) result += digits()[0];
        // A leading ten drops its 一, so 12 reads 十二, while 112 keeps it as 一百一十二.
        if (value < 100 && isHighest && tens == 1)
            result += "十";
        else
            result += digits()[tens] + "十";
    }
    if (ones > 0) {
        // One 零 covers the whole gap before the ones, however wide: 105 reads 一百零五 and 1005 reads
        // 一千零五.
        if (tens == 0 && value >= 100) result += digits()[0];
        result += digits()[ones];
    }
    return result;
}

std::string MandarinNumberNormalizer::decimal(std::string_view text) {
    std::size_t point = text.find('.');
    // Without a point the position is npos, and substr then yields the entire text.
    std::string_view integerPart = text.substr(0, point);
    auto value = parseInt64(integerPart);
    // An integer part too large for 64 bits is still read, digit by digit.
    std::string reading = value ? cardinal(*value) : digitString(integerPart);
    if (point == std::string_view::npos) return reading;
    std::string_view fraction = text.substr(point + 1);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
    // Trailing zeros are gone by now except for a lone one: 2.50 is left with "5" and reads 二点五,
    // while 2.00 is left with "0" and reads just 二.
    if (fraction.empty() || fraction == "0") return reading;
    return reading + "点" + digitString(fraction);
}

std::string MandarinNumberNormalizer::digitString(std::string_view text) {
    std::string result;
    for (const std::string& character : platform::unicode::graphemeClusters(text)) {
        if (character == "-") {
            result += "负";
            continue;
        }
        if (character == ".") {
            result += "点";
            continue;
        }
        std::u32string scalars = platform::unicode::unicodeScalars(character);
        if (scalars.size() != 1) continue;
        auto value = platform::unicode::wholeNumberValue(scalars.front());
        // The range check keeps the index inside the ten-entry table.
        if (value && *value >= 0 && *value <= 9) result += digits()[static_cast<std::size_t>(*value)];
    }
    return result;
}

} // namespace korvane
