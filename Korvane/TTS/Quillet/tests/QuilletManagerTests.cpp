// The Quillet manager over real stores of tiny scripted models (see
// QuilletTestModels.h: the acoustic model hands back its noise, plus the
// speaker index for version 1.2), the English G2P model as scripted bundles
// that answer "O" "ɾ" "ʔ" for every word, and the Kokoro lexicons served by
// a loopback hub. The text normalization engine answers nothing, so only
// the normaliser's own rewrites apply.
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/Quillet/QuilletError.h"
#include "Korvane/TTS/Quillet/QuilletManager.h"
#include "Korvane/TTS/Quillet/QuilletSynthesizer.h"
#include "Korvane/TTS/Quillet/testing/QuilletTestModels.h"
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"
#include "Korvane/TTS/tests/G2PModelBundles.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::testing::LoopbackHub;

const std::string kokoroRepository = "Brellwick/kokoro-82m-coreml";
const std::string notInitializedText = "Quillet backend is not initialized; call initialize() first.";
const std::string nothingSpeakable = "Quillet input processing failed: no speakable phonemes in input";

// Every character the phoneme strings of these tests use, with ids from 1
// up and so durations of a tenth of that: "ɾ" (one frame) stays in so that
// phonemes given directly may hold it, and "T" lasts two frames.
const std::string managerVocabulary = " \u027E,.!?\u2026h\u0259lOQw\u025C\u0279\u02D0dfIntT";

// The two lexicons disagree on the last phoneme of "hello", "O" against "Q", and on the third of
// "world", "ɹ" against "ː", so a result shows which one was read. Words such as "zork" are in
// neither and fall to the G2P model.
const char* const americanLexicon =
    R"({"lower": {"hello": ["h", "ə", "l", "O"], "world": ["w", "ɜ", "ɹ", "l", "d"], "fine": ["f", "I", "n"]},
        "caseSensitive": {"Hello": ["h", "ə", "l", "O"]}})";
const char* const britishLexicon =
    R"({"lower": {"hello": ["h", "ə", "l", "Q"], "world": ["w", "ɜ", "ː", "l", "d"]},
        "caseSensitive": {"Hello": ["h", "ə", "l", "Q"]}})";

// Every word the lexicons lack becomes "O" "ɾ" "ʔ".
const char* const g2pVocabulary = R"({
  "grapheme_to_id": {"b": 4, "k": 4, "l": 4, "o": 4, "p": 4, "r": 4, "z": 4},
  "id_to_phoneme": {"4": "O", "5": "ɾ", "6": "ʔ"},
  "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3
})";

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// Chunk limits count Unicode scalars, not bytes: "həlO" is 4 scalars but 5 bytes in UTF-8, so
// size() would give the wrong number.
std::size_t scalarCount(std::string_view text) {
    return platform::unicode::unicodeScalars(text).size();
}

std::vector<float> joined(std::vector<float> first, const std::vector<float>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Gives each test its own model folder, home folder and hub. The models and G2P files start on
// disk and the lexicons on the hub, so a test can tell from the hub's requests what was loaded
// when. The leading colons matter: inside korvane, plain testing means korvane::testing.
class QuilletManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.environment.set("HOME", home.path().string());
        settings.environment.unset("CI");
        // The engine's functions are process-wide, so the previous ones are kept for TearDown to
        // put back. Otherwise later tests would run without them.
        saved = TextNormalizationEngine::replace({nullptr, nullptr});
        testing::writeQuilletRepository(root / "quillet-8m-coreml/int8", managerVocabulary);
        // Only these models declare the voice input. Both repositories use the int8 folders, which
        // is why manager() asks for that variant.
        testing::writeQuilletRepository(root / "quillet-8m-coreml/v1.2/int8", managerVocabulary, {.voiced = true});
        platform::testing::writeFile(kokoro() / "g2p_vocab.json", g2pVocabulary);
        testing::writeG2PEncoder(kokoro());
        // Each pair leads from one token to the next: start 1 gives 4, then 5, 6 and the end token
        // 2. Through the vocabulary above that spells "O" "ɾ" "ʔ" whatever the word.
        testing::writeG2PDecoder(kokoro(), {{1, 4}, {4, 5}, {5, 6}, {6, 2}}, 8);
        hub.putFile(kokoroRepository, "main", "us_lexicon_cache.json", {americanLexicon});
        hub.putFile(kokoroRepository, "main", "gb_lexicon_cache.json", {britishLexicon});
    }
    void TearDown() override { TextNormalizationEngine::replace(saved); }

    fs::path kokoro() const { return root / "kokoro"; }
    // Returns a manager that has not been initialized, for tests of the state before loading. The
    // others go through initialized().
    std::unique_ptr<QuilletManager> manager(QuilletVersion version = QuilletVersion::v12) const {
        return std::make_unique<QuilletManager>(version, QuilletVariant::int8, root.path(), MLComputeUnits::cpuOnly);
    }
    std::unique_ptr<QuilletManager> initialized(QuilletVersion version = QuilletVersion::v12) const {
        auto made = manager(version);
        made->initialize();
        return made;
    }
    // Counts the requests for one lexicon, answered or not, so a failed fetch shows up as well.
    std::size_t lexiconFetches(bool british) const {
        return hub
            .requests(LoopbackHub::resolvePath(kokoroRepository, "main",
                                               british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json"))
            .size();
    }

    LoopbackHub hub;
    // Built from the hub, so it is declared after it. Members are destroyed in reverse order,
    // which keeps the hub alive for as long as these settings exist.
    testing::HubSettings settings{hub};
    platform::testing::TemporaryDirectory home, root;
    TextNormalizationEngine::Functions saved{};
};

TEST_F(QuilletManagerTest, AVoiceTheVersionLacksIsRefusedBeforeAnyWork) {
    auto first = manager(QuilletVersion::v10);
    EXPECT_EQ(first->voices(), std::vector<QuilletVoice>{QuilletVoice::afHeart});
    EXPECT_EQ(QuilletManager::sampleRate(), 24000);
    const std::string refused =
        "Quillet 1.0 has no voice bf_isabella; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.";
    // This manager has not been initialized either, so getting the voice error shows that the
    // voice is checked before the state.
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { first->synthesizeText("Hello", QuilletVoice::bfIsabella); }),
              refused);
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { first->synthesizePhonemes("həlO", QuilletVoice::bfIsabella); }),
              refused);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(first->isAvailable());

    // The phonemes of a voice are given whatever the version: British ones
    // from the British lexicon, and British-converted G2P output.
    first->initialize();
    // "zork" reaches the G2P model and comes back as "O" "ɾ" "ʔ". For a British voice that becomes
    // "Qtt", and for an American one "OTt", while the punctuation stays in place.
    EXPECT_EQ(first->phonemes("Hello world, zork!", QuilletVoice::bfIsabella), "həlQ wɜːld, Qtt!");
    EXPECT_EQ(first->phonemes("Hello world, zork!", QuilletVoice::afHeart), "həlO wɜɹld, OTt!");
    EXPECT_FALSE(first->synthesizeText("Hello world.", QuilletVoice::afHeart).empty());
}

// Text, phonemes and direct synthesis each have to refuse with the same message, and a refused
// call must not start a download in order to help itself.
TEST_F(QuilletManagerTest, NothingRunsBeforeInitialize) {
    auto made = manager();
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { made->synthesizeText("Hello there", QuilletVoice::afHeart); }),
              notInitializedText);
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { made->phonemes("Hello", QuilletVoice::afHeart); }),
              notInitializedText);
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { made->synthesizePhonemes("həlO", QuilletVoice::afHeart); }),
              notInitializedText);
    // Without sentences there is nothing to phonemize, so the chunk stage
    // speaks first.
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { made->synthesizeText(" \n ", QuilletVoice::afHeart); }),
              notInitializedText);
    EXPECT_FALSE(made->isAvailable());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(QuilletManagerTest, InputWithoutSpeakablePhonemesIsRefused) {
    auto made = initialized();
    EXPECT_TRUE(made->isAvailable());
    // Empty and blank texts give no sentence, an empty phoneme string gives no chunk, and the last
    // two give chunks with nothing to say. The 750 scalars of the last exceed the limit of 510, so
    // it covers more than one such chunk.
    const std::function<void()> calls[] = {
        [&] { made->synthesizeText("", QuilletVoice::afHeart); },
        [&] { made->synthesizeText("  \n\t \r\n  ", QuilletVoice::amPuck); },
        [&] { made->synthesizePhonemes("", QuilletVoice::afHeart); },
        // Every scalar is missing from the vocabulary: each chunk encodes to
        // the two framing ids alone.
        [&] { made->synthesizePhonemes("xyzqj", QuilletVoice::afHeart); },
        [&] { made->synthesizePhonemes(repeated("xyzqj", 150), QuilletVoice::afHeart); },
    };
    for (const auto& call : calls) EXPECT_EQ(testing::failureAs<QuilletError>(call), nothingSpeakable);
}

TEST_F(QuilletManagerTest, SentencesEndAtLineBreaksAndAtBlanksAfterTerminalMarks) {
    // A blank after a mark ends a sentence without regard to abbreviations, so "Mr." stands alone,
    // while a mark with no blank after it, as in "Hello.World", does not cut. A run such as "?!"
    // stays together, "\r\n" leaves no empty sentence between its halves, and a lone "." counts as
    // a sentence.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Hi!  How are you?\nFine\u2026  thanks", {"Hi!", "How are you?", "Fine\u2026", "thanks"}},
        {"Mr. Smith", {"Mr.", "Smith"}},
        {"Hello.World", {"Hello.World"}},
        {"One\r\nTwo\u2028Three\u0085Four", {"One", "Two", "Three", "Four"}},
        {"\tHi.\t \n\n  Yes  ", {"Hi.", "Yes"}},
        {"Wait?!  Now", {"Wait?!", "Now"}},
        {". Start", {".", "Start"}},
        {" \n \t", {}},
        {"", {}},
    };
    for (const auto& [text, sentences] : cases) EXPECT_EQ(QuilletManager::sentences(text), sentences) << text;
}

TEST_F(QuilletManagerTest, LongPhonemeStringsAreCutIntoChunksOfAtMost510Scalars) {
    const std::string phonemes = repeated("həlO ", 240);
    ASSERT_EQ(scalarCount(phonemes), 1200u);
    const auto chunks = QuilletManager::chunks(phonemes);
    // 1200 scalars cannot fit in two chunks of 510, so three is the least possible. The exact
    // number is left open.
    EXPECT_GE(chunks.size(), 3u);
    std::string rejoined;
    for (const auto& chunk : chunks) {
        EXPECT_LE(scalarCount(chunk), 510u);
        // Cuts fall on spaces and the space at the cut is dropped, so joining with one space
        // restores the text. The last chunk also loses its trailing space, which the comparison
        // below adds back.
        rejoined += (rejoined.empty() ? "" : " ") + chunk;
    }
    EXPECT_EQ(rejoined + " ", phonemes);
    EXPECT_TRUE(QuilletManager::chunks("").empty());
    EXPECT_EQ(QuilletManager::chunks(" həlO "), std::vector<std::string>{"həlO"});
}

TEST_F(QuilletManagerTest, EachChunkHasItsOwnSeedAndTheSeedWraps) {
    auto made = initialized();
    // 120 units of 5 scalars make 600, which is more than one chunk can hold and less than two
    // can.
    const std::string phonemes = repeated("həlO ", 120);
    const auto chunks = QuilletManager::chunks(phonemes);
    ASSERT_EQ(chunks.size(), 2u);
    // The largest 64-bit seed. The second chunk uses the seed plus one, which wraps around to 0.
    constexpr std::uint64_t last = 0xFFFFFFFFFFFFFFFFull;
    const auto first = made->synthesizePhonemes(chunks[0], QuilletVoice::afHeart, 1.0f, last);
    const auto second = made->synthesizePhonemes(chunks[1], QuilletVoice::afHeart, 1.0f, 0);
    // Exact equality works because the default feature weight is 0 and this voice's speaker index
    // is 0, so the model adds nothing to its noise.
    EXPECT_EQ(first, QuilletSynthesizer::noise(static_cast<std::int64_t>(first.size()), last));
    EXPECT_EQ(second,
              made->synthesizePhonemes(chunks[1], QuilletVoice::afHeart, 1.0f, QuilletSynthesizer::defaultNoiseSeed))
        << "seed 0 stands for the fixed seed";
    // The sample at the join is compared too, so a pause or a crossfade between chunks would fail
    // here.
    const auto whole = made->synthesizePhonemes(phonemes, QuilletVoice::afHeart, 1.0f, last);
    EXPECT_EQ(whole, joined(first, second)) << "chunks are joined directly";
    // A repeated call must give the same samples, which means no noise state may carry over from
    // one call to the next.
    EXPECT_EQ(made->synthesizePhonemes(phonemes, QuilletVoice::afHeart, 1.0f, last), whole);
}

TEST_F(QuilletManagerTest, Version12ModelsHearTheSpeakerIndex) {
    auto made = initialized();
    for (QuilletVoice voice : made->voices()) {
        const auto samples = made->synthesizePhonemes("həlO", voice, 1.0f, 3);
        const auto noise = QuilletSynthesizer::noise(static_cast<std::int64_t>(samples.size()), 3);
        ASSERT_EQ(samples.size(), noise.size());
        const auto index = static_cast<float>(QuilletVoices::ordinal(voice));
        // The comparison is exact since the model makes the same addition in fp32. For ordinal 3
        // each sample is its noise plus 3.
        for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], noise[i] + index) << i;
    }
    // Version 1.0 models take no index at all.
    EXPECT_FALSE(initialized(QuilletVersion::v10)->synthesizePhonemes("həlO", QuilletVoice::afHeart).empty());
}

TEST_F(QuilletManagerTest, TextPhonemesNeverHoldTheFlapOrTheGlottalStop) {
    auto made = initialized();
    for (QuilletVoice voice : QuilletVoices::allCases) {
        // The capital "Zork" and "blorp" are missing from the lexicons, so their flap and glottal
        // stop come from the G2P model and have to be rewritten afterwards. "hello" shows that
        // lexicon words go through unharmed.
        const std::string phonemes = made->phonemes("Zork blorp, hello.", voice);
        EXPECT_EQ(phonemes.find("\u027E"), std::string::npos) << phonemes;
        EXPECT_EQ(phonemes.find("\u0294"), std::string::npos) << phonemes;
        EXPECT_EQ(phonemes, QuilletVoices::isBritish(voice) ? "Qtt Qtt, həlQ." : "OTt OTt, həlO.");
    }
    // Given phonemes reach the vocabulary as they are.
    EXPECT_NE(made->synthesizePhonemes("\u027E", QuilletVoice::afHeart).size(),
              made->synthesizePhonemes("T", QuilletVoice::afHeart).size());
}

TEST_F(QuilletManagerTest, TextIsSpokenSentenceBySentence) {
    auto made = initialized();
    const std::string text = "Hello world!  Fine.\nHello";
    std::string phonemes;
    // Phonemizes each sentence by itself, just as the expected samples are built below, so the two
    // parts of the test rest on the same split.
    for (const auto& sentence : QuilletManager::sentences(text))
        phonemes += (phonemes.empty() ? "" : " ") + made->phonemes(sentence, QuilletVoice::amPuck);
    EXPECT_EQ(phonemes, "həlO wɜɹld! fIn. həlO");
    // Three chunks, one per sentence, with seeds 9, 10 and 11.
    std::vector<float> expected;
    std::uint64_t seed = 9;
    for (const auto& sentence : QuilletManager::sentences(text))
        expected = joined(expected, made->synthesizePhonemes(made->phonemes(sentence, QuilletVoice::amPuck),
                                                             QuilletVoice::amPuck, 1.0f, seed++));
    // Had the short sentences been merged into one chunk, its noise would have come from seed 9
    // alone and the samples would differ after the first sentence.
    EXPECT_EQ(made->synthesizeText(text, QuilletVoice::amPuck, 1.0f, 9), expected);
}

TEST_F(QuilletManagerTest, TheBritishLexiconIsFetchedWhenFirstNeededAndRetriedUntilItLoads) {
    // Has to happen before the first British request, as a lexicon that has loaded once is not
    // asked for again.
    hub.removeResource(LoopbackHub::resolvePath(kokoroRepository, "main", "gb_lexicon_cache.json"));
    auto made = initialized();
    // Initializing loads the American lexicon but leaves the British one until a British voice
    // needs it.
    EXPECT_EQ(lexiconFetches(false), 1u);
    EXPECT_EQ(lexiconFetches(true), 0u);
    // Missing: the G2P model speaks every word, and the next call asks again.
    for (std::size_t call = 1; call <= 2; ++call) {
        EXPECT_EQ(made->phonemes("Hello", QuilletVoice::bmFable), "Qtt");
        EXPECT_EQ(lexiconFetches(true), call);
    }
    hub.putFile(kokoroRepository, "main", "gb_lexicon_cache.json", {britishLexicon});
    EXPECT_EQ(made->phonemes("Hello", QuilletVoice::bmFable), "həlQ");
    EXPECT_EQ(made->phonemes("Hello", QuilletVoice::bfIsabella), "həlQ");
    // Two failed fetches and the one that succeeded. The last call, for the other British voice,
    // reuses the loaded lexicon and adds no request.
    EXPECT_EQ(lexiconFetches(true), 3u);
    EXPECT_EQ(lexiconFetches(false), 1u);
}

TEST_F(QuilletManagerTest, AfterCleanupInitializeReloadsTheModelsButNotTheFrontEnd) {
    auto made = initialized();
    // The seed is fixed so that the samples can be compared with those made after the reload.
    const auto spoken = made->synthesizeText("Hello world.", QuilletVoice::afHeart, 1.0f, 4);
    made->cleanup();
    EXPECT_FALSE(made->isAvailable());
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { made->synthesizeText("Hello world.", QuilletVoice::afHeart); }),
              notInitializedText);
    // The front end needs no models: the G2P model alone speaks now.
    EXPECT_EQ(made->phonemes("Hello world.", QuilletVoice::afHeart), "OTt OTt");

    // Were the front end prepared again, the missing G2P files would be
    // fetched from the hub, which has none.
    fs::remove(kokoro() / "g2p_vocab.json");
    // Forgets the fetches of the first initialize, so that the empty list below speaks for the
    // second one alone.
    hub.clearRequests();
    made->initialize();
    EXPECT_TRUE(made->isAvailable());
    EXPECT_TRUE(hub.requests().empty());
    // Equal samples mean the lexicons are back too, or "Hello" would be "OTt". As the hub saw no
    // request, they were loaded without it.
    EXPECT_EQ(made->synthesizeText("Hello world.", QuilletVoice::afHeart, 1.0f, 4), spoken);
}

TEST_F(QuilletManagerTest, AFailedInitializeLeavesTheFrontEndUnprepared) {
    // The G2P model is neither on disk nor on the hub.
    fs::remove_all(kokoro());
    auto made = manager();
    EXPECT_THROW(made->initialize(), std::exception);
    // A failure halfway leaves the manager available yet unable to phonemize, so isAvailable()
    // speaks for the models and not for the front end.
    EXPECT_TRUE(made->isAvailable()) << "the models loaded first";
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { made->phonemes("Hello", QuilletVoice::afHeart); }),
              notInitializedText);

    platform::testing::writeFile(kokoro() / "g2p_vocab.json", g2pVocabulary);
    testing::writeG2PEncoder(kokoro());
    testing::writeG2PDecoder(kokoro(), {{1, 4}, {4, 5}, {5, 6}, {6, 2}}, 8);
    // The same manager can be initialized again once the files exist, which shows that the failure
    // was not remembered.
    made->initialize();
    EXPECT_EQ(made->phonemes("Hello", QuilletVoice::afHeart), "həlO");

    QuilletManager gpu(QuilletVersion::v12, QuilletVariant::int8, root.path(), MLComputeUnits::cpuAndGPU);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message begins with this text.
    EXPECT_EQ(testing::failureAs<QuilletError>([&] {
                  gpu.initialize();
              }).rfind("Quillet does not support compute units cpuAndGPU", 0),
              0u);
}

// The stop is requested before the call, so the check has to come ahead of the first chunk too,
// not just between chunks. The manager is initialized, so CancellationError cannot be mistaken for
// the error of an unready one.
TEST_F(QuilletManagerTest, AStopRequestEndsTheCallBeforeTheNextChunk) {
    auto made = initialized();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(made->synthesizePhonemes("həlO", QuilletVoice::afHeart, 1.0f, 0, stop.get_token()), CancellationError);
    EXPECT_THROW(made->synthesizeText("Hello.", QuilletVoice::afHeart, 1.0f, 0, stop.get_token()), CancellationError);
}

// Neither manager is initialized, so the shared model can be had before loading. It is looked up
// by the folder, which is why the direct lookup on the last line gives the same one.
TEST_F(QuilletManagerTest, ManagersOfOneFolderShareTheG2PModel) {
    auto first = manager();
    auto second = manager();
    EXPECT_EQ(first->englishG2P(), second->englishG2P());
    EXPECT_EQ(first->englishG2P(), G2PModel::shared(root.path()));
}

} // namespace
} // namespace korvane
