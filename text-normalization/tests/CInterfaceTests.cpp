/*
 * Drives the exported C functions with raw C strings and checks what comes back. Most results pass
 * through one helper that copies the returned string and then releases it, so a case can compare
 * plain values and tell NULL from an empty string. Custom rules are state shared by the whole
 * process, which is why the fixture clears them around each case. The case with a broken grammar
 * also depends on process state: it has to run before Spanish is first used, and skips itself
 * otherwise.
 */
#include "text_normalization.h"

#include "fst/BuiltInGrammars.h"
#include "platform/log/testing/JournalCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A returned string as a value, released the way callers must release it;
// nothing for NULL.
std::optional<std::string> taken(char* result) {
    // NULL must be turned away before the std::string constructor, which may not be given a null
    // pointer. It also keeps "no result" apart from an empty result, which comes back as an
    // optional holding "".
    if (!result) return std::nullopt;
    std::string text(result);
    // The copy above comes first because the characters may not be read once they are released.
    nemo_free_string(result);
    return text;
}

class CInterface : public ::testing::Test {
protected:
    // Clearing on both sides keeps rules left by earlier code out of this case, and leaves none
    // behind if the case stops early at a failed assertion.
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }
};

TEST_F(CInterface, ANullOrIllFormedArgumentGivesNullFromEveryStringOperation) {
    using Operation = char* (*)(const char*);
    // Lambdas without captures convert to the plain function pointer type, so operations with
    // extra parameters can share the one-argument loop below.
    const Operation operations[] = {
        nemo_normalize,
        nemo_normalize_sentence,
        [](const char* text) { return nemo_normalize_sentence_with_options(text, 1, 4, 1); },
        nemo_tn_normalize,
        nemo_tn_normalize_sentence,
        [](const char* text) { return nemo_tn_fst(text, "en"); },
        [](const char* text) { return nemo_tn_fst(text, "zh"); },
    };
    // Besides NULL, each text breaks UTF-8 in its own way: a byte that never occurs in it, a lead
    // byte with nothing after it, an overlong form, and an encoded surrogate (U+D800). The cast
    // gives the braced list a single element type; a bare nullptr would not let it be deduced.
    for (const char* text : {static_cast<const char*>(nullptr), "\xFF", "caf\xC3", "\xC0\xAF", "\xED\xA0\x80"}) {
        for (Operation operation : operations) EXPECT_EQ(operation(text), nullptr);
    }
}

TEST_F(CInterface, OnlyTheSevenExactLanguageCodesAreRecognised) {
    // "hello" is well-formed, so a NULL here can come only from the code: wrong case, a trailing
    // blank, a longer or shorter code, or none.
    for (const char* code : {static_cast<const char*>(nullptr), "EN", "en ", "eng", "en-US", "", "e", "\xFF"})
        EXPECT_EQ(nemo_tn_fst("hello", code), nullptr) << (code ? code : "NULL");
    EXPECT_EQ(taken(nemo_tn_fst("我有5个苹果。", "zh")), "我有五个苹果。");
    EXPECT_EQ(taken(nemo_tn_fst("午後3時に会いましょう", "ja")), "午後三時に会いましょう");
    EXPECT_EQ(taken(nemo_tn_fst("It costs $5.", "en")), "It costs five dollars.");
    // Only the presence of a result is checked for these four; the wording for 21 is left open.
    for (const char* code : {"es", "fr", "de", "hi"}) EXPECT_EQ(taken(nemo_tn_fst("21", code)).has_value(), true);
}

TEST_F(CInterface, ALanguageWhoseGrammarFailedToLoadGivesNullWhileOthersWork) {
    // Substitute bytes can show an effect only while Spanish has not been loaded in this process,
    // and any earlier case that used "es" changes that state.
    if (textnorm::grammarLoadState(textnorm::GrammarId::esClassify) != textnorm::GrammarLoadState::notLoaded)
        GTEST_SKIP() << "run one case per process";
    // The results are printed, not asserted, inside the lambda, because the capture hands back
    // standard error as text and the whole of it is compared afterwards.
    const auto capture = platform::log::testing::captureJournal([] {
        // Only the Spanish classifier gets unusable bytes. The rest still receive their embedded
        // ones, which is what lets German succeed after Spanish has failed.
        textnorm::replaceGrammarByteSource([](const textnorm::BuiltInGrammar& stored) {
            return stored.id == textnorm::GrammarId::esClassify ? std::string_view("no grammar")
                                                                : textnorm::embeddedGrammarBytes(stored.fileName);
        });
        // The second call checks that the failure lasts: a grammar that could not be loaded must
        // give NULL again, not just the first time.
        for (int call = 0; call < 2; ++call) {
            char* spanish = nemo_tn_fst("Tengo 5 años", "es");
            std::fprintf(stderr, "es: %s\n", spanish ? spanish : "NULL");
            nemo_free_string(spanish);
        }
        char* german = nemo_tn_fst("Ich habe 5", "de");
        std::fprintf(stderr, "de: %s\n", german ? german : "NULL");
        nemo_free_string(german);
    });
    if (!capture) GTEST_SKIP() << "no private journal can be made here";
    EXPECT_EQ(capture->standardError, "es: NULL\nes: NULL\nde: Ich habe fünf\n");
}

TEST_F(CInterface, EmptyAndBlankTextsNormalizeToEmptyUnlessARuleHasAnEmptySpokenForm) {
    EXPECT_EQ(taken(nemo_normalize("")), "");
    EXPECT_EQ(taken(nemo_normalize("   ")), "");
    EXPECT_EQ(taken(nemo_normalize_sentence("")), "");
    // An empty spoken form is a key like any other. Blank text is trimmed to "" before the lookup,
    // so the same inputs that gave "" above now give the written form.
    nemo_add_rule("", "EMPTY");
    EXPECT_EQ(taken(nemo_normalize("")), "EMPTY");
    EXPECT_EQ(taken(nemo_normalize("   ")), "EMPTY");
}

TEST_F(CInterface, OptionsAllZeroBehaveAsTheSentenceOperation) {
    for (const char* text : {"i paid twenty five dollars on january first",
                             "one two three four five six seven eight "
                             "nine ten eleven twelve thirteen fourteen "
                             "fifteen sixteen seventeen eighteen",
                             "flight one twenty three leaves at the second gate", "second"}) {
        // The two operations are compared with each other and not with fixed text, so this case
        // holds whatever the sentence operation writes.
        EXPECT_EQ(taken(nemo_normalize_sentence_with_options(text, 0, 0, 0)), taken(nemo_normalize_sentence(text)))
            << text;
    }
}

TEST_F(CInterface, RulesAreAddedRemovedAndCountedAndIllFormedFormsAreIgnored) {
    nemo_add_rule("gee pee you", "GPU");
    EXPECT_EQ(taken(nemo_normalize("Gee Pee You")), "GPU");
    EXPECT_EQ(nemo_rule_count(), 1u);
    // Each of these four calls has one unusable side, spoken or written, ill-formed or NULL. The
    // count staying at 1 shows that none of them was stored.
    nemo_add_rule("\xFF", "x");
    nemo_add_rule("bad", "\xFF");
    nemo_add_rule(nullptr, "x");
    nemo_add_rule("x", nullptr);
    EXPECT_EQ(nemo_rule_count(), 1u);
    // The return value is 1 when a rule was removed and 0 when none matched; NULL and ill-formed
    // text count as no match.
    EXPECT_EQ(nemo_remove_rule("see pee you"), 0);
    EXPECT_EQ(nemo_remove_rule(nullptr), 0);
    EXPECT_EQ(nemo_remove_rule("\xFF"), 0);
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(nemo_remove_rule("GEE PEE YOU"), 1);
    EXPECT_EQ(nemo_rule_count(), 0u);
    nemo_add_rule("a", "A");
    nemo_add_rule("b", "B");
    nemo_clear_rules();
    EXPECT_EQ(nemo_rule_count(), 0u);
}

TEST_F(CInterface, TheVersionIsOneConstantString) {
    const char* version = nemo_version();
    EXPECT_STREQ(version, "0.3.0");
    // On const char pointers EXPECT_EQ compares addresses, so both calls must return the same
    // storage. This string is not released by the caller.
    EXPECT_EQ(nemo_version(), version);
}

TEST_F(CInterface, FreeingIgnoresWhatTheCallerWroteIntoTheString) {
    // Releasing must not depend on the string's length: a caller that
    // shortened it in place still frees the whole allocation.
    char* result = nemo_tn_normalize_sentence("I have 25 apples and 3 pears.");
    ASSERT_NE(result, nullptr);
    // Makes sure that index 2 lies inside the text and that the terminator written there really
    // shortens it.
    ASSERT_GT(std::strlen(result), 4u);
    result[2] = '\0';
    nemo_free_string(result);
    char* emptied = nemo_normalize("twenty five");
    ASSERT_NE(emptied, nullptr);
    emptied[0] = '\0';
    nemo_free_string(emptied);
    nemo_free_string(nullptr);
}

TEST_F(CInterface, EveryEntryPointRunsOnEightThreadsWhileRulesChange) {
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized later, so each thread can append to its own
    // element without a lock. The main thread reads them only after the joins.
    std::vector<std::string> failures(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            // A key of its own for each thread means that no other thread's add or remove can
            // touch it; only a clear can.
            const std::string spoken = "word number " + std::to_string(t);
            for (int round = 0; round < 20; ++round) {
                nemo_add_rule(spoken.c_str(), "W");
                if (taken(nemo_normalize(spoken.c_str())) != "W") failures[t] += "rule not applied; ";
                if (taken(nemo_normalize_sentence("twenty five apples")) != "25 apples") failures[t] += "sentence; ";
                taken(nemo_normalize_sentence_with_options("one twenty three", t % 2, 0, 1));
                if (taken(nemo_tn_normalize("$5")) != "five dollars") failures[t] += "tn; ";
                taken(nemo_tn_normalize_sentence("I have 3 cats."));
                const char* codes[] = {"en", "zh", "ja", "es", "fr", "de", "hi"};
                // The index moves on by one each round, so in 20 rounds every thread passes
                // through all seven languages. Thread 3 in round 5 takes 8 % 7 = 1, which is "zh".
                if (!taken(nemo_tn_fst("I have 3 cats.", codes[(t + round) % 7]))) failures[t] += "fst; ";
                if (nemo_remove_rule(spoken.c_str()) != 1) failures[t] += "remove; ";
                nemo_rule_count();
                // True in rounds 6 and 13, so each thread clears everybody's rules twice while the
                // others are between their add, lookup and remove.
                if (round % 7 == 6) nemo_clear_rules();
                if (std::strcmp(nemo_version(), "0.3.0") != 0) failures[t] += "version; ";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // A clear on another thread may take a rule away before its own remove.
    for (int t = 0; t < 8; ++t) {
        std::string& failure = failures[t];
        // A clear can also fall between an add and its lookup, which explains the first of these
        // notes. Whatever is left after both are erased is a real failure.
        for (std::string_view benign : {"rule not applied; ", "remove; "}) {
            for (auto at = failure.find(benign); at != std::string::npos; at = failure.find(benign))
                failure.erase(at, benign.size());
        }
        EXPECT_EQ(failure, "") << "thread " << t;
    }
}

} // namespace
