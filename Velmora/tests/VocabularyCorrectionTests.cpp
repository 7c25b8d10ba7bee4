#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using C = CustomVocabularyCorrector;
using Status = SpellingWordStatus;

// Every word is unknown unless listed; counts the questions.
struct Checker {
    std::set<std::string> known;
    std::shared_ptr<std::vector<std::pair<std::string, std::optional<std::string>>>> asked =
        std::make_shared<std::vector<std::pair<std::string, std::optional<std::string>>>>();

    C corrector() const {
        return C([*this](std::string_view word, const std::optional<std::string>& language) {
            asked->emplace_back(std::string(word), language);
            return known.contains(std::string(word)) ? Status::known : Status::unknown;
        });
    }
};

std::string correct(const std::string& text, const std::vector<std::string>& vocabulary, const Checker& checker = {},
                    const std::optional<std::string>& language = "en-US") {
    return checker.corrector().correct(text, vocabulary, language, {});
}

TEST(VocabularyCorrection, EmptyTextOrVocabularyAsksNothing) {
    Checker checker;
    EXPECT_EQ(correct("", {"Velmora"}, checker), "");
    EXPECT_EQ(correct("velmora here", {}, checker), "velmora here");
    EXPECT_EQ(correct("velmora here", {" ", "\n"}, checker), "velmora here");
    EXPECT_TRUE(checker.asked->empty());
}

TEST(VocabularyCorrection, AddressesPathsMentionsAndTagsStayUntouched) {
    const std::string text = "see https://x.org/velmora, velmora@example.com, /opt/velmora, ~/velmora, "
                             "C:\\velmora, @velmora, #velmora, velmora.org/velmora and velmora";
    EXPECT_EQ(correct(text, {"Velmora"}), "see https://x.org/velmora, velmora@example.com, /opt/velmora, ~/velmora, "
                                          "C:\\velmora, @velmora, #velmora, velmora.org/velmora and Velmora");
    // A dotted token that reads as prose is open to correction.
    EXPECT_EQ(correct("the end.Velmora here", {"VELMORA"}), "the end.VELMORA here");
    EXPECT_EQ(correct("the end.velmora here", {"VELMORA"}), "the end.velmora here");
    EXPECT_EQ(correct("ask end.Velmora.Start now", {"VELMORA"}), "ask end.VELMORA.Start now");
}

TEST(VocabularyCorrection, PhrasesComeFirstAndProtectTheirSpan) {
    // The exact phrase is protected, so its "Open" is not repaired to the
    // single-word entry; the loose "open" is.
    EXPECT_EQ(correct("Open Source and open", {"Open Source", "OPEN"}), "Open Source and OPEN");
    EXPECT_EQ(correct("open source and OPEN source", {"Open Source"}), "Open Source and Open Source");
    // A phrase overlapping an address is skipped there and replaced elsewhere.
    EXPECT_EQ(correct("www.open source.com or open source", {"Open Source"}), "www.open source.com or Open Source");
}

TEST(VocabularyCorrection, WindowsOfWords) {
    Checker checker{.known = {"open", "source"}};
    EXPECT_EQ(correct("we ship open sorce code", {"Open Source"}, checker), "we ship Open Source code");
    EXPECT_EQ(correct("we ship Open-Source code", {"Open Source"}, checker), "we ship Open Source code");
    EXPECT_EQ(correct("we ship open-sorce code", {"Open Source"}, checker), "we ship open-sorce code");
    EXPECT_EQ(correct("a 3-word window beats a 2-word one: Zor Va Lin", {"Zorvalin", "Zorva"}),
              "a 3-word window beats a 2-word one: Zorvalin");
    EXPECT_EQ(correct("Zor Va", {"Zorvalin", "Zorva"}), "Zorva");
    EXPECT_EQ(correct("Zor\n\tVa Lin", {"Zorvalin"}), "Zorvalin");
    // A comma or a full stop between the words blocks joining.
    EXPECT_EQ(correct("Zor, Va Lin", {"Zorvalin"}), "Zor, Va Lin");
    EXPECT_EQ(correct("Zor Va. Lin", {"Zorvalin"}), "Zor Va. Lin");
    EXPECT_EQ(correct("open, sorce", {"Open Source"}, checker), "open, sorce");
}

TEST(VocabularyCorrection, HyphenatedWordsAreTriedWholeFirst) {
    EXPECT_EQ(correct("the zorva-lin build", {"Zorvalin", "Zorva"}), "the Zorvalin build");
    EXPECT_EQ(correct("the marlowe-style build", {"Marlowe"}), "the Marlowe-style build");
}

TEST(VocabularyCorrection, OnlyReplacedSpansChange) {
    const std::string text = "\U0001F600  Hello,\tvelmora!\n\n(zorva-lin)  k\u00F8benhavn \xFF velmora\r\n";
    EXPECT_EQ(correct(text, {"Velmora", "Zorvalin", "K\u00F8benhavn"}),
              "\U0001F600  Hello,\tVelmora!\n\n(Zorvalin)  K\u00F8benhavn \xFF Velmora\r\n");
}

TEST(VocabularyCorrection, SpellCheckerSeesTheIdentifierAsPassed) {
    Checker checker;
    EXPECT_EQ(correct("kubernetis and kubernetis", {"Kubernetes"}, checker, "velmora-auto"),
              "Kubernetes and Kubernetes");
    ASSERT_EQ(checker.asked->size(), 1u); // cached for the second occurrence
    EXPECT_EQ(checker.asked->front().second, std::optional<std::string>("velmora-auto"));

    Checker knowsIt{.known = {"kubernetis"}};
    EXPECT_EQ(correct("kubernetis", {"Kubernetes"}, knowsIt), "kubernetis");
}

TEST(VocabularyCorrection, DefaultCheckIsTheSystemSpellChecker) {
    // "paris" is an English word (capitalised), so the similar entry stays
    // away from it; "kubernetis" is no word and is corrected.
    const C corrector;
    EXPECT_EQ(corrector.correct("the paris team runs kubernetis", {"Parish", "Kubernetes"}, "en_US", {}),
              "the paris team runs Kubernetes");
    // Without a dictionary for the language no fuzzy guess is made for it.
    EXPECT_EQ(corrector.correct("the kubernetis team", {"Kubernetes"}, "xx-YY", {}), "the kubernetis team");
}

} // namespace
} // namespace velmora
