// The French front end with a recording fallback standing in for the
// multilingual model.

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchG2P.h"
#include "Korvane/TTS/tests/FrenchLexiconFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace korvane {
namespace {

class FrenchG2PTest : public ::testing::Test {
protected:
    // The fallback captures `this`, so the returned front end must not outlive the fixture; the
    // tests keep it as a local variable.
    FrenchG2P makeFrontEnd() {
        return FrenchG2P(lexicon, [this](const std::string& word) -> std::optional<std::string> {
            // Logged before the throw below, so a failed request counts as a call.
            calls.push_back(word);
            if (word == throwingWord) {
                // Cleared before throwing, so only the first request for the word fails and a
                // retry gets its answer.
                throwingWord.clear();
                throw std::runtime_error("model failed");
            }
            const auto found = answers.find(word);
            if (found == answers.end()) return std::nullopt;
            return found->second;
        });
    }
    std::shared_ptr<const RaruraVavLexicon> lexicon = testing::frenchTestLexicon();
    // Answers are in general IPA, not yet the voice's phoneme set. The leading ʼ in "ʼɔp" marks an
    // aspirated h.
    std::map<std::string, std::string> answers = {{"xylo", "ksilo"}, {"zorg", "zɔʁg"},  {"blip", "blip"},
                                                  {"hop", "ʼɔp"},    {"alpha", "alfa"}, {"beta", "beta"}};
    std::string throwingWord;
    std::vector<std::string> calls;
};

// Three occurrences in one call lead to a single request, and a later call is served from the
// stored answer.
TEST_F(FrenchG2PTest, AnUnknownWordIsAskedForOnceForTheObjectsLifetime) {
    FrenchG2P frontEnd = makeFrontEnd();
    EXPECT_EQ(frontEnd.phonemize("xylo le xylo, xylo"), "ksilˈo lə ksilˈo, ksilˈo");
    EXPECT_EQ(calls, (std::vector<std::string>{"xylo"}));
    // Words are asked for in lower case, so the capitalised one is known too.
    EXPECT_EQ(frontEnd.phonemize("Xylo"), "ksilˈo");
    EXPECT_EQ(calls, (std::vector<std::string>{"xylo"}));
}

TEST_F(FrenchG2PTest, CompoundsAndElisionsSendTheirPartsAndAnAspiratedAnswerStopsLiaison) {
    FrenchG2P frontEnd = makeFrontEnd();
    // The model's plain g becomes the voice's ɡ; the pieces share one stress.
    EXPECT_EQ(frontEnd.phonemize("zorg-blip"), "zˈɔʁɡblˈip");
    EXPECT_EQ(frontEnd.phonemize("zorg'blip"), "zɔʁɡblˈip");
    // Four parts were needed for the two compounds but only two were requested; the second
    // compound reuses both answers.
    EXPECT_EQ(calls, (std::vector<std::string>{"zorg", "blip"}));
    // Without the aspiration mark "les" would gain a linking z before the vowel.
    EXPECT_EQ(frontEnd.phonemize("les hop"), "le ˈɔp");
}

// A missing answer is remembered like a real one, so the second call does not ask again. The
// silent word leaves no stray space on either side of "chat".
TEST_F(FrenchG2PTest, AWordWithoutAnswerStaysSilentAndIsNotAskedAgain) {
    FrenchG2P frontEnd = makeFrontEnd();
    EXPECT_EQ(frontEnd.phonemize("ghost chat"), "ʃˈa");
    EXPECT_EQ(frontEnd.phonemize("chat ghost"), "ʃˈa");
    EXPECT_EQ(calls, (std::vector<std::string>{"ghost"}));
}

TEST_F(FrenchG2PTest, AThrowingFallbackFailsTheCallAndKeepsEarlierAnswers) {
    FrenchG2P frontEnd = makeFrontEnd();
    throwingWord = "beta";
    EXPECT_THROW(frontEnd.phonemize("alpha beta"), std::runtime_error);
    EXPECT_EQ(frontEnd.phonemize("alpha beta"), "alfˈa betˈa");
    // "alpha" was stored before "beta" threw and is asked for once; the failure itself is not
    // stored, so "beta" is asked for twice.
    EXPECT_EQ(calls, (std::vector<std::string>{"alpha", "beta", "beta"}));
}

TEST_F(FrenchG2PTest, ACoveredTextNeverCallsTheFallbackAndMatchesOnePass) {
    FrenchG2P frontEnd = makeFrontEnd();
    // "un" and "SNCF" are not in the hand-made lexicon, yet they need no model: the first has a
    // built-in pronunciation and the second is spelled letter by letter.
    const std::string text = "Les amis d'un homme ont dit-il un chat à la maison, avec SNCF.";
    const std::string onePass = FrenchPhonology::phonemize(
        text, [&](const std::string& word) { return lexicon->lookup(word).has_value(); },
        [&](const std::string& word) { return FrenchPhonology::lookup(word, *lexicon); });
    EXPECT_EQ(frontEnd.phonemize(text), onePass);
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
}

// Four threads phonemize the same sentence through one front end, covering both an answered word
// and an unanswered one.
TEST(FrenchG2PConcurrencyTest, CallsFromSeveralThreadsShareTheCache) {
    std::mutex lock;
    std::map<std::string, int> calls;
    FrenchG2P frontEnd(testing::frenchTestLexicon(), [&](const std::string& word) -> std::optional<std::string> {
        // The callback can run on several threads at once, so the test guards its own counter map.
        std::lock_guard guard(lock);
        ++calls[word];
        return word == "xylo" ? std::optional<std::string>("ksilo") : std::nullopt;
    });
    std::vector<std::string> results(4);
    {
        // The jthreads join when this block ends, which is why `results` and `calls` can be read
        // below without the lock. Each thread writes only its own slot of a vector sized
        // beforehand.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < results.size(); ++t)
            threads.emplace_back([&, t] { results[t] = frontEnd.phonemize("le xylo et le ghost"); });
    }
    for (const std::string& result : results) EXPECT_EQ(result, "lə ksilˈo e lə");
    // A word may be asked for by calls that missed it at the same time, but
    // never again once answered.
    EXPECT_LE(calls["xylo"], 4);
    // Taken after the threads are done, so an increase could only come from the call that follows.
    const int asked = calls["xylo"];
    EXPECT_EQ(frontEnd.phonemize("xylo"), "ksilˈo");
    EXPECT_EQ(calls["xylo"], asked);
}

} // namespace
} // namespace korvane
