/*
 * Exercises speech synthesis from the single sampling draw up to the manager's log lines, with
 * small scripted models written to temporary folders. The sampler and cache-seeding tests call the
 * synthesizer's static functions directly. The synthesis tests load a model set and run whole
 * calls, where the script decides each token and the codec echoes the codes back as samples. The
 * hub tests publish the same files on a loopback server, then remove some from the cache or the
 * server to see what is fetched and which error comes out. The hub fixture sets the environment
 * before anything is loaded, because the registry address and the default cache folder are taken
 * from it.
 */
#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/NeuTTS/NeuTtsConstants.h"
#include "Korvane/TTS/NeuTTS/NeuTtsManager.h"
#include "Korvane/TTS/NeuTTS/NeuTtsModels.h"
#include "Korvane/TTS/NeuTTS/NeuTtsPrompt.h"
#include "Korvane/TTS/NeuTTS/NeuTtsSynthesizer.h"
#include "Korvane/TTS/NeuTTS/testing/NeuTtsTestModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"
#include "platform/foundation/PosixError.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Ids = testing::NeuTtsTestIds;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::LoopbackHub;
using Synthesizer = NeuTtsSynthesizer;

// Turns a call's outcome into one string to compare. Handlers are tried in order, so a model error
// gives the fixed text instead of its own message, and a test that expects a validation message
// also shows that no model failed first.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const platform::coreml::MLModelError&) {
        return "a model ran";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// Binary mode keeps the bytes as they are, which matters for model files served through the hub. A
// file that can't be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Keeps the order in which the entries were captured, so callers can index the result by position.
std::vector<std::string> messages(const platform::log::testing::JournalCapture& capture, const std::string& category) {
    std::vector<std::string> found;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == category) found.push_back(entry["MESSAGE"]);
    return found;
}

// Every step answers `token` strongly and the end token more strongly.
testing::NeuTtsScript steady(std::int64_t token, float end = 100.0f) {
    // The gaps are wide enough that the random draw doesn't matter: at temperature 1, a lead of 50
    // leaves the loser a chance of about e^-50. Passing an `end` below 50 makes `token` win
    // instead.
    testing::NeuTtsScript script;
    script.rows = {{{token, 50.0f}, {Ids::generationEnd, end}}};
    return script;
}

TEST(NeuTtsSamplerTest, TopKSlotsAndDraws) {
    // Temperature 0 behaves as 1e-6: the top score wins whatever the draw.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        SplitMix64 rng(seed);
        // The gap of 0.0005 divided by 1e-6 is 500, so id 1 takes practically the whole
        // probability even though id 0 is so close.
        EXPECT_EQ(Synthesizer::sampleTopK({1.0f, 1.0005f, 0.9f}, 3, 0.0f, std::nullopt, rng), 1);
        // SplitMix64 adds this constant to its state once per draw, so a single increment proves
        // that exactly one number was taken.
        EXPECT_EQ(rng.state, SplitMix64(seed).state + 0x9E3779B97F4A7C15ull) << "one draw";
    }
    // Equal scores for the last slot: the lower id keeps it.
    SplitMix64 rng(1);
    EXPECT_EQ(Synthesizer::sampleTopK({1.0f, 1.0f, 1.0f}, 1, 1.0f, std::nullopt, rng), 0);
    // The excluded id never enters.
    EXPECT_EQ(Synthesizer::sampleTopK({9.0f, 1.0f, 1.0f}, 1, 1.0f, 0, rng), 1);
    // No score that enters: the first slot without a draw.
    SplitMix64 untouched(4);
    // NaN loses every comparison, so no id enters a slot and the slot's initial -1 comes back.
    EXPECT_EQ(Synthesizer::sampleTopK({NAN, NAN}, 2, 1.0f, std::nullopt, untouched), -1);
    EXPECT_EQ(untouched.state, 4u);
}

// A top-k beyond the number of candidates must give the same choice from the same draw as the
// exact count. With four logits the exact count is 4, or 3 when one id is excluded.
TEST(NeuTtsSamplerTest, ATopKAboveTheLogitCountActsAsTheCount) {
    const std::vector<float> logits = {0.5f, 0.1f, 0.3f, 0.2f};
    for (std::uint64_t seed = 0; seed < 30; ++seed)
        for (std::optional<std::int64_t> excluded : {std::optional<std::int64_t>(), std::optional<std::int64_t>(2)}) {
            // Two generators with the same seed, so both calls see the same random number and any
            // difference comes from top-k alone.
            SplitMix64 wide(seed), exact(seed);
            const auto chosen = Synthesizer::sampleTopK(logits, 100000, 1.0f, excluded, wide);
            EXPECT_EQ(chosen, Synthesizer::sampleTopK(logits, excluded ? 3 : 4, 1.0f, excluded, exact));
            EXPECT_GE(chosen, 0);
            // Without an exclusion this compares with -1, which the line above already rules out.
            EXPECT_NE(chosen, excluded.value_or(-1));
        }
}

// Two layers of eight half values.
class NeuTtsStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = std::make_unique<platform::coreml::MLModel>(testing::writeNeuTtsDecode(folder.path(), {}));
    }
    // Copies one named cache out as floats, inside the callback that lends the array, so the
    // values can be compared after the state changes.
    std::vector<float> buffer(platform::coreml::MLState& state, const std::string& name) {
        std::vector<float> values;
        state.withMultiArray(name, [&](MLMultiArray& array) {
            for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array.value(i)));
        });
        return values;
    }
    // Fills the array with 0.1 * i - 0.5, so index 0 holds -0.5 and index 11 about 0.6. Most of
    // these have no exact half-precision form, so rounding takes part in the comparison.
    static std::shared_ptr<MLMultiArray> source(std::int64_t count, MLMultiArrayDataType type) {
        auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{count}, type);
        for (std::int64_t i = 0; i < count; ++i) array->setValue(i, 0.1 * static_cast<double>(i) - 0.5);
        return array;
    }
    // Declared before the model, so the model is destroyed first, while its files still exist.
    platform::testing::TemporaryDirectory folder;
    std::unique_ptr<platform::coreml::MLModel> model;
};

TEST_F(NeuTtsStateTest, HalfAndSingleSourcesSeedAlike) {
    const auto half = model->makeState();
    const auto single = model->makeState();
    Synthesizer::seedState(*half, *source(16, MLMultiArrayDataType::float16), *source(16, MLMultiArrayDataType::float16),
                           2, 8);
    // The single-precision twin holds the same values before rounding.
    auto twin = source(16, MLMultiArrayDataType::float32);
    // The values are read back from a half-precision array, so they are already rounded and
    // writing them to a half cache changes nothing more. Filling the twin from the formula would
    // round twice, through single and then half.
    for (std::int64_t i = 0; i < 16; ++i)
        twin->setValue(i, source(16, MLMultiArrayDataType::float16)->value(i));
    Synthesizer::seedState(*single, *twin, *twin, 2, 8);
    for (const char* name : {"kv_k_0", "kv_k_1", "kv_v_0", "kv_v_1"})
        EXPECT_EQ(buffer(*half, name), buffer(*single, name)) << name;
    // Guards against two equal but empty results. Element 3 of the second layer comes from source
    // index 8 + 3 = 11, which is about 0.6.
    EXPECT_NE(buffer(*half, "kv_k_1")[3], 0.0f);
}

TEST_F(NeuTtsStateTest, ShortOrIntegerSourcesAreRefusedBeforeAnyWrite) {
    const auto state = model->makeState();
    const auto full = source(16, MLMultiArrayDataType::float32);
    // Two layers of eight values need 16, so 15 is one short.
    EXPECT_EQ(failure([&] { Synthesizer::seedState(*state, *source(15, MLMultiArrayDataType::float32), *full, 2, 8); }),
              "Model output 'kv_k' missing or has unexpected type");
    EXPECT_EQ(failure([&] { Synthesizer::seedState(*state, *full, *source(16, MLMultiArrayDataType::int32), 2, 8); }),
              "Model output 'kv_v' missing or has unexpected type");
    // The sources are long enough for three layers, but the state has only two, so the name kv_k_2
    // is the one that fails.
    EXPECT_EQ(failure([&] { Synthesizer::seedState(*state, *source(24, MLMultiArrayDataType::float32),
                                                   *source(24, MLMultiArrayDataType::float32), 3, 8); }),
              "Model output 'kv_k_2' missing or has unexpected type");
    // The three-layer call had valid targets for layers 0 and 1, so zeros here show that all the
    // names are checked before the first value is written.
    for (const char* name : {"kv_k_0", "kv_k_1", "kv_v_0", "kv_v_1"})
        EXPECT_EQ(buffer(*state, name), std::vector<float>(8, 0.0f)) << name;
    // The type is reported by its raw number, in the place where the message otherwise holds an
    // output name.
    EXPECT_EQ(failure([&] { Synthesizer::floatBuffer(MLMultiArray({2}, MLMultiArrayDataType::int32)); }),
              "Model output 'unexpected dataType 131104' missing or has unexpected type");
}

class NeuTtsSynthesizerTest : public ::testing::Test {
protected:
    // Each call writes into its own numbered folder, so a test can hold several model sets at
    // once. The layout passed to the loader has to be the one the files were written with.
    std::shared_ptr<const NeuTtsModels> load(testing::NeuTtsModelOptions options) {
        const fs::path root = folder.path() / std::to_string(sets++);
        testing::writeNeuTtsRepository(root / "neutts-2e", options);
        return std::make_shared<const NeuTtsModels>(NeuTtsModels::load(root, {}, options.layout));
    }
    // Temperature, emotion and seed are fixed, so two runs differ only through the models or the
    // arguments given.
    static Synthesizer::Result run(const std::shared_ptr<const NeuTtsModels>& models, const std::string& text = "ab",
                                   const std::string& speaker = "emily", std::int64_t topK = 50) {
        return Synthesizer(models).synthesize(text, speaker, "neutral", 1.0f, topK, 9);
    }
    platform::testing::TemporaryDirectory folder;
    int sets = 0;
};

TEST_F(NeuTtsSynthesizerTest, TheEndTokenWaitsForFiftyTokens) {
    const auto models = load({{2, 8}, steady(Ids::speech0 + 7)});
    const auto result = run(models);
    // The end token scores highest from the first step but is held back for 50 tokens. It is then
    // chosen as the 51st, which counts as generated but carries no code, hence 51 tokens and 50
    // codes.
    EXPECT_EQ(result.generatedTokenCount, 51);
    EXPECT_EQ(result.codeCount, 50);
    EXPECT_EQ(result.samples, std::vector<float>(50, 7.0f)) << "the echo codec returns the codes";
    EXPECT_GT(result.prefillSeconds, 0.0);
}

TEST_F(NeuTtsSynthesizerTest, AFullPromptLeavesRoomFor1279Tokens) {
    // No end token ever: the loop runs to the last cache position.
    const auto models = load({{2, 8}, steady(Ids::speech0 + 3, -100.0f)});
    // The speaker's reference is read at synthesis, not at load, so overwriting it after load()
    // takes effect.
    const fs::path sample = models->repoDir / "samples" / "paul.json";
    // Start, the encoded space, end, generation start and 764 codes.
    std::ofstream(sample) << NeuTtsPrompt::SpeakerReference{std::vector<std::int64_t>(764, 5), ""}.toJson();
    const auto full = Synthesizer(models).synthesize("", "paul", "neutral", 1.0f, 50, 1);
    // The prompt fills all 768 positions of the prefill window and generation stops at 2047, so
    // 2047 - 768 = 1279 tokens remain.
    EXPECT_EQ(full.generatedTokenCount, 1279);
    // A short prompt runs longer than the codec takes: only 2000 codes
    // reach it, all are counted.
    const auto shortPrompt = run(models);
    // The prompt for "ab" with this speaker is 11 ids long, which leaves 2036 tokens, all of them
    // codes because the end token never wins.
    EXPECT_EQ(shortPrompt.codeCount, 2047 - 11);
    EXPECT_EQ(shortPrompt.samples.size(), 2000u);
}

// Pins the order of the checks: the speaker name, then top-k, then the reference file, and only
// then the models.
TEST_F(NeuTtsSynthesizerTest, ChecksBeforeAnythingIsRead) {
    testing::NeuTtsModelOptions options{{2, 8}, steady(Ids::speech0)};
    // With the trap set, a check that came after prefill would surface as a different text from
    // the one expected.
    options.trapPrefill = true;
    const auto models = load(options);
    // Removed after loading, so the two argument checks must succeed without touching a speaker
    // file.
    fs::remove_all(models->repoDir / "samples");
    // Names are matched exactly, so "Emily" is as unknown as "bob".
    for (const std::string speaker : {"Emily", "bob"})
        EXPECT_EQ(failure([&] { run(models, "ab", speaker); }),
                  "Unknown speaker '" + speaker + "'. Available: emily, paul, sophie, steven");
    EXPECT_EQ(failure([&] { run(models, "ab", "emily", 0); }), "topK must be at least 1, got 0");
    EXPECT_THROW(run(models, "ab", "emily", 1), platform::foundation::PosixError) << "the reference is read next";
}

TEST_F(NeuTtsSynthesizerTest, TokensWithoutCodesAreNoSpeech) {
    // Token 12 is an ordinary id below the speech range. The loop still produces tokens, but none
    // turns into a code, and that is reported as an error instead of returning empty audio.
    const auto models = load({{2, 8}, steady(12)});
    EXPECT_EQ(failure([&] { run(models); }), "The language model produced no speech tokens");
}

TEST_F(NeuTtsSynthesizerTest, HalfPrecisionCachesSynthesizeAlike) {
    testing::NeuTtsModelOptions options{{2, 8}, steady(Ids::speech0 + 2)};
    const auto single = run(load(options));
    // Changes only the cache type. The script fixes the tokens, so equal samples mean that
    // half-precision caches pass through seeding and decoding without being refused.
    options.halfCaches = true;
    EXPECT_EQ(run(load(options)).samples, single.samples);
}

// A private HOME and a hub serving the repository.
class NeuTtsHubTest : public ::testing::Test {
protected:
    // The variables are set before any load. Offline mode is switched off explicitly because it is
    // a static setting that an earlier test could have left on. Each served file is published
    // under its path relative to the repository, with forward slashes.
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.set("HOME", home.path().string());
        ModelHub::setOfflineMode(false);
        testing::writeNeuTtsRepository(served.path(), {{2, 8}, steady(Ids::speech0 + 1)});
        for (const auto& entry : fs::recursive_directory_iterator(served.path()))
            if (entry.is_regular_file())
                hub.putFile(repository, "main", fs::relative(entry.path(), served.path()).generic_string(),
                            {readFile(entry.path())});
    }
    fs::path repoDir() const { return root.path() / "neutts-2e"; }
    // The recursive copy puts the contents of the served folder into the target, not the folder
    // itself, so the result has the layout the loader expects.
    void copyToCache() {
        fs::create_directories(repoDir());
        fs::copy(served.path(), repoDir(), fs::copy_options::recursive);
    }
    // Counts the requests for one file on the main revision; 0 means that it came from the cache.
    std::size_t fetches(const std::string& path) const {
        return hub.requests(LoopbackHub::resolvePath(repository, "main", path)).size();
    }
    NeuTtsModels load() { return NeuTtsModels::load(root.path(), {}, {2, 8}); }

    const std::string repository = "Brellwick/neutts-2e-coreml";
    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory served;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;
};

TEST_F(NeuTtsHubTest, ACompleteFolderLoadsWithoutTheNetwork) {
    copyToCache();
    auto capture = platform::log::testing::captureJournal([&] { load(); });
    // The capture comes back empty where the system doesn't permit a private mount namespace, so
    // the test is skipped there, not failed.
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(messages(*capture, "NeuTtsModels"),
              (std::vector<std::string>{"NeuTTS-2E assets found in cache at " + repoDir().string()}))
        << capture->standardError;
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(load().repoDir, repoDir());
    // The root is passed explicitly, so the default cache under HOME must not even be created.
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST_F(NeuTtsHubTest, AMissingSpeakerFileIsFetchedAloneAfterTheDownload) {
    copyToCache();
    fs::remove(repoDir() / "samples" / "sophie.json");
    load();
    EXPECT_EQ(readFile(repoDir() / "samples" / "sophie.json"), readFile(served.path() / "samples" / "sophie.json"));
    // Sophie's file is requested once and the others not at all, so one gap doesn't cause the
    // whole set to be fetched again.
    for (const auto& speaker : NeuTtsConstants::speakers())
        EXPECT_EQ(fetches("samples/" + speaker + ".json"), speaker == "sophie" ? 1u : 0u) << speaker;
}

TEST_F(NeuTtsHubTest, ASpeakerFile404NamesIt) {
    copyToCache();
    fs::remove(repoDir() / "samples" / "emily.json");
    // The file has to be gone from both the cache and the hub; otherwise the loader would find it
    // or fetch it.
    hub.removeResource(LoopbackHub::resolvePath(repository, "main", "samples/emily.json"));
    try {
        load();
        // Without this line a load that succeeds would pass the test, as the checks sit in the
        // handler.
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.errorCase().description, "neutts samples/emily.json");
        EXPECT_EQ(error.errorCase().statusCode, 404);
    }
    // The failed request must leave nothing behind, or the next load would take the file as
    // present.
    EXPECT_FALSE(fs::exists(repoDir() / "samples" / "emily.json"));
}

TEST_F(NeuTtsHubTest, ATokenizerTheDownloadDidNotBringFailsToRead) {
    copyToCache();
    fs::remove(repoDir() / "tokenizer.json");
    hub.removeResource(LoopbackHub::resolvePath(repository, "main", "tokenizer.json"));
    // Unlike a missing speaker file, this doesn't surface as a download error; it appears when the
    // tokenizer is opened.
    EXPECT_THROW(load(), platform::foundation::PosixError);
}

TEST_F(NeuTtsHubTest, ManagerLoadsOnceAndLogsEachCall) {
    // The manager is given no folder, so it uses the default cache under the private HOME. Filling
    // that beforehand keeps the network out of the test.
    const fs::path cache = home.path() / ".cache" / "korvane" / "Models" / "neutts-2e";
    fs::create_directories(cache);
    fs::copy(served.path(), cache, fs::copy_options::recursive);
    auto capture = platform::log::testing::captureJournal([&] {
        NeuTtsManager manager(NeuTtsStateLayout{2, 8});
        const auto audio = manager.synthesize("ab", "emily", "neutral", 1.0f, 50, 3);
        // A wrong result is written to standard error, which the test later requires to be empty.
        if (audio.sampleRate != 24000 || audio.samples.size() != 50) std::cerr << "unexpected audio\n";
        // The first synthesize() has already loaded the models, so this call must add neither a
        // load nor a log line.
        manager.initialize();
        manager.synthesize("ab", "steven", "happy", 1.0f, 50, 3);
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(capture->standardError, "");
    const auto lines = messages(*capture, "NeuTtsManager");
    // One ready line and two synthesis lines. The assertion ends the test on a mismatch, because
    // the lines below index up to 2.
    ASSERT_EQ(lines.size(), 3u) << capture->standardError;
    EXPECT_EQ(lines[0], "NeuTTS-2E models ready");
    for (int i : {1, 2}) {
        // rfind with position 0 is a prefix test. The 50 samples at 24000 per second last about
        // 0.002 seconds, printed as 0.00; the timings after the prefix vary and aren't compared.
        EXPECT_EQ(lines[i].rfind("Synthesized 0.00s (50 codes): prefill ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("ms/token, codec "), std::string::npos) << lines[i];
    }
    EXPECT_EQ(messages(*capture, "NeuTtsModels").size(), 1u);
    EXPECT_TRUE(hub.requests().empty());
}

// Checks the arithmetic with fixed numbers: 60000 samples / 24000 = 2.50 s, and 126 * 12.3 ms over
// 126 tokens is 12.3 ms each. The 140.5 ms and 80.5 ms print as 140 and 80.
TEST(NeuTtsManagerTimingTest, TimingLine) {
    Synthesizer::Result result;
    result.samples.resize(60000);
    result.codeCount = 125;
    result.prefillSeconds = 0.1405;
    result.decodeSeconds = 126 * 0.0123;
    result.generatedTokenCount = 126;
    result.codecSeconds = 0.0805;
    EXPECT_EQ(NeuTtsManager::timingLine(result),
              "Synthesized 2.50s (125 codes): prefill 140ms, decode 12.3ms/token, codec 80ms");
    // With no tokens the decode time is divided by 1 instead of 0, so 0.0123 s still prints as
    // 12.3 ms per token.
    result.generatedTokenCount = 0;
    result.decodeSeconds = 0.0123;
    EXPECT_NE(NeuTtsManager::timingLine(result).find("decode 12.3ms/token"), std::string::npos);
}

} // namespace
} // namespace korvane
