/*
 * Checks how text becomes rows of ids and masks, from cleaning and tagging up to the errors for
 * bad input. The helpers build a processor over a made-up table in which scalar n has id n + 1000,
 * so an expected row can be worked out from the characters alone. preprocess and mask are tested
 * directly as static functions, and encode is tested as the whole path through them.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "Korvane/tests/FailureDescription.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Processor = Supertonic3UnicodeProcessor;
using Ids = std::vector<std::int64_t>;

// Id n + 1000 for every scalar n below `size`, with the few overrides.
Processor processorOfSize(std::size_t size, const std::map<char32_t, std::int64_t>& overrides = {}) {
    // An override must lie below `size`: at() throws for a scalar past the table, where plain
    // indexing would write out of bounds.
    std::vector<std::int64_t> table(size);
    for (std::size_t n = 0; n < size; ++n) table[n] = static_cast<std::int64_t>(n) + 1000;
    for (const auto& [scalar, id] : overrides) table.at(scalar) = id;
    return Processor(std::move(table));
}

// Mirrors the formula of processorOfSize but knows nothing of its overrides, so texts with an
// overridden scalar need their ids written out by hand.
Ids idsOf(std::u32string_view scalars) {
    Ids ids;
    for (char32_t scalar : scalars) ids.push_back(static_cast<std::int64_t>(scalar) + 1000);
    return ids;
}

// Wraps the one text and the one language in lists, as encode takes parallel lists of both.
std::string errorOf(const Processor& processor, const std::string& text, const std::string& language) {
    return testing::failureAs<Supertonic3Error>([&] { processor.encode({text}, {language}); });
}

TEST(Supertonic3UnicodeProcessorTest, CleansAndTags) {
    struct Case {
        std::string text;
        std::string tagged;
    };
    const Case cases[] = {
        {"Hello world", "<en>Hello world.</en>"},
        // Form KD spells the ellipsis as three full stops, which end the text.
        {"Wait\u2026", "<en>Wait...</en>"},
        {"A \u2013 B", "<en>A - B.</en>"},
        {"see e.g., this", "<en>see for example, this.</en>"},
        {"E.g.,", "<en>E.g.,</en>"},
        {"write i.e., less", "<en>write that is, less.</en>"},
        {"Hi , there !", "<en>Hi, there!</en>"},
        {"x \U0001F600 y", "<en>x y.</en>"},
        {"\U0001F1E9\U0001F1EA flag \u2600\u2714", "<en>flag.</en>"},
        {"Wow!!", "<en>Wow!!</en>"},
        {"He said ''yes''", "<en>He said'yes'</en>"},
        {"rock 'n' roll", "<en>rock'n' roll.</en>"},
        {"a  , b", "<en>a , b.</en>"},
        // No-break space and the full-width comma become plain ones first,
        // so the space before the comma goes.
        {"Hi\u00A0\uFF0C there", "<en>Hi, there.</en>"},
        {"a/b#c", "<en>a b c.</en>"},
        {"x_y [z] | \u2192 w\u2190", "<en>x y z w.</en>"},
        // Curly quotes become plain ones before the space before an apostrophe goes.
        {"\u201CQuote\u201D and \u2018this\u2019", "<en>\"Quote\" and'this'</en>"},
        {"I \u2665 \u00A9 C\\D", "<en>I CD.</en>"},
        {"mail me @ home", "<en>mail me at home.</en>"},
        {"  line one\n\n\tline\u0085two  ", "<en>line one line two.</en>"},
        {"\"\"\"quoted\"\"\" ``x``", "<en>\"quoted\"'x'</en>"},
        {"(done)", "<en>(done)</en>"},
        {"\u3053\u3093\u306B\u3061\u306F\u3002", "<en>\u3053\u3093\u306B\u3061\u306F\u3002</en>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Processor::preprocess(c.text, "en"), c.tagged) << c.text;
    // preprocess tags with whatever code it is given; the refusal of unknown codes is expected
    // from encode, tested further down.
    EXPECT_EQ(Processor::preprocess("hallo", "xx"), "<xx>hallo.</xx>");
    // When cleaning leaves nothing, no full stop is added between the tags. encode has to report
    // such a text as empty although the tagged string is not.
    EXPECT_EQ(Processor::preprocess(" \U0001F600 ", "en"), "<en></en>");
}

TEST(Supertonic3UnicodeProcessorTest, EncodesScalarsThroughTheIndexer) {
    // The override for 'b' plays no part in "Hello world"; it serves the accented text below.
    const auto processor = processorOfSize(128, {{U'b', -5}});
    const auto encoded = processor.encode({"Hello world"}, {"en"});
    ASSERT_EQ(encoded.ids.size(), 1u);
    ASSERT_EQ(encoded.ids[0].size(), 128u);
    Ids expected = idsOf(U"<en>Hello world.</en>");
    // 4 scalars of opening tag, 12 of "Hello world." with the added stop, and 5 of closing tag
    // make 21.
    ASSERT_EQ(expected.size(), 21u);
    // The rest of the row is padded with 0, an id this table never gives because its ids start at
    // 1000.
    expected.resize(128, 0);
    EXPECT_EQ(encoded.ids[0], expected);
    ASSERT_EQ(encoded.mask.size(), 1u);
    // Each text's mask has an extra dimension of size one around its row of 128 floats.
    ASSERT_EQ(encoded.mask[0].size(), 1u);
    std::vector<float> ones(128, 0.0f);
    std::fill_n(ones.begin(), 21, 1.0f);
    EXPECT_EQ(encoded.mask[0][0], ones);

    // "café" arrives as five scalars (the accent is U+0301, past this
    // table); a negative table value goes through unchanged.
    const auto accented = processor.encode({"caf\u00E9 b"}, {"fr"});
    // "<fr>" fills 0 to 3, "cafe" 4 to 7, the accent 8, the space 9, 'b' 10, the full stop 11, and
    // the closing tag starts at 12.
    const Ids start(accented.ids[0].begin(), accented.ids[0].begin() + 13);
    // The -1 marks a scalar past the table, while -5 is the overridden entry of 'b'; two different
    // values keep the cases apart.
    EXPECT_EQ(start, (Ids{1060, 1102, 1114, 1062, 1099, 1097, 1102, 1101, -1, 1032, -5, 1046, 1060}));
    EXPECT_EQ(accented.ids[0][16], 1062) << "the closing tag ends the text";
    EXPECT_EQ(accented.ids[0][17], 0);
    EXPECT_EQ(accented.mask[0][0][16], 1.0f);
    EXPECT_EQ(accented.mask[0][0][17], 0.0f);
}

TEST(Supertonic3UnicodeProcessorTest, KoreanSyllablesPastTheRowKeepTheFirst128Scalars) {
    // Each syllable decomposes into three conjoining jamo under form KD.
    std::string text;
    for (int i = 0; i < 57; ++i) text += "\uD55C";
    // The table must reach past U+11AB, the highest jamo used here, or the ids would come out as
    // -1.
    const auto processor = processorOfSize(0x1200);
    const auto encoded = processor.encode({text}, {"ko"});
    const auto& row = encoded.ids[0];
    EXPECT_EQ(Ids(row.begin(), row.begin() + 4), idsOf(U"<ko>"));
    for (std::size_t i = 4; i < 128; ++i) {
        const char32_t jamo[] = {0x1112, 0x1161, 0x11AB};
        // With the tag in the first four places, (i - 4) % 3 walks through the jamo. The last
        // place, 127, gives 123 % 3 = 0, so the row ends on the first jamo of a syllable and the
        // closing tag is cut off.
        ASSERT_EQ(row[i], static_cast<std::int64_t>(jamo[(i - 4) % 3]) + 1000) << i;
    }
    EXPECT_EQ(encoded.mask[0][0], std::vector<float>(128, 1.0f));
}

TEST(Supertonic3UnicodeProcessorTest, RefusesUnknownLanguagesAndEmptyText) {
    const auto processor = processorOfSize(128);
    // The list of codes that follows is left open: rfind with position 0 returning 0 is a prefix
    // test.
    const std::string unsupported = "Supertonic3 unsupported language 'xx'. Available: en, ";
    // The empty texts show that the language is checked before the text: they too must give the
    // language error.
    for (const std::string text : {"Hello", "", "\U0001F600"})
        EXPECT_EQ(errorOf(processor, text, "xx").rfind(unsupported, 0), 0u) << text;
    // Codes are matched by case, so "EN" is refused although "en" is known.
    EXPECT_EQ(errorOf(processor, "Hello", "EN").rfind("Supertonic3 unsupported language 'EN'.", 0), 0u);
    for (const std::string text : {"\U0001F600\U0001F600", "   ", "", "\u2665 \\ \u00A9"})
        EXPECT_EQ(errorOf(processor, text, "en"), "Supertonic3 received empty text after normalization.") << text;
    // Several texts are encoded in order; one bad code fails the whole call.
    EXPECT_EQ(processor.encode({"a", "b"}, {"en", "de"}).ids.size(), 2u);
    // The first pair is valid, yet no partial result comes back.
    EXPECT_THROW(processor.encode({"a", "b"}, {"en", "zh"}), Supertonic3Error);
}

// A length of 200 is capped at 128 ones, a length of 0 gives a row of zeros rather than no row,
// and no lengths give no rows.
TEST(Supertonic3UnicodeProcessorTest, MaskRowsHoldMinOfLengthAndRowLength) {
    const auto rows = Processor::mask({3, 200, 0}, 128);
    ASSERT_EQ(rows.size(), 3u);
    std::vector<float> three(128, 0.0f);
    std::fill_n(three.begin(), 3, 1.0f);
    EXPECT_EQ(rows[0], std::vector<std::vector<float>>{three});
    EXPECT_EQ(rows[1], std::vector<std::vector<float>>{std::vector<float>(128, 1.0f)});
    EXPECT_EQ(rows[2], std::vector<std::vector<float>>{std::vector<float>(128, 0.0f)});
    EXPECT_TRUE(Processor::mask({}, 128).empty());
}

} // namespace
} // namespace korvane
