#include "builder/TagFormat.h"
#include "builder/Transducer.h"
#include "builder/testing/LoadedGrammar.h"
#include "fst/Engine.h"
#include "fst/Grammar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace textnorm::engine {
namespace {

using namespace textnorm::builder;
using textnorm::builder::testing::loadedGrammar;

TEST(GrammarApplication, ReturnsTheLighterOfTwoOutputsWhicheverComesFirst) {
    const Transducer heavy = weighted(cross("go", "heavy"), 1.0f);
    const Transducer light = weighted(cross("go", "light"), 0.5f);
    EXPECT_EQ(engine::apply(loadedGrammar(unionOf({heavy, light})), "go"), "light");
    EXPECT_EQ(engine::apply(loadedGrammar(unionOf({light, heavy})), "go"), "light");
}

TEST(GrammarApplication, AnEmptyBestOutputIsNothingLikeARejection) {
    const Grammar deletes = loadedGrammar(remove(accept("gone")));
    const Grammar rejects = loadedGrammar(accept("other"));
    EXPECT_EQ(engine::apply(deletes, "gone"), std::nullopt);
    EXPECT_EQ(engine::apply(rejects, "gone"), std::nullopt);
    // An empty output that is lighter than a written one still wins, and
    // still counts as nothing.
    EXPECT_EQ(engine::apply(loadedGrammar(unionOf({weighted(remove(accept("x")), 0.0f), cross("x", "y", 1.0f)})), "x"),
              std::nullopt);
}

TEST(GrammarApplication, InvalidOutputBytesBecomeReplacementCharacters) {
    EXPECT_EQ(engine::apply(loadedGrammar(cross("a", "\xC3\x28")), "a"), "\xEF\xBF\xBD(");
    EXPECT_EQ(engine::apply(loadedGrammar(cross("b", "x\xFFy")), "b"), "x\xEF\xBF\xBDy");
}

TEST(GrammarApplication, TheEmptyTextIsAcceptedOverInputEpsilons) {
    // The start state reaches the final one only through arcs that read
    // nothing.
    const Transducer writesOnEmpty = concat({insert("sil"), insert("ence")});
    EXPECT_EQ(engine::apply(loadedGrammar(writesOnEmpty), ""), "silence");
    EXPECT_EQ(engine::apply(loadedGrammar(accept("a")), ""), std::nullopt);
    EXPECT_EQ(engine::apply(loadedGrammar(accept("")), ""), std::nullopt) << "accepted, but the output is empty";
}

TEST(GrammarApplication, ALongTextPassesThrough) {
    const std::string piece = "Grüße, 日本 & co. ";
    std::string text;
    while (text.size() + piece.size() <= 2000) text += piece;
    text.resize(2000, 'x');
    const Grammar copies = loadedGrammar(optimize(closure(anyCharacterExcept(""))));
    EXPECT_EQ(engine::apply(copies, text), text);
    // A grammar that writes something else at the end shows that the whole
    // text was read rather than a prefix.
    const Grammar marksEnd = loadedGrammar(concat({closure(anyCharacterExcept("")), insert("!")}));
    EXPECT_EQ(engine::apply(marksEnd, text), text + "!");
}

// Readings of equal weight: which one wins is the whole-text composition's
// choice, and the search must make the same one, also where it settles the
// text piece by piece between them.
TEST(GrammarApplication, AmongEquallyLightReadingsTheSearchChoosesAsTheCompositionDoes) {
    // "a" and "aa" cost the same as tokens, so every cut of a run of a's
    // into them weighs as many tokens as it has; runs are cut apart by
    // spaces, where the search settles.
    const Transducer pieces = unionOf({weighted(cross("a", "<1>"), 1.0f), weighted(cross("aa", "<2>"), 1.0f),
                                       weighted(cross("aa", "<two>"), 2.0f)});
    const Transducer runs = concat({plus(pieces), closure(concat({cross(" ", "_"), plus(pieces)}))});
    // Two classes read the same word at the same weight.
    const Transducer classes = concat({unionOf({cross("word", "first"), cross("word", "second")}),
                                       closure(concat({remove(accept(" ")), unionOf({cross("word", "third"),
                                                                                     cross("word", "fourth")})}))});
    // Equal weights that meet only at the end, in different final states.
    const Transducer endings = unionOf({concat({cross("xy", "one"), insert("!")}), cross("xy", "two!")});
    // Unoptimized machines hold arcs that read and write nothing, which only
    // the composition handles; optimized ones go through the search.
    struct Case {
        Transducer machine;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {runs, {"aaa", "aaaa", "aaaaaaa", "aa aaa aaaa", "a a a", "aaaaa aaaaa aaaaa aaaaa aaaaa aaaaa"}},
        {optimize(runs), {"aaa", "aaaaaaa", "aa aaa aaaa aaaaa"}},
        {classes, {"word", "word word word", "word  word"}},
        {optimize(classes), {"word", "word word word"}},
        {endings, {"xy"}},
        {optimize(endings), {"xy"}},
    };
    for (const Case& c : cases) {
        const Grammar grammar = loadedGrammar(c.machine);
        for (const std::string& text : c.texts) {
            const std::optional<std::string> composed = engine::applyByComposition(grammar, text);
            EXPECT_EQ(engine::apply(grammar, text), composed) << text;
        }
    }
}

TEST(GrammarApplication, GrammarBytesThatAreNoSoundGrammarAreRefused) {
    const std::string valid = accept("ab").toBinary();
    // Header of 66 bytes; state 0: final weight (4), arc count (8), then the
    // arc's input label, output label, weight and target (4 each).
    const std::size_t firstArc = 66 + 4 + 8;
    auto patched = [&](std::size_t offset, std::int32_t value, int fields = 1) {
        std::string bytes = valid;
        for (int field = 0; field < fields; ++field) {
            std::memcpy(bytes.data() + offset + 4 * static_cast<std::size_t>(field), &value, sizeof value);
        }
        return bytes;
    };
    ASSERT_TRUE(Grammar::fromBinary(valid).has_value());
    const std::optional<Grammar> relabelled = Grammar::fromBinary(patched(firstArc, 'z', 2));
    ASSERT_TRUE(relabelled.has_value()) << "the arc layout assumed here";
    ASSERT_EQ(engine::apply(*relabelled, "zb"), "zb");
    const std::string broken[] = {
        "",
        "not a grammar at all",
        valid.substr(0, valid.size() - 5),
        // Input and output label 300, so that the stored properties still hold.
        patched(firstArc, 300, 2),
        // An output label that the stored properties (an acceptor) deny.
        patched(firstArc + 4, 'z'),
        // An arc to a state the file does not have.
        patched(firstArc + 12, 7),
    };
    for (const std::string& bytes : broken) EXPECT_FALSE(Grammar::fromBinary(bytes).has_value()) << bytes.size();
}

TEST(GrammarApplication, EightThreadsShareOneGrammarWithoutChangingIt) {
    const Transducer word = plus(anyCharacterExcept(" "));
    const Transducer token = tokensField(stringField("name", word, TagSide::write), TagSide::write);
    const Transducer number = tokensField(
        nestedField("cardinal",
                    stringField("integer", stringMap({{"5", "five"}, {"23", "twenty three"}}), TagSide::write),
                    TagSide::write),
        TagSide::write);
    const Transducer any = unionOf({weighted(token, 1.0f), weighted(number, 0.5f)});
    const Grammar grammar = loadedGrammar(concat({any, closure(concat({remove(accept(" ")), any}))}));
    const std::vector<std::string> texts = {"I have 5 apples", "23 is more", "nothing here", "5", " leading"};
    std::vector<std::optional<std::string>> expected;
    for (const std::string& text : texts) expected.push_back(engine::apply(grammar, text));
    ASSERT_TRUE(expected[0].has_value());
    ASSERT_FALSE(expected[4].has_value());
    const std::string before = grammar.toBinary();

    constexpr int threads = 8;
    constexpr int rounds = 1000;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int index = 0; index < threads; ++index) {
        workers.emplace_back([&, index] {
            for (int round = 0; round < rounds; ++round) {
                const std::size_t pick = static_cast<std::size_t>(round + index) % texts.size();
                if (engine::apply(grammar, texts[pick]) != expected[pick])
                    ++mismatches[static_cast<std::size_t>(index)];
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (int index = 0; index < threads; ++index) EXPECT_EQ(mismatches[static_cast<std::size_t>(index)], 0) << index;
    EXPECT_EQ(grammar.toBinary(), before) << "applying wrote into the shared grammar";
}

} // namespace
} // namespace textnorm::engine
