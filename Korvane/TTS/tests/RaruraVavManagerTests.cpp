// The Kokoro manager over real stores of tiny scripted stage bundles: the
// durations and the audio are fixed by the bundles (or scale with the input
// length), so chunk counts, frame overflows and joined samples show in the
// results. The text normaliser is a scripted stand-in; the English G2P model
// is a scripted bundle pair; downloads go to a loopback hub.
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/RaruraVavManager.h"
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"
#include "Korvane/TTS/tests/G2PModelBundles.h"
#include "Korvane/TTS/tests/MandarinDictionaryWriter.h"
#include "Korvane/TTS/tests/RaruraVavStageModelWriter.h"
#include "Korvane/tests/StandardStreamCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::LoopbackHub;
using platform::testing::TemporaryDirectory;
using testing::ScriptedChain;

// The hub files are served under this repository, and hubRequests counts by the same name. If the
// two differed from what the manager asks for, the counts would stay at zero.
const std::string repository = "Brellwick/kokoro-82m-coreml";

// Every character the phoneme strings of these tests use.
const std::string vocabularyCharacters = " ,.;:!?abcdefghijklmnopqrstuvwxyzTæəɾɹɪʊ234ㄋㄧㄏㄠㄕ十ㄐㄝ";

// Gives every scalar an id of its own, counted from 1: the blank gets 1, the comma 2, the full
// stop 3. It walks scalars and not bytes, so a Bopomofo sign of three bytes is one entry. Nothing
// is escaped, so the character list must not contain a quotation mark or a backslash.
std::string vocabularyJson() {
    std::string json = "{";
    int id = 1;
    for (const char32_t scalar : platform::unicode::unicodeScalars(vocabularyCharacters)) {
        std::string character = platform::unicode::fromScalars(std::u32string_view(&scalar, 1));
        json += (id > 1 ? ", \"" : "\"") + character + "\": " + std::to_string(id);
        ++id;
    }
    return json + "}";
}

void writeFile(const fs::path& path, std::string_view bytes) {
    // An output stream does not create folders, so the parent has to exist before the file is
    // opened.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string voiceBytes() {
    // All values are equal and every voice gets the same bytes, so tests tell voices apart by the
    // recorded requests and not by the sound.
    return RaruraVavVoicePack(std::vector<float>(510 * 256, 0.25f)).binaryData();
}

// The English G2P model turns every word into "æɾ".
const char* const g2pVocabulary = R"({
  "grapheme_to_id": {"a": 4, "b": 4, "c": 4, "d": 4, "e": 4, "h": 4, "l": 4, "o": 4, "r": 4, "w": 4},
  "id_to_phoneme": {"4": "æ", "5": "ɾ"},
  "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3
})";
// Maps a token to the one that follows it: from the start token 1 to 4 (æ), then 5 (ɾ), then the
// end token 2. The letters of the word play no part, which is why any word gives the same
// phonemes.
const std::map<int, int> g2pScript = {{1, 4}, {4, 5}, {5, 2}};

// Puts the vocabulary and both model bundles directly into the given folder, where the tests then
// expect the manager to find them.
void writeG2PFolder(const fs::path& kokoro) {
    writeFile(kokoro / "g2p_vocab.json", g2pVocabulary);
    testing::writeG2PEncoder(kokoro);
    testing::writeG2PDecoder(kokoro, g2pScript, 8);
}

const char* const englishLexicon =
    R"({"lower": {"cab": ["k", "æ", "b"], "hello": ["h", "ə", "l", "o"], "world": ["w", "ɜ", "ɹ", "l", "d"]},
        "caseSensitive": {"Cab": ["k", "æ", "b"], "Hello": ["h", "ə", "l", "o"]}})";

// The engine's stand-in: each "1" becomes a word of the language, English
// is left to our own rewrites, and every call is recorded.
std::vector<std::pair<std::string, std::string>> normalizerCalls;

char* scriptedNormalize(const char* text, const char* language) {
    // Recorded before the language is looked at, so calls that get no result are in the list as
    // well.
    normalizerCalls.emplace_back(text, language);
    const std::map<std::string, std::string> one = {{"zh", "ㄧ"}, {"ja", "いち"}, {"es", "uno"}, {"fr", "un"}};
    const auto word = one.find(language);
    if (word == one.end()) return nullptr;
    std::string result;
    // The byte of "1" does not occur inside a multi-byte UTF-8 character, so copying byte by byte
    // leaves other text whole. "bonjour 1" becomes "bonjour uno" for Spanish.
    for (const char* c = text; *c; ++c) result += *c == '1' ? word->second : std::string(1, *c);
    // The caller gives the text back through scriptedFree, so it has to come from malloc, as
    // strdup provides.
    return ::strdup(result.c_str());
}
void scriptedFree(char* text) {
    std::free(text);
}

// Turns an exception into its message so that a test can compare the full text. A call that
// succeeds gives "no failure", which matches none of the expected messages.
std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// The separator stands between units only: "cab" three times with a blank gives "cab cab cab", 11
// characters and no blank at the end.
std::string repeated(std::string_view unit, std::size_t count, std::string_view separator = "") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::string(i ? separator : "") + std::string(unit);
    return text;
}

class RaruraVavManagerTest : public ::testing::Test {
protected:
    // Cuts the test off from its surroundings: the home folder is temporary, downloads go to the
    // loopback hub, and tokens and the CI flag from the caller's environment are removed.
    void SetUp() override {
        environment.set("HOME", home.path().string());
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        environment.unset("CI");
        ModelHub::setOfflineMode(false);
        // The normaliser functions are global; replace hands back the previous ones, which
        // TearDown puts in place again.
        saved = TextNormalizationEngine::replace({scriptedNormalize, scriptedFree});
        normalizerCalls.clear();
        writeRepository(ScriptedChain{});
    }
    void TearDown() override {
        TextNormalizationEngine::replace(saved);
        PlatformSupport::setOperatingSystemVersion(nullptr);
    }

    // The two folders play different parts: repo holds the stage bundles and voices that the
    // scripted downloads hand out, kokoro the G2P model and the lexicon caches.
    fs::path repo() const { return root.path() / "repo"; }
    fs::path kokoro() const { return root.path() / "kokoro"; }

    void writeRepository(const ScriptedChain& chain) {
        // SetUp has already written a set, so a test that calls this again with another chain must
        // not keep bundles from the first. Tests do so before they make a manager.
        fs::remove_all(repo());
        testing::writeStageSet(repo(), chain);
        writeFile(repo() / "vocab.json", vocabularyJson());
        // The voices that exist on disk; asking for another one, such as "af_missing", gives a
        // path without a file.
        for (const char* voice : {"af_heart", "af_sky", "af_nova", "jf_alpha", "zf_001", "ef_dora", "ff_siwis"})
            writeFile(repo() / (std::string(voice) + ".bin"), voiceBytes());
    }

    // Downloads from the local folders; the voices asked for are recorded.
    RaruraVavModelStore::Downloads downloads() {
        // The callbacks hold a pointer to the fixture, so they read its flags at the time of the
        // call. A test may still set onVoice or failModels after the store was made.
        RaruraVavModelStore::Downloads d;
        d.ensureModels = [this](RaruraVavVariant, const std::optional<fs::path>&) {
            if (failModels) throw RaruraVavError::downloadFailed("hub unreachable");
            return repo();
        };
        d.ensureVoicePack = [this](const std::string& voice, const fs::path& folder, RaruraVavVariant) {
            // Recorded before the hook runs, so a request shows even if the hook blocks or changes
            // the default voice. The path is returned without a look at whether the file exists.
            voiceRequests.push_back(voice);
            if (onVoice) onVoice(voice);
            return folder / (voice + ".bin");
        };
        // The stores made here are of the legacy version, so a call that strays to the newer set
        // shows up as a failure.
        d.ensureV3 = [](RaruraVavVariant, const std::optional<fs::path>&, bool, std::stop_token) -> fs::path {
            throw RaruraVavError::downloadFailed("no v3 set");
        };
        d.ensureV3Voice = [](const std::string&, RaruraVavVariant, const fs::path& folder, std::stop_token) {
            return folder;
        };
        d.ensureMandarinG2P = [this](const fs::path&) -> fs::path {
            // A test switches the Mandarin pipeline on by creating this folder; without it the
            // download fails with a known text.
            if (!fs::exists(root.path() / "g2p")) throw RaruraVavError::downloadFailed("no Mandarin dictionaries");
            return root.path() / "g2p";
        };
        // No value stands for an optional asset that is not there, in contrast to the exception
        // thrown for the dictionaries above.
        d.ensureMandarinJiebaHmm = [](const fs::path&) -> std::optional<fs::path> { return std::nullopt; };
        d.ensureMandarinG2pw = [](const fs::path&) -> std::optional<fs::path> { return std::nullopt; };
        d.ensureJapaneseG2P = [](const fs::path&) { return fs::path(VELMORA_JAPANESE_TEST_DICTIONARY); };
        d.ensureLexiconCache = [this](const std::string& name, const std::optional<fs::path>&) -> fs::path {
            // A lexicon cache is there only if the test has written it to the kokoro folder.
            if (!fs::exists(kokoro() / name)) throw RaruraVavError::downloadFailed(name);
            return kokoro() / name;
        };
        return d;
    }

    std::shared_ptr<RaruraVavModelStore> makeStore(RaruraVavVariant variant,
                                                   std::optional<fs::path> directory = std::nullopt) {
        return std::make_shared<RaruraVavModelStore>(directory ? *directory : root.path(),
                                                     RaruraVavComputeUnits::cpuOnly(), variant,
                                                     RaruraVavVersion::legacy, downloads());
    }
    // The store normally has the manager's variant. A test passes another one to tell the voice
    // loaded by the store from the voice chosen by the manager.
    std::unique_ptr<RaruraVavManager> makeManager(RaruraVavVariant variant,
                                                  std::optional<RaruraVavVariant> storeVariant = std::nullopt,
                                                  std::optional<std::string> defaultVoice = std::nullopt) {
        return std::make_unique<RaruraVavManager>(variant, std::move(defaultVoice), root.path(),
                                                  RaruraVavComputeUnits::cpuOnly(),
                                                  makeStore(storeVariant.value_or(variant)));
    }
    // An English manager whose G2P model is in place; the lexicon is not.
    std::unique_ptr<RaruraVavManager> englishManager() {
        // The model files are written before the manager exists, so it finds them on disk and need
        // not ask the hub for them.
        writeG2PFolder(kokoro());
        return makeManager(RaruraVavVariant::english);
    }

    // Counts requests for one file on the main branch; the loopback hub keeps them until
    // clearRequests.
    std::size_t hubRequests(const std::string& path) const {
        return hub.requests(LoopbackHub::resolvePath(repository, "main", path)).size();
    }

    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    TemporaryDirectory root;
    TemporaryDirectory home;
    TextNormalizationEngine::Functions saved{};
    std::vector<std::string> voiceRequests;
    std::function<void(const std::string&)> onVoice;
    bool failModels = false;
};

// Set-up

TEST_F(RaruraVavManagerTest, WithoutADefaultVoiceTheVariantsOwnIsSpoken) {
    // The store belongs to the other variant, so its load fetches another
    // voice and the manager's default shows as a request of its own.
    struct Case {
        RaruraVavVariant manager;
        RaruraVavVariant store;
        // The expected order: first the voice of the store's own variant, fetched with the load,
        // then the manager's default.
        std::vector<std::string> requests;
    };
    for (const Case& c : {Case{RaruraVavVariant::japanese, RaruraVavVariant::english, {"af_heart", "jf_alpha"}},
                          Case{RaruraVavVariant::english, RaruraVavVariant::japanese, {"jf_alpha", "af_heart"}}}) {
        // The list belongs to the fixture and would otherwise carry the first case's requests into
        // the second.
        voiceRequests.clear();
        auto manager = makeManager(c.manager, c.store);
        const auto result = manager->synthesizeFromPhonemesDetailed("ab");
        EXPECT_EQ(voiceRequests, c.requests);
        EXPECT_EQ(result.samples.size(), 6u);
    }
}

TEST_F(RaruraVavManagerTest, AGivenStoreDecidesTheFolderOfTheEnglishG2PModel) {
    TemporaryDirectory storeFolder;
    TemporaryDirectory ignored;
    auto store = makeStore(RaruraVavVariant::english, storeFolder.path());
    // Folder, compute units and version are given on top of a store and must lose to it: the G2P
    // model comes from storeFolder, and the version stays legacy although v3 was passed.
    RaruraVavManager manager(RaruraVavVariant::english, std::nullopt, ignored.path(), RaruraVavComputeUnits::allAne(),
                             store, RaruraVavVersion::v3);
    EXPECT_EQ(manager.store(), store);
    // The expectation relies on shared giving the same model object for the same folder, so
    // equality tells which folder was used.
    EXPECT_EQ(manager.englishG2P(), G2PModel::shared(storeFolder.path()));
    EXPECT_NE(manager.englishG2P(), G2PModel::shared(ignored.path()));
    EXPECT_EQ(manager.store()->version(), RaruraVavVersion::legacy);
}

TEST_F(RaruraVavManagerTest, TheBnnsWarningIsLoggedOncePerInitializeOnAffectedReleasesOnly) {
    failModels = true;
    AppLogger::setMirrorsToConsole(true);
    // The warning belongs to 26.4 and 26.5 only. 25.4 has the same minor number under another
    // major one and must stay silent.
    for (const auto& [version, warnings] : std::vector<std::pair<OperatingSystemVersion, int>>{
             {{26, 3}, 0}, {{26, 4}, 1}, {{26, 5}, 1}, {{26, 6}, 0}, {{25, 4}, 0}}) {
        PlatformSupport::setOperatingSystemVersion([version] { return version; });
        auto manager = makeManager(RaruraVavVariant::english);
        // Captures file descriptor 2, the standard error stream, and has to start before
        // initialize writes to it.
        testing::StandardStreamCapture capture(2);
        // Initialisation goes on past the warning and fails at the load.
        const std::string failure = failureText([&] { manager->initialize(); });
        const std::string written = capture.finish();
        EXPECT_EQ(failure, RaruraVavError::downloadFailed("hub unreachable").what());
        int count = 0;
        // Each search starts one character after the last match, so a message that was logged
        // twice would be counted twice.
        for (auto at = written.find("known Apple BNNS bug"); at != std::string::npos;
             at = written.find("known Apple BNNS bug", at + 1))
            ++count;
        EXPECT_EQ(count, warnings) << version.majorVersion << "." << version.minorVersion;
    }
}

TEST_F(RaruraVavManagerTest, PausesBecomeFramesOf25MillisecondsBetweenOneAndTwoThousand) {
    auto manager = makeManager(RaruraVavVariant::english);
    // A frame is 25 ms. 37.5 ms is 1.5 frames and becomes 2, and 62.5 ms is 2.5 frames and becomes
    // 3, so halves go up and not to the even number. Zero and negative pauses are raised to 1
    // frame; 60 s would be 2400 and is cut to 2000. The 1000 hours check that a huge value is cut
    // too and does not overflow.
    manager->setPunctuationPauses({{",", 0ns},
                                   {".", 25ms},
                                   {";", 37500us},
                                   {":", 62500us},
                                   {"!", -3s},
                                   {"?", 60s},
                                   {"—", std::chrono::nanoseconds(std::chrono::hours(1000))}});
    EXPECT_EQ(
        manager->punctuationPauses(),
        (RaruraVavPauses::PauseTable{{",", 1}, {".", 1}, {";", 2}, {":", 3}, {"!", 1}, {"?", 2000}, {"—", 2000}}));
    // A new table replaces the old one whole: only the full stop is left, with 100 / 25 = 4
    // frames.
    manager->setPunctuationPauses({{".", 100ms}});
    EXPECT_EQ(manager->punctuationPauses(), (RaruraVavPauses::PauseTable{{".", 4}}));
}

TEST_F(RaruraVavManagerTest, InitializeLoadsPreparesAndPreloadsAndCleanupStartsOver) {
    auto manager = englishManager();
    EXPECT_FALSE(manager->isAvailable());
    manager->initialize(std::set<std::string>{"af_sky", "af_nova"});
    EXPECT_TRUE(manager->isAvailable());
    // The variant's default voice comes with the load; the extra ones follow in the sorted order
    // of the set, not in the order written above.
    EXPECT_EQ(voiceRequests, (std::vector<std::string>{"af_heart", "af_nova", "af_sky"}));
    // The English front end was prepared: the optional lexicon was asked for.
    EXPECT_EQ(hubRequests("us_lexicon_cache.json"), 1u);

    // A voice that cannot be had ends the set-up; what was loaded stays.
    EXPECT_THROW(manager->initialize(std::set<std::string>{"af_missing"}), RaruraVavError);
    EXPECT_TRUE(manager->isAvailable());

    manager->setDefaultVoice("af_sky");
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    voiceRequests.clear();
    // After cleanup a synthesis loads by itself, without another initialize. The default voice set
    // before survives, so the store's af_heart is fetched first and then af_sky.
    EXPECT_EQ(manager->synthesizeDetailed("cab").phonemes, "æT");
    EXPECT_EQ(voiceRequests, (std::vector<std::string>{"af_heart", "af_sky"}));
}

// Front ends

TEST_F(RaruraVavManagerTest, JapaneseTranscriptionsPassUnchangedAndTextTakesThePipeline) {
    auto manager = makeManager(RaruraVavVariant::japanese);
    const std::string ipa = "koɲɲitɕiwa, ʔoɾe d͡ʑa!";
    // A text that already looks like a transcription comes back character for character, without a
    // normalised text, and the normaliser is not called.
    EXPECT_EQ(manager->resolveFrontend(ipa), (RaruraVavManager::FrontendResult{std::nullopt, ipa, std::nullopt}));
    EXPECT_TRUE(normalizerCalls.empty());

    // Empty text is refused with an error of its own and does not pass as an empty transcription.
    EXPECT_EQ(failureText([&] { manager->resolveFrontend(""); }),
              RaruraVavError::inputProcessingFailed("Japanese G2P received empty text.").what());
    // Ideographs lead through the normaliser, here asked for "ja", and then through the
    // dictionary.
    const auto text = manager->resolveFrontend("東京都");
    EXPECT_EQ(text.normalizedText, "東京都");
    EXPECT_FALSE(text.phonemes.empty());
    EXPECT_EQ(normalizerCalls.back(), (std::pair<std::string, std::string>{"東京都", "ja"}));
}

TEST(RaruraVavManagerJapaneseIPA, OnlyAsciiLettersPunctuationAndIpaScalarsCount) {
    // Besides letters and IPA signs, typographic quotes, hyphens, dots and combining accents are
    // accepted.
    for (const char* text : {"abc XYZ", "ʃiɾo ː ɕ", "«a»", "a‐b‥", "‹x›", "e\u0301"})
        EXPECT_TRUE(RaruraVavManager::looksLikePrecomputedJapaneseIPA(text)) << text;
    // One unfit character is enough to reject the whole text: a digit after plain letters, a tab
    // or a line separator will do.
    for (const char* text : {"abc1", "かな", "東京", "a\tb", "©", "a\u2028b", "a\u00BFb"})
        EXPECT_FALSE(RaruraVavManager::looksLikePrecomputedJapaneseIPA(text)) << text;
}

TEST_F(RaruraVavManagerTest, MandarinWithoutIdeographsIsTakenAsPhonemesAfterNormalisation) {
    auto manager = makeManager(RaruraVavVariant::mandarin);
    // The final "1" has become "ㄧ", which shows that the phonemes are taken from the normaliser's
    // result and not from the input. There is still no normalised text to report.
    EXPECT_EQ(manager->resolveFrontend("ㄋㄧ3 ㄏㄠ1"),
              (RaruraVavManager::FrontendResult{std::nullopt, "ㄋㄧ3 ㄏㄠㄧ", std::nullopt}));
    EXPECT_EQ(normalizerCalls, (std::vector<std::pair<std::string, std::string>>{{"ㄋㄧ3 ㄏㄠ1", "zh"}}));
    // With ideographs the pipeline is asked for, here without its dictionaries.
    EXPECT_EQ(failureText([&] { manager->resolveFrontend("你好"); }),
              RaruraVavError::downloadFailed("no Mandarin dictionaries").what());
}

TEST_F(RaruraVavManagerTest, MandarinPunctuationSourcesChooseThePausesOfTheSynthesis) {
    // Durations now grow with the number of ids, so a changed pause can be read from the frame
    // count.
    writeRepository(ScriptedChain{.framesPerId = 8.0});
    using Writer = testing::MandarinDictionaryWriter;
    fs::create_directories(root.path() / "g2p");
    // These files make the scripted download succeed, because it looks for the g2p folder.
    Writer::write(root.path() / "g2p" / "pinyin_single.bin",
                  Writer::singles({{U'你', {"nǐ"}}, {U'好', {"hǎo"}}, {U'世', {"shì"}}, {U'界', {"jiè"}}}));
    Writer::write(root.path() / "g2p" / "pinyin_phrases.bin",
                  Writer::phrases({{"你好", {"nǐ", "hǎo"}}, {"世界", {"shì", "jiè"}}}));
    auto manager = makeManager(RaruraVavVariant::mandarin);
    const std::string text = "你好，世界。";
    // "你好" is spoken with tones 2 and 3 although the dictionary gives 3 and 3, as the first of two
    // third tones changes. The sources are keyed by scalar offset: "ㄋㄧ2ㄏㄠ3" fills 0 to 5, so the
    // comma is at 6 and the full stop at 14.
    const auto frontend = manager->resolveFrontend(text);
    EXPECT_EQ(frontend, (RaruraVavManager::FrontendResult{text, "ㄋㄧ2ㄏㄠ3, ㄕ十4ㄐㄝ4.",
                                                          RaruraVavManager::Sources{{6, "，"}, {14, "。"}}}));

    // 15 scalars and two framing ids at 8 frames: 136 frames; a pause of
    // 1 s (40 frames) set for the written "，" replaces the 16 of ", ".
    EXPECT_EQ(manager->synthesizeDetailed(text).acousticFrames, 136);
    manager->setPunctuationPauses({{"，", 1s}});
    const auto paused = manager->synthesizeDetailed(text);
    // The pause covers the comma and the blank after it, two ids of 8 frames each, so 136 - 16 +
    // 40 gives 160 frames.
    EXPECT_EQ(paused.acousticFrames, 136 - 16 + 40);
    EXPECT_EQ(paused.normalizedText, text);
}

TEST_F(RaruraVavManagerTest, SpanishAndFrenchRejectTextThatGivesOnlyPunctuation) {
    writeFile(kokoro() / "fr_lexicon_cache.json", R"({"lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "un": ["œ̃"]}})");
    for (RaruraVavVariant variant : {RaruraVavVariant::spanish, RaruraVavVariant::french}) {
        auto manager = makeManager(variant);
        // Marks alone leave nothing to speak. The message quotes the text as it was passed in.
        EXPECT_EQ(failureText([&] { manager->resolveFrontend("¡¿... ?!"); }),
                  RaruraVavError::inputProcessingFailed("G2P produced no phonemes for '¡¿... ?!'.").what());
        const auto spoken = manager->resolveFrontend("bonjour 1");
        const std::string language = variant == RaruraVavVariant::spanish ? "es" : "fr";
        // The rejected text above may have been normalised too, so only the latest call is
        // compared.
        EXPECT_EQ(normalizerCalls.back(), (std::pair<std::string, std::string>{"bonjour 1", language}));
        EXPECT_EQ(spoken.normalizedText, variant == RaruraVavVariant::spanish ? "bonjour uno" : "bonjour un");
        EXPECT_FALSE(spoken.phonemes.empty());
        // The original marks are not reported for these languages, unlike for Mandarin.
        EXPECT_FALSE(spoken.punctuationSources.has_value());
    }
}

TEST_F(RaruraVavManagerTest, EnglishFallsBackToG2PAndRetriesTheLexiconUntilItLoads) {
    auto manager = englishManager();
    // No lexicon on the hub: every word goes to the G2P model, whose flap
    // comes out as "T", and every call asks for the lexicon again.
    for (std::size_t call = 1; call <= 2; ++call) {
        EXPECT_EQ(manager->resolveFrontend("cab dab."),
                  (RaruraVavManager::FrontendResult{"cab dab.", "æT æT.", std::nullopt}));
        // The count equals the number of calls so far, so a failed download is not remembered.
        EXPECT_EQ(hubRequests("us_lexicon_cache.json"), call);
    }
    hub.putFile(repository, "main", "us_lexicon_cache.json", {englishLexicon});
    // The third request succeeds: "cab" now comes from the lexicon, while "dab" is not in it and
    // still goes to the model.
    EXPECT_EQ(manager->phonemes("cab dab."), "kæb æT.");
    EXPECT_EQ(manager->phonemes("Cab"), "kæb");
    // The second text made no further request, so a lexicon that has loaded is kept.
    EXPECT_EQ(hubRequests("us_lexicon_cache.json"), 3u);

    // A new custom lexicon rebuilds the phonemizer from the loaded cache.
    manager->setEnglishCustomLexicon({{"dab", "dæb"}});
    EXPECT_EQ(manager->phonemes("cab dab"), "kæb dæb");
    EXPECT_EQ(hubRequests("us_lexicon_cache.json"), 3u);
}

TEST_F(RaruraVavManagerTest, AnUnreadableLexiconIsReportedAndTriedAgainAtTheNextCall) {
    auto manager = englishManager();
    // The file is on disk, so nothing is downloaded and the failure comes from reading it.
    writeFile(kokoro() / "us_lexicon_cache.json", "not a lexicon");
    AppLogger::setMirrorsToConsole(true);
    testing::StandardStreamCapture capture(2);
    EXPECT_EQ(manager->phonemes("cab"), "æT");
    EXPECT_EQ(manager->phonemes("cab"), "æT");
    const std::string written = capture.finish();
    const std::string line = "English lexicon unavailable (";
    const auto first = written.find(line);
    ASSERT_NE(first, std::string::npos) << written;
    // The same line must appear again after its first place, once for each of the two calls.
    EXPECT_NE(written.find(line, first + 1), std::string::npos) << written;
    EXPECT_NE(written.find("); using BART G2P only"), std::string::npos);

    // The repaired file is picked up by the same manager, because a failed load is tried again.
    writeFile(kokoro() / "us_lexicon_cache.json", englishLexicon);
    EXPECT_EQ(manager->phonemes("cab"), "kæb");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RaruraVavManagerTest, EnglishPhonemesOnAFrenchManagerFetchTheEnglishAssetsOnce) {
    TemporaryDirectory served;
    writeG2PFolder(served.path());
    // Model bundles are folders, so the walk goes into them and serves every regular file under
    // its path relative to the root.
    for (const auto& entry : fs::recursive_directory_iterator(served.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        // The extra brackets around the first iterator keep this from being parsed as a function
        // declaration.
        std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // generic_string writes forward slashes on any platform, as the request paths need them.
        hub.putFile(repository, "main", fs::relative(entry.path(), served.path()).generic_string(), {bytes});
    }
    hub.putFile(repository, "main", "us_lexicon_cache.json", {englishLexicon});

    // The kokoro folder is still empty, so the English model and lexicon both have to come from
    // the hub.
    auto manager = makeManager(RaruraVavVariant::french);
    // "cab" is in the lexicon; "rob" is not and gets the fixed answer of the model.
    EXPECT_EQ(manager->englishPhonemes("cab rob"), "kæb æT");
    EXPECT_EQ(hubRequests("g2p_vocab.json"), 1u);
    EXPECT_EQ(hubRequests("us_lexicon_cache.json"), 1u);
    EXPECT_TRUE(fs::exists(kokoro() / "G2PDecoder.mlmodelc"));
    hub.clearRequests();
    // "Hello" is in the case-sensitive table, and neither asset is asked for a second time.
    EXPECT_EQ(manager->englishPhonemes("Hello"), "həlo");
    EXPECT_TRUE(hub.requests().empty());
}

// Chunking

TEST(RaruraVavManagerChunks, CutsAtTheLastBreakBefore510AndShiftsTheSources) {
    // Breaks at 499 and 1009: pieces [0, 499), [500, 1009), [1010, 1200).
    std::string phonemes = repeated("a", 1200);
    // The blanks replace letters, so the length stays 1200 and the offsets below remain valid.
    phonemes[499] = ' ';
    phonemes[1009] = ' ';
    const RaruraVavManager::Sources sources = {{600, "，"}, {700, "。"}};
    const auto chunks = RaruraVavManager::chunks(phonemes, sources);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], (RaruraVavManager::Chunk{repeated("a", 499), RaruraVavManager::Sources{}}));
    // Offsets are counted from the start of the piece, which begins at 500 after the dropped
    // blank: 600 becomes 100 and 700 becomes 200.
    EXPECT_EQ(chunks[1],
              (RaruraVavManager::Chunk{repeated("a", 509), RaruraVavManager::Sources{{100, "，"}, {200, "。"}}}));
    EXPECT_EQ(chunks[2], (RaruraVavManager::Chunk{repeated("a", 190), RaruraVavManager::Sources{}}));
    // Without sources the pieces have none at all, while above a piece without marks gets an empty
    // table.
    for (const auto& chunk : RaruraVavManager::chunks(phonemes, std::nullopt)) EXPECT_FALSE(chunk.sources);

    // A boundary mark after the last blank wins; scalars are counted, not bytes.
    const std::string marked = repeated("ə", 300) + " " + repeated("ə", 200) + "." + repeated("ə", 100);
    const auto cut = RaruraVavManager::chunks(marked, std::nullopt);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].phonemes, repeated("ə", 300) + " " + repeated("ə", 200) + ".");
    EXPECT_EQ(cut[1].phonemes, repeated("ə", 100));

    // Text made only of blanks gives no piece at all, not an empty one.
    EXPECT_TRUE(RaruraVavManager::chunks(" \n ", std::nullopt).empty());
}

TEST_F(RaruraVavManagerTest, UpTo510ScalarsRunOnceWithTheWholeStringAndItsNormalisedText) {
    auto japanese = makeManager(RaruraVavVariant::japanese);
    const auto padded = japanese->synthesizeDetailed("  ab ab  ");
    EXPECT_EQ(padded.phonemes, "  ab ab  ");
    // The outer blanks are kept and have ids too: 9 scalars plus two framing ids.
    EXPECT_EQ(padded.inputIds.size(), 9u + 2u);
    EXPECT_EQ(padded.samples.size(), 6u);
    EXPECT_FALSE(padded.normalizedText);

    auto english = englishManager();
    const auto result = english->synthesizeDetailed("cab dab.");
    EXPECT_EQ(result.normalizedText, "cab dab.");
    EXPECT_EQ(result.phonemes, "æT æT.");
    EXPECT_EQ(result.inputIds.size(), 6u + 2u);
}

TEST_F(RaruraVavManagerTest, LongPhonemesAreSynthesisedInChunksAndJoined) {
    auto manager = englishManager();
    // 400 words of "æT": 1199 scalars, cut after the blanks at 509 and 1019.
    const std::string text = repeated("cab", 400, " ");
    const auto result = manager->synthesizeDetailed(text);
    // The result carries the full phoneme string, including the blanks that were dropped at the
    // cuts.
    EXPECT_EQ(result.phonemes, repeated("æT", 400, " "));
    EXPECT_EQ(result.normalizedText, text);
    EXPECT_EQ(result.inputIds.size(), (509u + 2u) + (509u + 2u) + (179u + 2u));
    // Three runs of 6 samples are put end to end, with no gap and no overlap.
    EXPECT_EQ(result.samples, std::vector<float>(18, 0.25f));
    EXPECT_EQ(result.acousticFrames, 3 * 10);
    EXPECT_FALSE(result.usedFastVocoder);

    // Without any break the cut falls after exactly 510.
    auto japanese = makeManager(RaruraVavVariant::japanese);
    const auto unbroken = japanese->synthesizeDetailed(repeated("a", 600));
    // Nothing is dropped at a forced cut, so 510 and 90 add up to the 600 of the input.
    EXPECT_EQ(unbroken.inputIds.size(), (510u + 2u) + (90u + 2u));
    EXPECT_EQ(unbroken.phonemes, repeated("a", 600));
}

TEST_F(RaruraVavManagerTest, AStopDuringALongCallEndsAsCancellation) {
    auto manager = makeManager(RaruraVavVariant::japanese);
    std::stop_source stop;
    // The stop comes while the voice of the first of two chunks is being fetched, so the call has
    // to notice it after it has begun its work.
    onVoice = [&](const std::string& voice) {
        if (voice == "af_sky") stop.request_stop();
    };
    EXPECT_THROW(manager->synthesizeDetailed(repeated("a", 600), "af_sky", 1.0f, stop.get_token()), CancellationError);
}

// Recovery

TEST_F(RaruraVavManagerTest, AChunkOverTheFrameCapIsSplitAtItsMiddlePause) {
    // With 8 frames an id, inputs of more than 250 ids go over the cap of 2000 frames.
    writeRepository(ScriptedChain{.framesPerId = 8.0});
    auto manager = makeManager(RaruraVavVariant::english);
    // 302 scalars and two framing ids at 8 frames each: 2432 frames.
    const std::string phonemes = repeated("a", 150) + ", " + repeated("a", 150);
    // No pauses are set yet, so there is no place to split at and the error reaches the caller.
    EXPECT_EQ(failureText([&] { manager->synthesizeFromPhonemesDetailed(phonemes); }),
              RaruraVavError::acousticFramesExceedCap(2432, 2000).what());

    // The pause of ", " (4 frames instead of 16) ends at 152, near the middle.
    manager->setPunctuationPauses({{",", 100ms}});
    const auto result = manager->synthesizeFromPhonemesDetailed(phonemes);
    EXPECT_EQ(result.phonemes, phonemes);
    EXPECT_EQ(result.samples.size(), 12u);
    EXPECT_EQ(result.inputIds.size(), (152u + 2u) + (150u + 2u));
    // The parts have 154 * 8 - 12 = 1220 and 152 * 8 = 1216 frames. Both are under the cap, though
    // their sum of 2436 is not.
    EXPECT_EQ(result.acousticFrames, 8 * (154 + 152) - 12);

    // A pause only at the end leaves nothing to split at.
    EXPECT_EQ(failureText([&] { manager->synthesizeFromPhonemesDetailed(repeated("a", 300) + ","); }),
              RaruraVavError::acousticFramesExceedCap(8 * 303 - 4, 2000).what());
}

TEST_F(RaruraVavManagerTest, PhonemeInputAbove510FailsAfterTheVoiceWasFetched) {
    auto manager = makeManager(RaruraVavVariant::english);
    // Ready phonemes are not cut into chunks as text is; one scalar above the limit is an error.
    EXPECT_EQ(failureText([&] { manager->synthesizeFromPhonemes(repeated("a", 511), "af_sky"); }),
              RaruraVavError::phonemeSequenceTooLong(511).what());
    // Both the load and the fetch of the requested voice come before the length check.
    EXPECT_EQ(voiceRequests, (std::vector<std::string>{"af_heart", "af_sky"}));
    // Exactly 510 is still accepted and gives 512 ids with the two framing ones.
    EXPECT_EQ(manager->synthesizeFromPhonemesDetailed(repeated("a", 510)).inputIds.size(), 512u);
}

// Voices and WAV

TEST_F(RaruraVavManagerTest, ANewDefaultVoiceReachesLaterCallsAndLaterChunks) {
    // The store is of the English variant, so its load asks for af_heart and the default voice
    // shows as a separate request.
    auto manager = makeManager(RaruraVavVariant::japanese, RaruraVavVariant::english, "af_sky");
    EXPECT_EQ(manager->defaultVoice(), "af_sky");
    // Fetching the first chunk's voice changes the default in mid-call.
    onVoice = [&](const std::string& voice) {
        if (voice == "af_sky") manager->setDefaultVoice("af_nova");
    };
    // The first 510 scalars have no break, so the cut falls there; the other 191 fit into a second
    // chunk. That chunk looks up the default voice anew and gets af_nova.
    manager->synthesizeDetailed(repeated("a", 600) + " " + repeated("a", 100));
    EXPECT_EQ(voiceRequests, (std::vector<std::string>{"af_heart", "af_sky", "af_nova"}));

    onVoice = nullptr;
    manager->setDefaultVoice("jf_alpha");
    manager->synthesize("ab");
    EXPECT_EQ(voiceRequests.back(), "jf_alpha");
}

TEST_F(RaruraVavManagerTest, ACallWaitingForItsVoiceLetsOtherCallsRun) {
    auto manager = makeManager(RaruraVavVariant::japanese, RaruraVavVariant::english, "af_heart");
    // The first promise reports that the slow call is inside its fetch, the second lets it go on.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    onVoice = [&](const std::string& voice) {
        // Only the slow call's voice may block; the main thread runs the same hook for af_nova and
        // would otherwise wait for itself.
        if (voice != "af_sky") return;
        entered.set_value();
        released.wait();
    };
    std::thread slow([&] { EXPECT_EQ(manager->synthesizeFromPhonemesDetailed("ab", "af_sky").samples.size(), 6u); });
    // Without this wait the second call could run before the first one has reached its fetch, and
    // the test would prove nothing.
    entered.get_future().wait();
    // The first call holds nothing of the manager while it waits.
    manager->setDefaultVoice("af_nova");
    EXPECT_EQ(manager->synthesizeFromPhonemesDetailed("ab").samples.size(), 6u);
    EXPECT_EQ(voiceRequests.back(), "af_nova");
    // Must come before the join, because the slow thread waits for it.
    release.set_value();
    slow.join();
}

TEST_F(RaruraVavManagerTest, WavSamplesAreTheResultTimes32767TruncatedAndClipped) {
    // Some values lie outside -1 to 1 to show the clipping, and others do not give whole numbers:
    // -0.7 * 32767 is about -22936.9 and is cut to -22936, where rounding would give -22937.
    writeRepository(ScriptedChain{.audio = {0.5, -0.25, 1.5, -2.0, 0.3, -0.7, 0.0, 1.0}});
    auto manager = makeManager(RaruraVavVariant::japanese);
    const auto detailed = manager->synthesizeFromPhonemesDetailed("ab");
    for (const auto& wav : {manager->synthesize("ab"), manager->synthesizeFromPhonemes("ab")}) {
        // The WAV header takes 44 bytes, and every sample is a 16-bit integer of 2 bytes.
        ASSERT_EQ(wav.size(), 44u + 2u * detailed.samples.size());
        std::uint32_t rate = 0;
        // The sample rate is at byte 24 of the header; copying avoids an unaligned read.
        std::memcpy(&rate, wav.data() + 24, 4);
        EXPECT_EQ(rate, 24000u);
        for (std::size_t i = 0; i < detailed.samples.size(); ++i) {
            std::int16_t sample = 0;
            std::memcpy(&sample, wav.data() + 44 + 2 * i, 2);
            // Clipping comes before the product, so -2.0 gives -32767 and the 16-bit range is not
            // exceeded.
            const float clipped = std::clamp(detailed.samples[i], -1.0f, 1.0f);
            EXPECT_EQ(sample, static_cast<std::int16_t>(std::trunc(clipped * 32767.0f))) << i;
        }
    }
    std::int16_t first = 0;
    // The third sample was scripted as 1.5 and must come out as the largest value instead of
    // wrapping to a negative one.
    std::memcpy(&first, manager->synthesize("ab").data() + 44 + 2 * 2, 2);
    EXPECT_EQ(first, 32767);
}

// End to end

TEST_F(RaruraVavManagerTest, AFreshFolderIsFilledFromTheHubOnceAndThenSpeaks) {
    TemporaryDirectory served;
    const ScriptedChain chain{.audio = testing::filledWith(6000, 0.125), .flexibleShapeMark = true};
    // The stages, the vocabulary and the voice are served from the ANE subfolder, the G2P model
    // and the lexicon from the root of the repository.
    testing::writeStageSet(served.path() / "ANE", chain);
    writeFile(served.path() / "ANE" / "vocab.json", vocabularyJson());
    writeFile(served.path() / "ANE" / "af_heart.bin", voiceBytes());
    writeG2PFolder(served.path());
    writeFile(served.path() / "us_lexicon_cache.json", englishLexicon);
    for (const auto& entry : fs::recursive_directory_iterator(served.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        hub.putFile(repository, "main", fs::relative(entry.path(), served.path()).generic_string(), {bytes});
    }

    TemporaryDirectory models;
    for (int round = 0; round < 2; ++round) {
        hub.clearRequests();
        // No store is passed, so the manager makes its own and the real downloads run against the
        // loopback hub. Both rounds use the same models folder but a new manager.
        RaruraVavManager manager(RaruraVavVariant::english, std::nullopt, models.path(),
                                 RaruraVavComputeUnits::cpuOnly());
        manager.initialize();
        EXPECT_TRUE(manager.isAvailable());
        const auto result = manager.synthesizeDetailed("Hello world.");
        // Three scripted durations of 2, 3 and 5 frames, 600 samples a frame.
        EXPECT_EQ(result.acousticFrames, 10);
        EXPECT_EQ(result.samples.size(), 10u * 600u);
        // The WAV for the same text has the header and 6000 samples of 2 bytes.
        EXPECT_EQ(manager.synthesize("Hello world.").size(), 44u + 2u * 6000u);
        // The first round has to download; the second must find everything on disk and send no
        // request at all.
        EXPECT_EQ(hub.requests().empty(), round == 1) << round;
    }
}

} // namespace
} // namespace korvane
