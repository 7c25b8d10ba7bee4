/*
 * Exercises the builder's operations by running small machines through the engine and by
 * inspecting their structure and bytes. Most expectations pass through run, which serializes a
 * machine, loads the bytes as a Grammar and applies it, so a result depends on the builder, the
 * binary form and the search agreeing. The remaining checks cover refusals, the shrinking done by
 * optimize and the layout of a written file.
 */
#include "builder/TagFormat.h"
#include "builder/Transducer.h"
#include "builder/testing/LoadedGrammar.h"
#include "fst/Engine.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace textnorm::builder {
namespace {

using testing::loadedGrammar;

// Serializes and reloads the machine on each call, so a machine that toBinary refuses throws here
// instead of giving a result; std::nullopt means that the engine found no reading of the text.
std::optional<std::string> run(const Transducer& machine, std::string_view text) {
    return engine::apply(loadedGrammar(machine), text);
}

struct Case {
    const char* what;
    Transducer machine;
    std::string input;
    std::optional<std::string> output;
};

TEST(GrammarBuilder, OperationsReadAndWriteWhatTheyShould) {
    const Transducer digit = characterIn("0123456789");
    // The excluded é (C3 A9) shares its first byte with ü (C3 BC), which must still pass, so
    // exclusion has to work on whole characters and not on single bytes.
    const Transducer notQuote = anyCharacterExcept("\"é");
    // Weights add along a path and the smallest total wins: the boosted row compares 0.5 with
    // -1.0, and the optimize row 1.0 with 0.5, so "y" is written. The second compose row fails
    // because "bb" meets a right side that reads a single b.
    const Case cases[] = {
        {"cross", cross("Mr.", "mister"), "Mr.", "mister"},
        {"cross rejects another text", cross("Mr.", "mister"), "Mrs.", std::nullopt},
        {"string map", stringMap({{"kg", "kilograms"}, {"km", "kilometers"}}), "km", "kilometers"},
        {"character class", plus(digit), "2020", "2020"},
        {"character class rejects", plus(digit), "20a0", std::nullopt},
        {"any character reads UTF-8", plus(notQuote), "a ü 日 😀", "a ü 日 😀"},
        {"any character leaves out the excluded", plus(notQuote), "a\"b", std::nullopt},
        {"excluded character of two bytes", plus(notQuote), "café", std::nullopt},
        {"a stray continuation byte is no character", plus(notQuote), "a\x80", std::nullopt},
        {"a surrogate encoded in UTF-8 is no character", plus(notQuote), "\xED\xA0\x80", std::nullopt},
        {"insert", concat({accept("five"), insert(" dollars")}), "five", "five dollars"},
        {"remove", concat({accept("a"), remove(accept("bc"))}), "abc", "a"},
        {"optional present", concat({accept("a"), optional(cross("b", "B"))}), "ab", "aB"},
        {"optional absent", concat({accept("a"), optional(cross("b", "B"))}), "a", "a"},
        {"closure of nothing", concat({accept("x"), closure(accept("ab"))}), "x", "x"},
        {"closure repeats", concat({accept("x"), closure(accept("ab"))}), "xababab", "xababab"},
        {"plus needs one", plus(accept("ab")), "", std::nullopt},
        {"lighter branch", unionOf({weighted(cross("a", "heavy"), 2.0f), weighted(cross("a", "light"), 1.0f)}), "a",
         "light"},
        {"weight on a whole path", unionOf({cross("a", "plain", 0.5f), weighted(cross("a", "boosted"), -1.0f)}), "a",
         "boosted"},
        {"compose", compose(cross("a", "bb"), closure(cross("b", "c"))), "a", "cc"},
        {"compose rejects", compose(cross("a", "bb"), cross("b", "c")), "a", std::nullopt},
        {"optimize keeps the relation",
         optimize(unionOf(
             {cross("ab", "x", 1.0f), cross("ab", "y", 0.5f), concat({accept("a"), insert("-"), accept("c")})})),
         "ab", "y"},
        {"tag field written", stringField("integer", cross("5", "five"), TagSide::write), "5", "integer: \"five\" "},
        {"tag field read", stringField("integer", plus(notQuote), TagSide::read), "integer: \"five\" ", "five"},
        {"order flag written", concat({accept("x"), orderFlag(TagSide::write)}), "x", "xpreserve_order: true "},
        {"nested token written",
         tokensField(nestedField("cardinal", stringField("integer", cross("23", "twenty three"), TagSide::write),
                                 TagSide::write),
                     TagSide::write),
         "23", " tokens {  cardinal { integer: \"twenty three\"  }  } "},
    };
    for (const Case& example : cases) {
        EXPECT_EQ(run(example.machine, example.input), example.output) << example.what;
    }
}

TEST(GrammarBuilder, OptimizeKeepsEveryOutputOfANonFunctionalTransducerAndShrinksIt) {
    const Transducer words = stringMap({{"one", "1"}, {"once", "1x"}, {"only", "1y"}, {"one", "uno"}});
    const Transducer optimized = optimize(words);
    EXPECT_LT(optimized.stateCount(), words.stateCount());
    for (const char* prefer : {"1", "uno"}) {
        // Whichever output is made lighter must still be there after optimizing.
        const Transducer preferring = optimize(unionOf({words, cross("one", prefer, -1.0f)}));
        EXPECT_EQ(run(preferring, "one"), prefer);
    }
    EXPECT_EQ(run(optimized, "only"), "1y");
    // "on" is just a shared prefix of the inputs, so merging states must not turn it into a
    // complete reading.
    EXPECT_EQ(run(optimized, "on"), std::nullopt);
}

TEST(GrammarBuilder, RefusesRepeatingAMachineThatCanReadNothing) {
    // Each of these has a path without input: one that merely writes, one that can skip its
    // letter, the empty text, and a closure taken zero times before an insertion.
    const Transducer consumesNothing[] = {insert("x"), optional(accept("a")), accept(""),
                                          concat({closure(accept("a")), insert("b")})};
    for (const Transducer& machine : consumesNothing) {
        EXPECT_THROW(closure(machine), GrammarBuildError);
        EXPECT_THROW(plus(machine), GrammarBuildError);
    }
    // Writing before reading is allowed, since each round still consumes an "a".
    EXPECT_NO_THROW(closure(concat({insert("x"), accept("a")})));
}

TEST(GrammarBuilder, RefusesToWriteAGrammarWithACycleThatReadsNothing) {
    // The operations never make such a cycle from parts without one, but a
    // grammar read from elsewhere may have it: here the loop of "a*" with
    // its labels turned into epsilons.
    std::string bytes = closure(accept("a")).toBinary();
    // Arc labels are stored as 32-bit integers, low byte first, so 'a' appears as 61 00 00 00; the
    // explicit length keeps the zero bytes in the string.
    const std::string label("a\0\0\0", 4);
    // The header ends at 66: the flags at 30 take 4 bytes, then properties, start state, state
    // count and arc count take 8 each, 34 + 32 = 66. Searching from there leaves the header
    // untouched.
    const std::size_t header = 66;
    for (std::size_t at = bytes.find(label, header); at != std::string::npos; at = bytes.find(label, at)) {
        bytes.replace(at, label.size(), std::string(4, '\0'));
    }
    const Transducer looping = Transducer::fromBinary(bytes);
    EXPECT_TRUE(looping.acceptsEmptyInput());
    EXPECT_THROW(looping.toBinary(), GrammarBuildError);
    EXPECT_NO_THROW(concat({accept("a"), closure(concat({insert("b"), accept("c")}))}).toBinary());
}

// Copies the bytes because offsets such as 14 and 26 are not aligned for a 32-bit read. The value
// is in the host's byte order, and offset + 4 must not exceed the size.
std::uint32_t readU32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(GrammarBuilder, WrittenGrammarHasByteLabelsNoSymbolTablesAndReadsBackEqual) {
    const Transducer grammar =
        optimize(unionOf({cross("é", "e"), cross("ß", "ss", 0.25f), closure(anyCharacterExcept("\"")),
                          tokensField(stringField("name", accept("x"), TagSide::write), TagSide::write)}));
    platform::testing::TemporaryDirectory folder;
    const auto path = folder / "en_test.fst";
    grammar.write(path);

    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(readU32(bytes, 0), 0x7EB2FDD6u);
    // Strings are stored as a 32-bit length and then their characters: 6 at offset 4 puts "vector"
    // at 8 and the next length at 8 + 6 = 14; "standard" then runs from 18 up to 26.
    EXPECT_EQ(readU32(bytes, 4), 6u);
    EXPECT_EQ(bytes.substr(8, 6), "vector");
    EXPECT_EQ(readU32(bytes, 14), 8u);
    EXPECT_EQ(bytes.substr(18, 8), "standard");
    EXPECT_EQ(readU32(bytes, 26), 2u) << "version";
    EXPECT_EQ(readU32(bytes, 30), 0u) << "flags: no symbol tables";

    const Transducer readBack = Transducer::fromBinary(bytes);
    EXPECT_TRUE(equal(readBack, grammar));
    EXPECT_GT(readBack.arcCount(), 0u);
    EXPECT_LE(readBack.largestLabel(), 255);
    EXPECT_FALSE(equal(readBack, optimize(cross("é", "e"))));
    EXPECT_THROW(Transducer::fromBinary(bytes.substr(0, bytes.size() / 2)), GrammarBuildError);
}

} // namespace
} // namespace textnorm::builder
