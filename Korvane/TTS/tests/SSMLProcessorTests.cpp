// SSML reduced to plain text: sub, say-as and phoneme elements, word
// indices of the overrides, and markup that passes through untouched.

#include "Korvane/TTS/SSML/SSMLProcessor.h"
#include "Korvane/TTS/SSML/SSMLTagParser.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Each input runs through process() and must come back as exactly the expected text with no
// overrides. An element is replaced only when it carries the attribute its meaning rests on: a sub
// without alias, a say-as without interpret-as and a phoneme without ph keep their markup.
TEST(SSMLProcessorTest, ElementsAreReplacedAndOtherTextStaysAsWritten) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Element and attribute names match in either case, and a value opened with one kind of quote
    // may close with the other. Entities are not decoded. An unknown interpret-as value loses its
    // markup but keeps its content, so x1 stays x1.
    const std::vector<Case> cases = {
        {"Fish &amp; chips", "Fish &amp; chips"},
        {"Visit <sub alias='World Wide Web'>WWW</sub> now", "Visit World Wide Web now"},
        {"<SUB ALIAS='x'>y</SUB>", "x"},
        {"<sub alias=\"mixed'>y</sub>", "mixed"},
        {"<speak>Hello <sub alias='x'>y</sub></speak>", "<speak>Hello x</speak>"},
        {"<say-as interpret-as='date' format='dmy'>25/12/2023</say-as>", "twenty-fifth December twenty twenty-three"},
        {"<say-as interpret-as='cardinal'>42</say-as> <say-as interpret-as='nonsense'>x1</say-as>", "forty-two x1"},
        {"<say-as format='dmy'>25/12/2023</say-as>", "<say-as format='dmy'>25/12/2023</say-as>"},
        {"<sub>y</sub> <sub alias='x'></sub>", "<sub>y</sub> x"},
        {"<phoneme alphabet='ipa'>word</phoneme>", "<phoneme alphabet='ipa'>word</phoneme>"},
        // Nested markup: only the inner element is recognised.
        {"<say-as interpret-as='cardinal'><sub alias='7'>seven</sub></say-as>",
         "<say-as interpret-as='cardinal'>7</say-as>"},
        {"a < b </sub> <!-- note --> <break time='1s'/>", "a < b </sub> <!-- note --> <break time='1s'/>"},
    };
    for (const Case& c : cases) {
        const SSMLProcessingResult result = SSMLProcessor::process(c.input);
        EXPECT_EQ(result.text, c.expected) << c.input;
        EXPECT_TRUE(result.phoneticOverrides.empty()) << c.input;
    }
}

TEST(SSMLProcessorTest, PhonemeElementsGiveOverridesAtTheirWordIndex) {
    const auto tomato = SSMLProcessor::process("Say <phoneme alphabet='ipa' ph='t ə m eɪ t oʊ'>tomato</phoneme>.");
    EXPECT_EQ(tomato.text, "Say tomato.");
    ASSERT_EQ(tomato.phoneticOverrides.size(), 1u);
    const TtsPhoneticOverride& override = tomato.phoneticOverrides[0];
    // Indices count from 0 in the output text: Say is word 0, tomato is word 1.
    EXPECT_EQ(override.wordIndex, 1);
    EXPECT_EQ(override.tokens, (std::vector<std::string>{"t", "ə", "m", "eɪ", "t", "oʊ"}));
    // One entry per Unicode scalar of ph, blanks included, so eɪ is split here: 13 entries against
    // 6 in tokens.
    EXPECT_EQ(override.scalarTokens,
              (std::vector<std::string>{"t", " ", "ə", " ", "m", " ", "e", "ɪ", " ", "t", " ", "o", "ʊ"}));
    EXPECT_EQ(override.raw, "t ə m eɪ t oʊ");
    EXPECT_EQ(override.word, "tomato");

    // Words inside the sub's markup do not count, its alias does.
    const auto great =
        SSMLProcessor::process("<sub alias='World Wide Web'>WWW</sub> is <PHONEME PH='ɡreɪt'>great</PHONEME>");
    EXPECT_EQ(great.text, "World Wide Web is great");
    ASSERT_EQ(great.phoneticOverrides.size(), 1u);
    // World, Wide, Web and is take 0 to 3; counting the written WWW as one word would give 2.
    EXPECT_EQ(great.phoneticOverrides[0].wordIndex, 4);
    EXPECT_EQ(great.phoneticOverrides[0].tokens, (std::vector<std::string>{"ɡreɪt"}));

    // Overrides in word order; apostrophes and emoji are word characters, a
    // word written against the element is not yet counted.
    const auto several =
        SSMLProcessor::process("<phoneme ph=' a  b '> x </phoneme> l'eau 😀 <say-as interpret-as='cardinal'>12</say-as> "
                               "un<phoneme ph=''>y</phoneme> <phoneme ph='   '>z</phoneme>");
    EXPECT_EQ(several.text, " x  l'eau 😀 twelve uny z");
    ASSERT_EQ(several.phoneticOverrides.size(), 3u);
    EXPECT_EQ(several.phoneticOverrides[0].wordIndex, 0);
    EXPECT_EQ(several.phoneticOverrides[0].tokens, (std::vector<std::string>{"a", "b"}));
    // The word is trimmed, while the output text keeps the blanks around x.
    EXPECT_EQ(several.phoneticOverrides[0].word, "x");
    // x, l'eau, the emoji and twelve take 0 to 3. The un before the element is still an open word,
    // so y gets 4, the index of the joined word uny, and z then gets 5.
    EXPECT_EQ(several.phoneticOverrides[1].wordIndex, 4);
    // An empty or blank ph still yields an override, with one empty token rather than an empty
    // list.
    EXPECT_EQ(several.phoneticOverrides[1].tokens, (std::vector<std::string>{""}));
    EXPECT_EQ(several.phoneticOverrides[2].wordIndex, 5);
    EXPECT_EQ(several.phoneticOverrides[2].tokens, (std::vector<std::string>{""}));
}

// With the last element first, a caller can replace ranges in list order: a change of length near
// the end of the text leaves the offsets of the remaining tags valid.
TEST(SSMLTagParserTest, ListsElementsLastFirstWithTheirAttributes) {
    const std::string text = "<say-as interpret-as='date'>1/2</say-as> <sub alias='b'>B</sub> "
                             "<phoneme ph='p'>P</phoneme>";
    const auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 3u);
    // The element names no alphabet, so the parser fills in ipa.
    EXPECT_EQ(tags[0].type, (SSMLParsedTag::TagType{SSMLParsedTag::Phoneme{"ipa", "p", "P"}}));
    // begin and end form a half-open range over the whole element, markup included.
    EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin), "<phoneme ph='p'>P</phoneme>");
    EXPECT_EQ(tags[1].type, (SSMLParsedTag::TagType{SSMLParsedTag::Sub{"b", "B"}}));
    EXPECT_EQ(tags[2].type, (SSMLParsedTag::TagType{SSMLParsedTag::SayAs{"date", std::nullopt, "1/2"}}));
    EXPECT_EQ(tags[2].begin, 0u);
}

} // namespace
} // namespace korvane
