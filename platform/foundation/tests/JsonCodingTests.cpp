/*
 * Takes values through the whole JSON path and back: encodeJson turns a C++ value into a
 * JsonValue, writeJson turns that into text, and parseJson and decodeJson reverse the two steps.
 * The record, enum and variant types declared first describe their own keys and names, and the
 * later tests reuse them. A value JSON can't express ends in JsonEncodingError, while malformed
 * text and well-formed text of the wrong shape both end in JsonDecodingError.
 */
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace platform::foundation {
namespace {

enum class Fruit { apple, pearTree };
// These strings are what the JSON holds, so "pear-tree" decodes while the enumerator's own
// spelling, "pearTree", is refused.
constexpr auto jsonNames(Fruit) {
    return std::array{std::pair{Fruit::apple, std::string_view("apple")},
                      std::pair{Fruit::pearTree, std::string_view("pear-tree")}};
}

// The fields are listed with zeta before alpha on purpose for the tests below: output with alpha
// first shows that keys are sorted and don't follow declaration order.
struct Inner {
    std::string zeta;
    std::int64_t alpha = 0;
    bool operator==(const Inner&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{jsonField("zeta", &Inner::zeta), jsonField("alpha", &Inner::alpha)};
    }
};

// Only note is optional, so it is the only key that may be absent. A new member must also go into
// jsonFields, because the defaulted comparison covers every member and a round trip would lose an
// unlisted one. A required member also needs a place in the strict decoding test's valid document
// and key list.
struct Sample {
    std::string text;
    std::optional<std::string> note;
    std::uint64_t big = 0;
    std::int32_t small = 0;
    double ratio = 0;
    bool flag = false;
    Uuid id;
    Date when;
    Fruit fruit = Fruit::apple;
    Inner inner;
    std::vector<Inner> list;
    bool operator==(const Sample&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{
            jsonField("text", &Sample::text),   jsonField("note", &Sample::note),   jsonField("big", &Sample::big),
            jsonField("small", &Sample::small), jsonField("ratio", &Sample::ratio), jsonField("flag", &Sample::flag),
            jsonField("id", &Sample::id),       jsonField("when", &Sample::when),   jsonField("fruit", &Sample::fruit),
            jsonField("inner", &Sample::inner), jsonField("list", &Sample::list)};
    }
};

// As a variant alternative this is written as an object with one key, jsonCase, whose value is the
// object made from jsonFields.
struct Success {
    static constexpr std::string_view jsonCase = "success";
    std::string rawTranscript;
    bool operator==(const Success&) const = default;
    static constexpr auto jsonFields() { return std::tuple{jsonField("rawTranscript", &Success::rawTranscript)}; }
};
struct Failure {
    static constexpr std::string_view jsonCase = "failure";
    std::string _0;
    bool operator==(const Failure&) const = default;
    static constexpr auto jsonFields() { return std::tuple{jsonField("_0", &Failure::_0)}; }
};
using Outcome = std::variant<Success, Failure>;

std::string encoded(const JsonValue& value) {
    return writeJson(value);
}

// Parsing and decoding can both throw JsonDecodingError, so a test expecting that error through
// this helper doesn't tell which step refused the text.
template <class T>
T decodedFrom(std::string_view text) {
    return decodeJson<T>(parseJson(text));
}

TEST(JsonWriter, WritesTheExactCompactForm) {
    struct Case {
        JsonValue value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {JsonValue("a/b"), R"("a\/b")"},
        {JsonValue("ü€𝄞"), "\"ü€𝄞\""},
        {JsonValue("q\"b\\n\n\t\x01"), R"("q\"b\\n\n\t\u0001")"},
        {JsonValue(std::int64_t{-5}), "-5"},
        {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {JsonValue(1.5), "1.5"},
        {JsonValue(0.1), "0.1"},
        {JsonValue(100000.0), "100000"},
        {JsonValue(1700000000.25), "1700000000.25"},
        {JsonValue(1e21), "1e+21"},
        {JsonValue(1e-9), "1e-09"},
        {JsonValue(JsonValue::Object{{"b", JsonValue(JsonValue::Object{{"y", 1}, {"x", 2}})}, {"a", JsonValue(true)}}),
         R"({"a":true,"b":{"x":2,"y":1}})"},
        {JsonValue(JsonValue::Array{JsonValue(nullptr), JsonValue(false), JsonValue("")}), R"([null,false,""])"},
    };
    for (const auto& c : cases) EXPECT_EQ(encoded(c.value), c.expected);
}

// The values include the smallest subnormal, 5e-324, and the largest finite double, where a writer
// with too few digits would lose the exact value.
TEST(JsonWriter, DoublesReadBackExactly) {
    for (double value : {0.1, 1.0 / 3.0, 123456.789e200, 5e-324, std::numeric_limits<double>::max(), -2.5e-7}) {
        JsonValue back = parseJson(writeJson(JsonValue(value)));
        ASSERT_NE(back.asDouble(), nullptr) << value;
        EXPECT_EQ(*back.asDouble(), value);
    }
}

TEST(JsonWriter, RefusesWhatJsonCannotHold) {
    for (double value :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(writeJson(JsonValue(value)), JsonEncodingError);
        // The codec refuses these by itself, before any text is written.
        EXPECT_THROW(JsonCodec<double>::encode(value), JsonEncodingError);
    }
    // A lead byte with no continuation byte is not valid UTF-8.
    EXPECT_THROW(writeJson(JsonValue("\xC3")), JsonEncodingError);
    EXPECT_THROW(writeJson(JsonValue("\xED\xA0\x80")), JsonEncodingError); // a UTF-16 surrogate
    // Keys are held to the same UTF-8 rule as string values.
    EXPECT_THROW(writeJson(JsonValue(JsonValue::Object{{"\xFF", 1}})), JsonEncodingError);
}

TEST(JsonWriter, PrettyPrintsOneMemberPerLineWithSortedKeys) {
    const JsonValue value(JsonValue::Object{
        {"zeta", JsonValue(JsonValue::Array{JsonValue(1), JsonValue("a/b")})},
        {"alpha", JsonValue(JsonValue::Object{})},
        {"mid", JsonValue(JsonValue::Array{})},
        {"beta", JsonValue(JsonValue::Object{{"x", JsonValue(true)}})},
    });
    // Empty objects and arrays stay on one line, and a space stands on both sides of the colon.
    EXPECT_EQ(writePrettyPrintedJson(value), "{\n"
                                             "  \"alpha\" : {},\n"
                                             "  \"beta\" : {\n"
                                             "    \"x\" : true\n"
                                             "  },\n"
                                             "  \"mid\" : [],\n"
                                             "  \"zeta\" : [\n"
                                             "    1,\n"
                                             "    \"a\\/b\"\n"
                                             "  ]\n"
                                             "}");
    // Reading the pretty form back and writing it compactly must give the same text, so the layout
    // changes nothing in the value.
    EXPECT_EQ(writeJson(parseJson(writePrettyPrintedJson(value))), writeJson(value));
}

TEST(JsonCoding, RecordsRoundTripWithSortedKeysAndAbsentOptionalsLeftOut) {
    Sample sample;
    sample.text = "x/y";
    sample.big = std::numeric_limits<std::uint64_t>::max();
    sample.small = -7;
    sample.ratio = 0.25;
    sample.flag = true;
    // Parsed from lower case but written in upper case, as the expected text below shows.
    sample.id = *Uuid::parse("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    sample.when = Date{0};
    sample.fruit = Fruit::pearTree;
    sample.inner = {"z", 3};
    sample.list = {{"q", 1}};
    const std::string text = writeJson(encodeJson(sample));
    // The unset note leaves no key at all, not a null.
    EXPECT_EQ(text, R"({"big":18446744073709551615,"flag":true,"fruit":"pear-tree",)"
                    R"("id":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D","inner":{"alpha":3,"zeta":"z"},)"
                    R"("list":[{"alpha":1,"zeta":"q"}],"ratio":0.25,"small":-7,"text":"x\/y","when":0})");
    EXPECT_EQ(decodedFrom<Sample>(text), sample);

    // The second round trip covers the optional when it holds a value.
    sample.note = "n";
    EXPECT_EQ(decodedFrom<Sample>(writeJson(encodeJson(sample))), sample);
}

TEST(JsonCoding, FloatsWriteTheirShortestFormAndReadBackExactly) {
    struct Case {
        float value;
        const char* text;
    };
    // Widened to double, 0.9f is about 0.89999997615814209, so writing it as a double would show
    // those digits. The shortest text that still reads back as the same float is "0.9".
    for (const Case& c :
         {Case{0.9f, "0.9"}, Case{0.6f, "0.6"}, Case{3.0f, "3"}, Case{-0.1f, "-0.1"}, Case{1.0f / 3.0f, "0.33333334"},
          Case{16777216.0f, "16777216"}, Case{std::numeric_limits<float>::max(), "3.4028235e+38"},
          Case{std::numeric_limits<float>::denorm_min(), "1e-45"}}) {
        const std::string text = writeJson(encodeJson(c.value));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(decodedFrom<float>(text), c.value) << text;
    }
    EXPECT_EQ(decodedFrom<float>("7"), 7.0f);
    EXPECT_EQ(decodedFrom<float>("0.89999997615814209"), 0.9f);
    // 1e39 fits a double but lies above the largest float, about 3.4e38, and is refused instead of
    // becoming infinity.
    EXPECT_THROW(decodedFrom<float>("1e39"), JsonDecodingError);
    EXPECT_THROW(decodedFrom<float>(R"("0.5")"), JsonDecodingError);
    for (float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_THROW(encodeJson(value), JsonEncodingError);
}

TEST(JsonCoding, DatesCountFromTheStartOf2001) {
    // From 1970 to 2001 there are 11323 days, and 11323 * 86400 = 978307200 seconds.
    EXPECT_EQ(Date{0}.timeIntervalSince1970(), 978307200.0); // 2001-01-01T00:00:00Z
    EXPECT_EQ(Date::fromTimeIntervalSince1970(978307200.0).timeIntervalSinceReferenceDate, 0.0);
    EXPECT_EQ(writeJson(encodeJson(Date{0})), "0");
    EXPECT_EQ(decodedFrom<Date>("-1.5").timeIntervalSinceReferenceDate, -1.5);
}

TEST(JsonCoding, DecodingIsStrictAboutShapeAndTypes) {
    const std::string valid = R"({"big":1,"flag":false,"fruit":"apple","id":"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d",)"
                              R"("inner":{"alpha":1,"zeta":""},"list":[],"ratio":1,"small":2,"text":"t","when":0.5)";
    // Most tails repeat a key that the valid document already holds, so these cases rely on the
    // last duplicate winning. With "big":1 followed by "big":-1, the -1 is what gets decoded and
    // refused.
    struct Case {
        std::string tail; // appended to `valid` before the closing brace
        bool accepted;
    };
    // An integer field takes 1.0 but not 1.5, and the range cases sit one past the limit, such as
    // 18446744073709551616 for 64 unsigned bits and 2147483648 for 32 signed ones. Null is
    // accepted for the optional note but not for flag, and unknown keys are ignored.
    const std::vector<Case> cases = {
        {"", true},
        {R"(,"note":null)", true},
        {R"(,"unknown":[1,{"deep":null}])", true},
        {R"(,"big":18446744073709551615)", true},
        {R"(,"big":1.0)", true},
        {R"(,"big":18446744073709551616)", false},
        {R"(,"big":-1)", false},
        {R"(,"big":1.5)", false},
        {R"(,"small":2147483648)", false},
        {R"(,"small":-2147483649)", false},
        {R"(,"small":"2")", false},
        {R"(,"flag":0)", false},
        {R"(,"flag":null)", false},
        {R"(,"text":5)", false},
        {R"(,"note":5)", false},
        {R"(,"fruit":"Apple")", false},
        {R"(,"fruit":"pearTree")", false},
        {R"(,"id":"0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d")", false},
        {R"(,"inner":{"alpha":1})", false},
        {R"(,"list":{})", false},
        {R"(,"list":[{"alpha":"1","zeta":""}])", false},
        {R"(,"ratio":"1")", false},
        {R"(,"when":"2001-01-01T00:00:00Z")", false},
    };
    for (const auto& c : cases) {
        std::string text = valid + c.tail + "}";
        if (c.accepted) {
            EXPECT_NO_THROW(decodedFrom<Sample>(text)) << c.tail;
        } else {
            EXPECT_THROW(decodedFrom<Sample>(text), JsonDecodingError) << c.tail;
        }
    }
    // Each required key is required.
    for (const char* key : {"big", "flag", "fruit", "id", "inner", "list", "ratio", "small", "text", "when"}) {
        // Parsed afresh for each key, since the erase below changes the document in place and
        // exactly one key must be missing.
        JsonValue document = parseJson(valid + "}");
        document.asObject()->erase(key);
        EXPECT_THROW(decodeJson<Sample>(document), JsonDecodingError) << key;
    }
    EXPECT_THROW(decodedFrom<Sample>("[]"), JsonDecodingError);
}

TEST(JsonCoding, TaggedVariantsHoldExactlyOneCaseKey) {
    EXPECT_EQ(writeJson(encodeJson(Outcome{Success{" hi "}})), R"({"success":{"rawTranscript":" hi "}})");
    EXPECT_EQ(writeJson(encodeJson(Outcome{Failure{"x"}})), R"({"failure":{"_0":"x"}})");
    // Only keys that name a case are counted, so an unknown key beside one is no error.
    EXPECT_EQ(decodedFrom<Outcome>(R"({"other":1,"failure":{"_0":"x"}})"), Outcome{Failure{"x"}});

    // Two known cases, an empty object and an object with only an unknown key all give the same
    // message, because the count of known keys is 2 or 0, not 1.
    for (const char* text : {R"({"success":{"rawTranscript":"a"},"failure":{"_0":"b"}})", R"({})", R"({"other":{}})"}) {
        try {
            decodedFrom<Outcome>(text);
            // Reached only when decoding threw nothing, which would otherwise pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.") << text;
        }
    }
    // The case key is right here, but the record inside it still lacks its required field.
    EXPECT_THROW(decodedFrom<Outcome>(R"({"success":{}})"), JsonDecodingError);
}

TEST(JsonReader, RefusesMalformedDocumentsWithoutCrashing) {
    // The last text opens 100000 arrays. Nesting that deep could exhaust the stack of a recursive
    // parser, so it has to end in an exception; 1e400 is refused for exceeding the range of a
    // double.
    for (std::string text : {std::string(), std::string("{"), std::string(R"({"a":1)"), std::string(R"({"a":1} x)"),
                             std::string("{\"a\":\"\xC3\"}"), std::string(R"({"a":1e400})"), std::string("{'a':1}"),
                             std::string(100000, '[')}) {
        EXPECT_THROW(parseJson(text), JsonDecodingError) << text.substr(0, 20);
    }
    // Nesting 500 deep must still be read, so any depth limit has to lie at or above that.
    std::string deep = std::string(500, '[') + std::string(500, ']');
    EXPECT_NO_THROW(parseJson(deep));
}

TEST(JsonReader, KeepsIntegerKindsAndFullUnsignedRange) {
    // A double has 53 bits of precision and would round this to 18446744073709551616, so integers
    // must not pass through one.
    EXPECT_EQ(*parseJson("18446744073709551615").asUnsignedInteger(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(*parseJson("-9223372036854775808").asSignedInteger(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(*parseJson("2.5").asDouble(), 2.5);
}

} // namespace
} // namespace platform::foundation
