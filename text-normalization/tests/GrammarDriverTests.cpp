/*
 * Runs normalization end to end on small grammars built in place, so that the steps around the
 * grammars are tested apart from any real language. Text is first classified into tagged tokens,
 * each token is then verbalized, the spoken pieces are joined with a separator, and the spacing
 * around punctuation is aligned with the input. A post-processing grammar may rewrite the result.
 * The fixture tests share one pair of grammars, the field order test builds its own, and the last
 * test calls the punctuation step alone.
 */
#include "builder/TagFormat.h"
#include "builder/Transducer.h"
#include "builder/testing/LoadedGrammar.h"
#include "fst/Driver.h"
#include "fst/Grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace textnorm::driver {
namespace {

using namespace textnorm::builder;
using textnorm::builder::testing::loadedGrammar;

// Used twice below: words exclude these characters and the mark token accepts them. Both uses must
// stay in step, or a mark could also be read as part of a word.
const std::string marks = "()-,.!?";

// A small classify grammar: words, single punctuation marks and the digits
// 5 and 7 become tokens; spaces between tokens are dropped. Fewer tokens
// weigh less, so a word is never cut in pieces.
Transducer classifyTokens() {
    // The digits are left out so that "5" has no second reading as a name, which would weigh the
    // same as the cardinal.
    const Transducer word = plus(anyCharacterExcept(" \t" + marks + "57"));
    const Transducer name = tokensField(stringField("name", word, TagSide::write), TagSide::write);
    const Transducer mark = tokensField(stringField("name", characterIn(marks), TagSide::write), TagSide::write);
    const Transducer number = tokensField(
        nestedField("cardinal", stringField("integer", stringMap({{"5", "five"}, {"7", "seven"}}), TagSide::write),
                    TagSide::write),
        TagSide::write);
    // The cost is per token: "apples" as one word costs 1, while cutting it into two words would
    // cost 2.
    const Transducer token = weighted(unionOf({name, mark, number}), 1.0f);
    // A text has to begin and end with a token. Spaces are accepted only between tokens and may be
    // absent there, so "(5)" still splits into three tokens, while an empty text or one with a
    // leading space is rejected.
    return optimize(concat({token, closure(concat({optional(remove(plus(accept(" ")))), token}))}));
}

// Speaks names as they are, except "comma", which becomes a mark, and
// "X", which it does not accept; cardinals by their integer.
Transducer verbalizeTokens() {
    // The quote is excluded because it closes the field's value in the tagged text.
    const Transducer value = plus(anyCharacterExcept("\"X"));
    // Both branches accept "comma". The extra weight on the general one makes the branch that
    // writes "," win.
    const Transducer name = unionOf({weighted(stringField("name", value, TagSide::read), 1.0f),
                                     stringField("name", cross("comma", ","), TagSide::read)});
    const Transducer cardinal = nestedField("cardinal", stringField("integer", value, TagSide::read), TagSide::read);
    return optimize(tokensField(unionOf({name, cardinal}), TagSide::read));
}

class GrammarDriver : public ::testing::Test {
protected:
    // A null post leaves out the post-processing step.
    std::string normalized(std::string_view text, const Grammar* post = nullptr, std::string_view separator = " ") {
        return normalize(classify_, verbalize_, post, text, separator);
    }

    Grammar classify_ = loadedGrammar(classifyTokens());
    Grammar verbalize_ = loadedGrammar(verbalizeTokens());
};

// Joining alone would give "x - ray five" for "x-ray 5"; the input's spacing then closes the gaps
// around the hyphen. A token the verbalizer refuses is dropped with its separator, so "an X here"
// becomes "an here" and a lone "X" becomes empty.
TEST_F(GrammarDriver, SpeaksTokensAndPutsTheInputsSpacingBackAroundMarks) {
    const struct {
        const char* text;
        const char* spoken;
    } cases[] = {
        {"I have 5 apples", "I have five apples"},
        {"(5) apples", "(five) apples"},
        {"x-ray 5", "x-ray five"},
        {"wait ( 7 ) , go", "wait ( seven ) , go"},
        {"hello comma world", "hello, world"},
        {"an X here", "an here"},
        {"X", ""},
        {"5!", "five!"},
    };
    for (const auto& example : cases) EXPECT_EQ(normalized(example.text), example.spoken) << example.text;
}

// The rejected texts here include outer spaces, a tab, the empty text and a broken UTF-8 sequence.
// None of them is trimmed or repaired on the way back.
TEST_F(GrammarDriver, ATextTheClassifyGrammarRejectsComesBackByteForByte) {
    for (const char* text : {"  two\tspaces  ", " 5 , 7 ", "", "\xC3(broken"}) {
        EXPECT_EQ(normalized(text), text);
    }
}

// The post grammar has to accept the whole spoken text. "you have five apples" does not match it,
// so the text from the step before is returned.
TEST_F(GrammarDriver, PostProcessingRewritesWhatItAcceptsAndLeavesTheRest) {
    const Grammar shout = loadedGrammar(cross("I have five apples", "I HAVE FIVE APPLES"));
    EXPECT_EQ(normalized("I have 5 apples", &shout), "I HAVE FIVE APPLES");
    EXPECT_EQ(normalized("you have 5 apples", &shout), "you have five apples");
}

// The classify grammar drops the spaces between tokens, so with an empty separator the typed ones
// do not return either.
TEST_F(GrammarDriver, AnEmptySeparatorJoinsTokensWithoutSpaces) {
    EXPECT_EQ(normalized("我有 5 个", nullptr, ""), "我有five个");
    EXPECT_EQ(normalized("a X b", nullptr, ""), "ab");
}

TEST(GrammarDriverOrders, TheFirstFieldOrderTheVerbalizerAcceptsWins) {
    // The tagged text is written out by hand to control the order of the fields and the presence
    // of the flag.
    const Grammar classify =
        loadedGrammar(unionOf({cross("ab", "tokens { pair { a: \"1\" b: \"2\" } }"),
                               cross("kept", "tokens { pair { a: \"1\" b: \"2\" preserve_order: true } }"),
                               cross("three", "tokens { trio { a: \"1\" b: \"2\" c: \"3\" } }")}));
    // Fields of one token are joined without a separator, so the spoken values carry their own
    // trailing space, as in "one ".
    auto field = [](const char* name, const char* value, const char* spoken) {
        return stringField(name, cross(value, spoken), TagSide::read);
    };
    auto token = [](const char* name, const Transducer& fields) {
        return tokensField(nestedField(name, fields, TagSide::read), TagSide::read);
    };
    const Transducer aThenB = token("pair", concat({field("a", "1", "one "), field("b", "2", "two")}));
    const Transducer bThenA = token("pair", concat({field("b", "2", "two "), field("a", "1", "one")}));
    // Accepts the flagged pair with its fields swapped. The empty result for "kept" therefore
    // comes from the flag holding back the swapped order, not from the verbalizer having no
    // reading for it.
    const Transducer bThenAKept =
        token("pair", concat({field("b", "2", "two "), field("a", "1", "one"), orderFlag(TagSide::read)}));
    // Only the last of the six orders of the trio.
    const Transducer cba =
        token("trio", concat({field("c", "3", "three "), field("b", "2", "two "), field("a", "1", "one")}));

    const Grammar both = loadedGrammar(unionOf({aThenB, bThenA}));
    // Holds no reading for a before b, so "ab" succeeds only after the first order has failed and
    // the swapped one is tried.
    const Grammar secondOnly = loadedGrammar(unionOf({bThenA, bThenAKept, cba}));
    EXPECT_EQ(normalize(classify, both, nullptr, "ab", " "), "one two");
    EXPECT_EQ(normalize(classify, secondOnly, nullptr, "ab", " "), "two one");
    EXPECT_EQ(normalize(classify, secondOnly, nullptr, "three", " "), "three two one");
    // The written order is the only one offered, and it is not accepted.
    EXPECT_EQ(normalize(classify, secondOnly, nullptr, "kept", " "), "");
}

// Spaces are added as well as removed: "five-three" opens up because the input has "5 - 3". A mark
// that the input lacks, such as the comma in "hello, world", keeps the output's spacing, and
// double spaces shrink to one.
TEST(PostProcessPunct, AlignsTheSpacingAroundEachMarkWithTheInput) {
    const struct {
        const char* input;
        const char* output;
        const char* aligned;
    } cases[] = {
        {"(5) apples", "( five ) apples", "(five) apples"},
        {"x-ray 5", "x - ray five", "x-ray five"},
        {"a , b", "a, b", "a , b"},
        {"hello world", "hello, world", "hello, world"},
        {"say ``hi\" now", "say \"hi\" now", "say \"hi\" now"},
        {"5 - 3", "five-three", "five - three"},
        {"no marks", "no  marks  here", "no marks here"},
        {"日本(5)", "日本 ( five )", "日本(five)"},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(postProcessPunct(example.input, example.output), example.aligned) << example.input;
    }
}

} // namespace
} // namespace textnorm::driver
