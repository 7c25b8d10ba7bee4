// The StyleTTS2 manager over a models folder of tiny stage bundles (see
// StyleTTS2TestModels.h), the English G2P model as scripted bundles that
// answer "A" "a" for every word, a small lexicon and reference recordings
// written here. The text normalization engine answers nothing, so only the
// normaliser's own rewrites apply; downloads would go to a loopback hub.
// With alpha 1 the acoustic style is the seed's first noise value, so every
// result can be worked out by hand.
#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Manager.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Korvane/TTS/StyleTTS2/testing/StyleTTS2TestModels.h"
#include "Korvane/TTS/StyleTTS2/tests/StyleTTS2TestSupport.h"
#include "Korvane/TTS/tests/G2PModelBundles.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "Korvane/tests/StandardStreamCapture.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using styletts2::testing::expectStyleError;
using styletts2::testing::failureText;
using testing::expectedStageWaveform;
using Ids = std::vector<std::int32_t>;

// Shared by the calls to the manager and by chunk(), which draws the expected style value from it;
// the two must use the same seed for the samples to agree.
constexpr std::uint64_t seed = 11;

std::string repeated(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

// Without the words only the "I" entry is left, and its phoneme is not in the allowed set, so
// loading such a lexicon fails. The 255 and 256 phonemes of "long" and "longer" lie on either side
// of the chunk limit.
std::string lexiconJson(bool withWords) {
    const auto letters = [](int count) {
        std::string list;
        // The comma goes before each item but the first, as JSON allows none at the end: a count
        // of 3 gives ["a", "a", "a"].
        for (int i = 0; i < count; ++i) list += std::string(i ? ", " : "") + "\"a\"";
        return "[" + list + "]";
    };
    const std::string words =
        R"("hello": ["h", "ə", "l", "O"], "long": )" + letters(255) + R"(, "longer": )" + letters(256);
    return R"({"lower": {)" + (withWords ? words : "") + R"(}, "caseSensitive": {"I": ["I"]}})";
}

// The ids the cleaner gives a phoneme string, the pad first.
Ids idsOf(std::string_view phonemes) {
    return StyleTTS2TextCleaner::encode(phonemes, true);
}

// Each test gets a fresh root with the stage bundles under styletts2 and the G2P files and lexicon
// under kokoro, so initialize finds what it needs without a download. A test that wants something
// to be absent removes or redirects it before it calls initialize.
class StyleTTS2ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME leads to an empty temporary folder and CI is unset, so that neither the user's own
        // files nor the machine the tests run on can change a result.
        environment.set("HOME", home.path().string());
        environment.unset("CI");
        // The engine's functions are shared by the whole process. The ones in place before are
        // kept here so that TearDown can put them back for later tests.
        saved = TextNormalizationEngine::replace({nullptr, nullptr});
        testing::writeStyleTTS2Stages(root.path() / "styletts2");
        const fs::path kokoro = root.path() / "kokoro";
        platform::testing::writeFile(kokoro / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4},
            "id_to_phoneme": {"4": "A", "5": "a"}, "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3})");
        testing::writeG2PEncoder(kokoro);
        // The pairs lead from one token to the next: 1 starts the word and gives 4, 4 gives 5, and
        // 5 gives 2, which ends it. By the vocabulary above that is "A", "a", which the manager
        // turns into "eɪa".
        testing::writeG2PDecoder(kokoro, {{1, 4}, {4, 5}, {5, 2}}, 8);
        platform::testing::writeFile(kokoro / "us_lexicon_cache.json", lexiconJson(true));
        writeReference(reference(), platform::testing::sine(220.0, 24000.0, 12000, 0.4f));
    }
    // GoogleTest runs this even after a failed assertion in the test body, so the replaced engine
    // does not leak into the next test.
    void TearDown() override { TextNormalizationEngine::replace(saved); }

    fs::path reference() const { return root.path() / "reference.wav"; }
    // An empty list of samples is allowed and gives a recording without sound, which one of the
    // tests needs.
    static void writeReference(const fs::path& path, const std::vector<float>& samples) {
        const auto bytes = AudioWAV::data(samples, 24000.0, false);
        platform::testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
    }
    // The samples of one chunk whose ids are `ids`, with alpha 1.
    static std::vector<float> chunk(const Ids& ids) {
        // One frame per token follows from the default stages: round(4 * sigmoid(-20)) is 0, which
        // is raised to 1. A new noise source is made on each call, so each expected chunk starts
        // from the seed's first value, as each chunk of the manager must.
        return expectedStageWaveform(ids, 1, StyleTTS2NoiseSource(seed).nextGaussian());
    }

    // The settings take the hub, so the hub has to be declared first; members are destroyed in
    // reverse order and the hub then outlives them.
    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory home, root;
    TextNormalizationEngine::Functions saved{};
};

TEST_F(StyleTTS2ManagerTest, EveryOperationWaitsForInitialize) {
    // The models folder is complete, so the only thing the calls below lack is initialize.
    StyleTTS2Manager manager(root.path(), MLComputeUnits::all);
    EXPECT_FALSE(manager.isAvailable());
    const std::function<void()> calls[] = {
        [&] { manager.synthesize("hello", reference()); },
        [&] { manager.synthesizeIpa("ab", reference()); },
        [&] {
            manager.synthesizeTokenIds({1, 2}, reference());
        },
        [&] {
            manager.synthesizeTokenIds({1, 2}, std::vector<float>(80, 0.0f), 1);
        },
        [&] { manager.referenceMel(reference()); },
    };
    // Each way in must check for itself, including the overload that takes a ready mel and so
    // never opens a recording.
    for (const auto& call : calls) expectStyleError(call, StyleTTS2Error::notInitialized());
}

TEST_F(StyleTTS2ManagerTest, InitializeLoadsOnceAndAgainAfterCleanup) {
    int g2pChecks = 0, modelChecks = 0;
    auto resources = StyleTTS2Manager::Resources::resourceDownloader();
    // The original function is copied out before the member is replaced. If the wrapper called the
    // member instead, it would call itself without end.
    const auto ensureG2P = resources.ensureG2PAssets;
    resources.ensureG2PAssets = [&](const std::optional<fs::path>& directory) {
        ++g2pChecks;
        ensureG2P(directory);
    };
    const auto ensureModels = resources.storeDownloads.ensureDefaultModels;
    resources.storeDownloads.ensureDefaultModels = [&](const std::optional<fs::path>& directory) {
        ++modelChecks;
        return ensureModels(directory);
    };
    // The wrappers hold the counters and the original functions by reference, so those are
    // declared before the manager and outlive it.
    StyleTTS2Manager manager(root.path(), MLComputeUnits::all, resources);
    manager.initialize();
    // The second call must do nothing; the counts below stay at 1.
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(g2pChecks, 1);
    EXPECT_EQ(modelChecks, 1);

    // Cleanup takes the manager back to its state before initialize: calls fail again, and the
    // next initialize runs both checks a second time.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    expectStyleError([&] { manager.synthesize("hello", reference()); }, StyleTTS2Error::notInitialized());
    manager.initialize();
    EXPECT_EQ(g2pChecks, 2);
    EXPECT_EQ(modelChecks, 2);
    // The lexicon spells the word h, ə, l, O, and O is written out as oʊ before the cleaner sees
    // it, so four entries become five symbols.
    EXPECT_EQ(manager.synthesize("hello", reference(), 1.0f, 0.5f, seed), chunk(idsOf("həloʊ")));

    const auto created = StyleTTS2Manager::downloadAndCreate(root.path(), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(created->isAvailable());
    EXPECT_EQ(created->computeUnits(), MLComputeUnits::cpuOnly);
    // The files were all in place, so not one request may have gone out, whether from the first
    // load, the reload or downloadAndCreate.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2ManagerTest, TextIsSynthesisedInChunksOfAtMost255PhonemesWithOneSeed) {
    StyleTTS2Manager manager(root.path(), MLComputeUnits::all);
    manager.initialize();
    const auto synthesize = [&](std::string_view text) {
        // Beta weighs the prosodic half of the style, which has no part in the waveform of the
        // test stages, so 0.5 leaves no trace in the expected samples.
        return manager.synthesize(text, reference(), 1.0f, 0.5f, seed);
    };
    // Nothing to say still sends the pad alone.
    EXPECT_EQ(synthesize(""), chunk({0}));
    // Text of nothing but white space must end up the same as empty text.
    EXPECT_EQ(synthesize(" \n\t "), chunk({0}));
    EXPECT_EQ(synthesize("hello"), chunk(idsOf("həloʊ")));
    // 255 phonemes fit one chunk of 256 ids; 256 are cut, and the second
    // chunk draws the same noise as the first.
    EXPECT_EQ(synthesize("long"), chunk(idsOf(repeated("a", 255))));
    // Each chunk is encoded on its own and gets its own pad: the first has 256 ids, the second is
    // {0, 43}. Their samples are joined end to end, with no gap or cross-fade.
    std::vector<float> twoChunks = chunk(idsOf(repeated("a", 255)));
    const auto tail = chunk(idsOf("a"));
    twoChunks.insert(twoChunks.end(), tail.begin(), tail.end());
    EXPECT_EQ(synthesize("longer"), twoChunks);
    // A word no lexicon knows goes to the G2P model.
    EXPECT_EQ(synthesize("zzz"), chunk(idsOf("eɪa")));
}

TEST_F(StyleTTS2ManagerTest, IpaAndTokenIdsAreTakenAsTheyStand) {
    StyleTTS2Manager manager(root.path(), MLComputeUnits::all);
    manager.initialize();
    EXPECT_EQ(manager.synthesizeIpa("ab", reference(), 1.0f, 0.5f, seed), chunk({0, 43, 44}));
    // No chunking: 300 symbols and the pad fit no bucket.
    expectStyleError([&] { manager.synthesizeIpa(repeated("a", 300), reference(), 1.0f, 0.5f, seed); },
                     StyleTTS2Error::noBucketAvailable(301));
    // No pad added.
    const auto fromFile = manager.synthesizeTokenIds({5, 6, 7}, reference(), 1.0f, 0.5f, seed);
    // The ids begin with 5 and not with 0, so a pad slipped in by the manager would change both
    // length and values.
    EXPECT_EQ(fromFile, chunk({5, 6, 7}));
    const auto mel = manager.referenceMel(reference());
    // One frame per 300 samples plus one: 12000 / 300 + 1 = 41.
    EXPECT_EQ(mel.frames, 12000 / 300 + 1);
    // A caller may compute the mel once and hand it in with its frame count; the result must equal
    // that of the call that reads the recording.
    EXPECT_EQ(manager.synthesizeTokenIds({5, 6, 7}, mel.mel, mel.frames, 1.0f, 0.5f, seed), fromFile);
}

TEST_F(StyleTTS2ManagerTest, ReferenceAudioThatConvertsToNothingStillGivesAFrame) {
    StyleTTS2Manager manager(root.path(), MLComputeUnits::all);
    manager.initialize();
    const fs::path empty = root.path() / "empty.wav";
    writeReference(empty, {});
    // The same sum with no samples gives 0 / 300 + 1 = 1 frame, so the reference encoder never
    // gets an empty mel.
    EXPECT_EQ(manager.referenceMel(empty).frames, 1);
    // With alpha 1 nothing of the reference's acoustic half reaches the samples, so the expected
    // chunk is the same as for a real recording.
    EXPECT_EQ(manager.synthesizeTokenIds({0, 9}, empty, 1.0f, 0.5f, seed), chunk({0, 9}));

    const fs::path notAudio = root.path() / "notes.wav";
    platform::testing::writeFile(notAudio, "these are words, not samples");
    // One file exists but holds no audio and the other does not exist; both must come out as the
    // same kind of error.
    for (const auto& path : {notAudio, root.path() / "missing.wav"}) {
        try {
            manager.synthesize("hello", path);
            ADD_FAILURE() << "read " << path;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::unsupportedReferenceAudio);
            EXPECT_EQ(error.localizedDescription().rfind("StyleTTS2 reference audio could not be loaded: ", 0), 0u);
            // The fixed part of the message is 47 characters long, so more than 48 means that some
            // cause follows it.
            EXPECT_GT(error.localizedDescription().size(), 48u) << "no cause given";
        }
    }
    // Computing the mel alone reads the recording as well and must refuse it too; "no error"
    // stands for a call that threw nothing.
    EXPECT_NE(failureText([&] { manager.referenceMel(notAudio); }), "no error");
}

TEST_F(StyleTTS2ManagerTest, AnUnusableLexiconOnlyWarnsAndTheWordsGoToG2P) {
    const struct {
        std::string name;
        std::function<void(const fs::path&)> prepare;
        std::string cause;
    } cases[] = {
        {"missing", [](const fs::path&) {},
         "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)"},
        {"no allowed entries",
         [](const fs::path& folder) {
             platform::testing::writeFile(folder / "us_lexicon_cache.json", lexiconJson(false));
         },
         "Processing failed: us_lexicon_cache.json had no entries within the allowed token set"},
    };
    for (const auto& c : cases) {
        // The check passes, then the file is not (or no longer) usable.
        platform::testing::TemporaryDirectory lexiconFolder;
        c.prepare(lexiconFolder.path());
        auto resources = StyleTTS2Manager::Resources::resourceDownloader();
        // Only the lexicon check is redirected; the G2P files and the stages still come from root,
        // so the manager can fall back on them. The folder is declared before the manager and
        // lasts as long as it does.
        resources.ensureLexiconCache = [&](const std::optional<fs::path>&) { return lexiconFolder.path(); };
        StyleTTS2Manager manager(root.path(), MLComputeUnits::all, resources);
        // Standard error is captured around initialize alone, so the warning found below must come
        // from there.
        testing::StandardStreamCapture capture(STDERR_FILENO);
        manager.initialize();
        const std::string logged = capture.finish();
        // The text is searched for anywhere in the output, since a log line may carry more than
        // the message itself.
        EXPECT_NE(logged.find("Lexicon cache load failed (" + c.cause + "); falling back to G2P-only path"),
                  std::string::npos)
            << c.name << ": " << logged;
        EXPECT_TRUE(manager.isAvailable()) << c.name;
        // The same word gives "həloʊ" with the lexicon; "eɪa" shows that it went to the G2P model
        // instead.
        EXPECT_EQ(manager.synthesize("hello", reference(), 1.0f, 0.5f, seed), chunk(idsOf("eɪa"))) << c.name;
    }
}

TEST_F(StyleTTS2ManagerTest, ALexiconThatCannotBeFetchedEndsInitialize) {
    // The file has to go before initialize runs. Unlike an unusable lexicon, which only warns, one
    // that is absent and cannot be fetched is an error.
    fs::remove(root.path() / "kokoro" / "us_lexicon_cache.json");
    StyleTTS2Manager manager(root.path(), MLComputeUnits::all);
    const std::string text = failureText([&] { manager.initialize(); });
    // Only the beginning is compared, as the rest is the cause reported by the failed download.
    EXPECT_EQ(text.rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0u) << text;
    EXPECT_FALSE(manager.isAvailable());
    // The lexicon is the only file asked for, and it is asked for once: no retry follows the
    // failure.
    EXPECT_EQ(hub.requests().size(), 1u);
}

} // namespace
} // namespace korvane
