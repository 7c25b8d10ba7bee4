/*
 * Runs the speech manager against scripted models, so that each transcript follows from a table of
 * answers by encoder frame and decoder step and not from the sound. A helper writes a complete
 * model folder, the manager loads it, and the tests feed generated samples through the direct,
 * detailed and buffered entry points. Two static steps, token timings and rescoring results, are
 * checked without any models. The last fixture serves the same kind of folder from a local hub to
 * follow which encoder is downloaded. Transcribing needs loaded models, and cleanup takes them
 * away again.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/UnifiedAsrManager.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "StreamingTestModels.h"
#include "platform/foundation/FileContents.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvane::ASRError;
using korvane::ASRResult;
using korvane::DecodedToken;
using korvane::TokenTiming;
using korvane::UnifiedAsrManager;
using korvane::UnifiedConfig;
using korvane::UnifiedEncoderPrecision;
using korvane::UnifiedModelFamily;
using korvane::VocabularyRescorer;
using korvane::testing::buffer;
using korvane::testing::CountingDecoder;
using korvane::testing::ScriptedJoint;
using korvane::testing::ScriptedJointAnswer;
using korvane::testing::ScriptedOfflineEncoder;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;
using platform::testing::TemporaryDirectory;
using Answer = std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)>;

// The scripted joint answers this id where a frame has nothing to emit. A family with another
// blank id needs its own value passed to tokensAt, as the multilingual test does.
constexpr std::int64_t parakeetBlank = 1024;
// Frames the joint's table covers in one window. With windows starting 162 frames apart,
// neighbours share 188 - 162 = 26 frames, which the long-audio test relies on.
constexpr std::int64_t encoderFrames = 188;

// Only the family varies between tests. The expected durations, the 0.08 s frame times and the
// window starts all rest on these numbers, so changing one shifts expectations further down.
UnifiedConfig configOf(UnifiedModelFamily family) {
    return UnifiedConfig(70, 7, 1, 16000, 1280, 128, 2, 640, std::nullopt, 10, true, family);
}

// Cuts by length and does not look at the ending, so the name passed in must end in ".mlmodelc".
// The scripted models are given the bare name.
std::string stem(const std::string& bundle) {
    return bundle.substr(0, bundle.size() - std::string(".mlmodelc").size());
}

// Ids 1 to 4 each start a word, while 5 continues one. Id 99 is left out on purpose: tests emit it
// to get a token without a piece.
const std::string alphabetVocabJson =
    R"({"1": "\u2581alpha", "2": "\u2581bravo", "3": "\u2581charlie", "4": "\u2581delta", "5": "s"})";

// A model folder of the family: the scripted offline encoder of both
// precisions (local frame t in frame t), the counting decoder, a joint that
// answers `answer` by local frame and step, and the vocabulary.
fs::path writeFamilyFolder(const fs::path& folder, const UnifiedModelFamily& family, const Answer& answer) {
    fs::create_directories(folder);
    // Both encoders go into the folder, so one folder serves a manager of either precision, and a
    // test can damage one bundle and still load the other.
    for (const auto precision : {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16})
        ScriptedOfflineEncoder{.withPrompt = family.isNemotronMultilingual()}.write(
            folder, stem(family.offlineEncoderFile(precision)));
    CountingDecoder{2}.write(folder, stem(family.decoderFile()));
    ScriptedJoint joint;
    joint.frames = encoderFrames;
    // Scripts must stay within this step range. The longest one here reaches step 4, at local
    // frame 172.
    joint.steps = 12;
    joint.answer = answer;
    joint.write(folder, stem(family.jointDecisionFile()));
    platform::foundation::writeFileAtomically(alphabetVocabJson, folder / "vocab.json");
    // Published beside the models and not read.
    platform::foundation::writeFileAtomically("{}", folder / "metadata.json");
    return folder;
}

// Tokens (id, probability) at local frames, each the next emission of its
// window.
Answer tokensAt(std::map<std::int64_t, std::vector<std::pair<std::int64_t, float>>> script,
                std::int64_t blank = parakeetBlank) {
    return korvane::testing::tokensAtFrames(std::move(script), blank);
}

// A deterministic tone with amplitude 0.2 whose pitch factor climbs from 1.0 to about 1.05 and
// starts again every 5000 samples. Tests choose its length to set the clip's duration: 16000
// samples are one second. The words come from the joint's script, so a scripted frame has to lie
// inside the clip to be heard.
std::vector<float> warble(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.2f * std::sin(0.01f * static_cast<float>(i) * (1.0f + 0.00001f * static_cast<float>(i % 5000)));
    return samples;
}

class UnifiedAsrManagerTest : public ::testing::Test {
protected:
    // Gives back a manager that is ready to transcribe, with the int8 encoder. The counter puts
    // each call's models in a folder of their own, so a test can load several scripts in a row
    // without one overwriting another.
    std::unique_ptr<UnifiedAsrManager> loaded(const Answer& answer,
                                              UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish()) {
        auto manager =
            std::make_unique<UnifiedAsrManager>(std::nullopt, configOf(family), UnifiedEncoderPrecision::int8);
        manager->loadModels(writeFamilyFolder(tmp_ / ("models" + std::to_string(written_++)), family, answer));
        return manager;
    }

    TemporaryDirectory tmp_;
    int written_ = 0;
};

// A token starts at its frame times the frame length and lasts one frame unless something cuts it:
// frame 10 at 0.08 s gives 0.8 to 0.88. The next token's start and the clip's end can only shorten
// it, and the end is held at the start, so a clip of 0.7 s leaves an empty span at 0.8 and not a
// negative one.
TEST(UnifiedAsrManagerTimings, TokensBecomeFrameLongTimingsCutAtTheNextStartAndTheClipEnd) {
    const std::map<std::int64_t, std::string> vocabulary{{1, "\u2581alpha"}, {2, "s"}};
    struct Case {
        std::vector<DecodedToken> tokens;
        std::optional<double> clip;
        std::vector<std::pair<double, double>> spans;
    };
    const std::vector<Case> cases{
        {{{1, 10, 0.5f, 0}}, std::nullopt, {{0.8, 0.88}}},
        // A second token at the same frame cuts the first back to its start.
        {{{1, 10, 0.5f, 0}, {2, 10, 0.5f, 0}}, std::nullopt, {{0.8, 0.8}, {0.8, 0.88}}},
        {{{1, 10, 0.5f, 0}, {2, 11, 0.5f, 0}}, std::nullopt, {{0.8, 0.88}, {0.88, 0.96}}},
        // The last token ends at the clip's end, never before its start.
        {{{1, 10, 0.5f, 0}}, 0.85, {{0.8, 0.85}}},
        {{{1, 10, 0.5f, 0}}, 0.7, {{0.8, 0.8}}},
        // An id without a piece has no timing.
        {{{1, 10, 0.5f, 0}, {99, 11, 0.5f, 0}}, std::nullopt, {{0.8, 0.88}}},
    };
    for (const auto& test : cases) {
        const auto timings = UnifiedAsrManager::tokenTimings(test.tokens, 0.08, vocabulary, test.clip);
        // Sizes are asserted before the loop because it indexes both lists, and the case with id
        // 99 expects fewer timings than tokens.
        ASSERT_EQ(timings.size(), test.spans.size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_NEAR(timings[i].startTime, test.spans[i].first, 1e-12);
            EXPECT_NEAR(timings[i].endTime, test.spans[i].second, 1e-12);
        }
    }
    const auto first = UnifiedAsrManager::tokenTimings({{1, 10, 0.7f, 0}}, 0.08, vocabulary, std::nullopt);
    // The word mark becomes a leading space that stays in the timing's token, unlike in a
    // transcript, where the front is trimmed. That space is what tells a new word from a
    // continuation.
    EXPECT_EQ(first[0].token, " alpha");
    EXPECT_EQ(first[0].tokenId, 1);
    EXPECT_EQ(first[0].confidence, 0.7f);
    // With an empty vocabulary no id has a piece, so the list is empty even though a clip length
    // is given.
    EXPECT_TRUE(UnifiedAsrManager::tokenTimings({{1, 10, 0.7f, 0}}, 0.08, {}, 1.0).empty());
}

TEST(UnifiedAsrManagerRescoring, OnlyReplacementsMadeAreReportedAndTheRestOfTheResultStays) {
    ASRResult base;
    base.text = "call kate";
    base.confidence = 0.7f;
    base.duration = 2;
    base.tokenTimings = std::vector<TokenTiming>{{" call", 1, 0, 0.08, 0.7f}};
    VocabularyRescorer::RescoreOutput output;
    output.text = "call Cate ";
    output.detectedTerms = {"Cate", "Kai"};
    output.replacements.push_back({"kate", -3, "Cate", -1, true, "boosted"});
    // The fifth value decides whether a replacement was made. This one was rejected, so it must be
    // missing from the reported replacements and applied terms, yet "Kai" remains among the
    // detected terms.
    output.replacements.push_back({"call", -1, "Kai", -4, false, "worse"});
    output.wasModified = true;

    const ASRResult result = UnifiedAsrManager::applying(output, base);
    // The rescored text is taken as it is, trailing space included. Timings, confidence and
    // duration still come from the base result.
    EXPECT_EQ(result.text, "call Cate ");
    EXPECT_EQ(result.ctcDetectedTerms, (std::vector<std::string>{"Cate", "Kai"}));
    ASSERT_TRUE(result.ctcReplacements);
    ASSERT_EQ(result.ctcReplacements->size(), 1u);
    EXPECT_EQ(result.ctcReplacements->front().originalWord, "kate");
    EXPECT_EQ(result.ctcAppliedTerms, (std::vector<std::string>{"Cate"}));
    EXPECT_EQ(result.tokenTimings, base.tokenTimings);
    EXPECT_EQ(result.confidence, base.confidence);
    EXPECT_EQ(result.duration, base.duration);

    // With no replacement left that was made, both fields are absent rather than empty lists, so a
    // caller can test them for presence alone.
    output.replacements.front().shouldReplace = false;
    const ASRResult none = UnifiedAsrManager::applying(output, base);
    EXPECT_FALSE(none.ctcReplacements);
    EXPECT_FALSE(none.ctcAppliedTerms);
}

TEST_F(UnifiedAsrManagerTest, ModelsLoadWithTheirComputeUnitsAndNothingRunsWithoutThem) {
    MLModelConfiguration all;
    all.computeUnits = MLComputeUnits::all;
    struct Case {
        UnifiedEncoderPrecision precision;
        MLComputeUnits encoder;
    };
    const fs::path folder =
        writeFamilyFolder(tmp_ / "models", UnifiedModelFamily::parakeetEnglish(), tokensAt({{3, {{1, 0.9f}}}}));
    // The configuration asks for all compute units in both rounds. The fp16 encoder gets them, but
    // the int8 encoder is held to CPU and Neural Engine, and the decoder and joint run on the CPU
    // whatever was asked.
    for (const Case test : {Case{UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine},
                            Case{UnifiedEncoderPrecision::fp16, MLComputeUnits::all}}) {
        UnifiedAsrManager manager(all, configOf(UnifiedModelFamily::parakeetEnglish()), test.precision);
        EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
        EXPECT_THROW(manager.transcribe(warble(1600)), ASRError);
        manager.loadModels(folder);
        const auto units = manager.loadedComputeUnits();
        ASSERT_TRUE(units);
        EXPECT_EQ(units->encoder, test.encoder);
        EXPECT_EQ(units->decoder, MLComputeUnits::cpuOnly);
        EXPECT_EQ(units->jointDecision, MLComputeUnits::cpuOnly);
        EXPECT_EQ(manager.transcribe(warble(16000)), "alpha");
        // Cleanup returns the manager to its state before loading: transcribing throws again and
        // no compute units are reported.
        manager.cleanup();
        EXPECT_THROW(manager.transcribe(warble(16000)), ASRError);
        EXPECT_FALSE(manager.loadedComputeUnits());
    }
}

TEST_F(UnifiedAsrManagerTest, AnInt8EncoderThatFailsToLoadSuggestsTheFp16One) {
    const fs::path folder = writeFamilyFolder(tmp_ / "models", UnifiedModelFamily::parakeetEnglish(), tokensAt({}));
    const fs::path int8 =
        folder / UnifiedModelFamily::parakeetEnglish().offlineEncoderFile(UnifiedEncoderPrecision::int8);
    // Overwriting the program inside the int8 bundle makes that encoder alone fail to load. The
    // fp16 bundle beside it stays intact for the last check.
    platform::foundation::writeFileAtomically("not a program", int8 / "model.mil");

    std::string failure;
    const auto capture = platform::log::testing::captureJournal([&] {
        UnifiedAsrManager manager(std::nullopt, configOf(UnifiedModelFamily::parakeetEnglish()),
                                  UnifiedEncoderPrecision::int8);
        try {
            manager.loadModels(folder);
        } catch (const std::exception& error) {
            failure = error.what();
            // The message goes through standard error, which the capture keeps beside the journal
            // entries, and the checks below read it back from there.
            std::fprintf(stderr, "failure: %s\n", error.what());
        }
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto at = capture->standardError.find("failure: ");
    ASSERT_NE(at, std::string::npos) << "the load failure was not passed on";
    // Skips the nine characters of "failure: " and stops at the line break, so the comparison
    // holds for an error message of a single line.
    const std::string passedOn = capture->standardError.substr(at + 9, capture->standardError.find('\n', at) - at - 9);
    std::vector<std::string> errors;
    for (auto entry : capture->entries)
        if (entry["PRIORITY"] == "3") errors.push_back(entry["MESSAGE"]);
    // Priority 3 is the journal's error level. Exactly one such entry is expected, and it must end
    // with the same message the caller received, so the hint is logged while the original error is
    // passed on.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build "
                         "an execution plan on any compute unit even from an intact download \u2014 retry with "
                         "encoderPrecision: .fp16. Underlying error: " +
                             passedOn);

    // The 16-bit encoder still loads from the same folder.
    UnifiedAsrManager fp16(std::nullopt, configOf(UnifiedModelFamily::parakeetEnglish()),
                           UnifiedEncoderPrecision::fp16);
    EXPECT_NO_THROW(fp16.loadModels(folder));
}

TEST_F(UnifiedAsrManagerTest, DetailedResultsReportTextConfidenceAndDuration) {
    // Silence: nothing emitted.
    auto silent = loaded(tokensAt({}));
    // No token means no average to take, so the confidence is the floor of 0.1. The timings are
    // present but empty, and the duration still counts the silent samples: 24000 / 16000 = 1.5 s.
    const ASRResult silence = silent->transcribeDetailed(std::vector<float>(24000, 0.0f));
    EXPECT_EQ(silence.text, "");
    EXPECT_EQ(silence.confidence, 0.1f);
    EXPECT_EQ(silence.tokenTimings, std::vector<TokenTiming>{});
    EXPECT_EQ(silence.duration, 1.5);
    EXPECT_FALSE(silence.ctcReplacements);
    EXPECT_EQ(silent->transcribeDetailed({}).text, "");

    struct Case {
        std::map<std::int64_t, std::vector<std::pair<std::int64_t, float>>> script;
        std::string text;
        float confidence;
        std::size_t timings;
    };
    // Confidence is the mean of the token probabilities held between 0.1 and 1.0: 1.3 and 1.3 give
    // 1.0, and 0.05 gives 0.1. In the last case (0.9 + 0.3) / 2 = 0.6, though only one of the two
    // tokens has text and a timing.
    const std::vector<Case> cases{
        {{{2, {{1, 1.3f}}}, {5, {{2, 1.3f}}}}, "alpha bravo", 1.0f, 2},
        {{{2, {{1, 0.05f}}}}, "alpha", 0.1f, 1},
        // An id the vocabulary lacks counts in the confidence alone.
        {{{2, {{1, 0.9f}, {99, 0.3f}}}}, "alpha", 0.6f, 1},
    };
    for (const auto& test : cases) {
        auto manager = loaded(tokensAt(test.script));
        const ASRResult result = manager->transcribeDetailed(warble(16000));
        EXPECT_EQ(result.text, test.text);
        EXPECT_FLOAT_EQ(result.confidence, test.confidence);
        ASSERT_TRUE(result.tokenTimings);
        EXPECT_EQ(result.tokenTimings->size(), test.timings);
        EXPECT_EQ(result.duration, 1.0);
        // The same audio through the other entry point must give equal text and timings, so a
        // change to one path has to be carried over to the other.
        const auto withTimings = manager->transcribeWithTimings(warble(16000));
        EXPECT_EQ(withTimings.text, test.text);
        EXPECT_EQ(withTimings.tokenTimings, *result.tokenTimings);
    }
}

TEST_F(UnifiedAsrManagerTest, FinishTranscribesTheBufferOnce) {
    auto manager = loaded(tokensAt({{3, {{1, 0.9f}}}}));
    std::vector<std::string> heard;
    manager->setPartialTranscriptCallback([&](const std::string& text) { heard.push_back(text); });
    // Finishing with nothing buffered is allowed: it returns empty text and still calls the
    // callback once.
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(heard, std::vector<std::string>{""});

    manager->appendAudio(*buffer(warble(8000)));
    manager->appendAudio(*buffer(warble(8000)));
    // Processing does not decode here. All 8000 + 8000 samples stay buffered and the partial
    // transcript stays empty until finish runs the models over the whole buffer, empties it,
    // stores the text and reports it.
    manager->processBufferedAudio();
    EXPECT_EQ(manager->bufferedSampleCount(), 16000u);
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->finish(), "alpha");
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    EXPECT_EQ(manager->getPartialTranscript(), "alpha");
    EXPECT_EQ(heard, (std::vector<std::string>{"", "alpha"}));
    // Transcribing a buffer directly goes past the stream's own buffer and does not reach the
    // callback, as the count of two calls further down confirms.
    EXPECT_EQ(manager->transcribe(*buffer(warble(16000))), "alpha");
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);

    // A failed finish keeps the buffer; cleaning up forgets the text.
    manager->cleanup();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    manager->appendAudio(*buffer(warble(4000)));
    // Without models finish throws before it drops the samples or calls the callback, so the 4000
    // samples are still there afterwards. Reset is what discards them.
    EXPECT_THROW(manager->finish(), ASRError);
    EXPECT_EQ(manager->bufferedSampleCount(), 4000u);
    EXPECT_EQ(heard.size(), 2u);
    manager->reset();
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    EXPECT_EQ(manager->getPartialTranscript(), "");
}

TEST_F(UnifiedAsrManagerTest, TheMultilingualEncoderReceivesItsPrompt) {
    const auto family = UnifiedModelFamily::nemotronMultilingual(korvane::NemotronUnifiedLanguage::de);
    // The joint must answer with this family's own blank id. The folder's encoder is also written
    // with a prompt input, so reaching "bravo" takes a manager that supplies one.
    auto manager = loaded(tokensAt({{3, {{2, 0.9f}}}}, family.blankIdx()), family);
    EXPECT_EQ(manager->displayName(), "Nemotron Unified ASR 0.6B (de) (offline 15s batch)");
    EXPECT_EQ(manager->transcribe(warble(16000)), "bravo");
}

// 40 s in three windows (starting at frames 0, 162 and 324). Every window
// hears a word each 54 frames of its own audio, a third of the stride, so
// that the word at a frame is the same whichever window hears it: frame 172
// lies in the first two windows, frame 334 in the last two.
TEST_F(UnifiedAsrManagerTest, LongAudioIsDecodedInWindowsAndMergedAtTheSeams) {
    const Answer everyFiftyFourFrames = [](std::int64_t frame, std::int64_t step) {
        // Local frames 10, 64, 118 and 172 speak, as words 1, 2, 3 and 1. The step must equal the
        // word's number within the window, so after an emission the same frame answers blank, and
        // the decoder has to start afresh in each window for its first word to appear.
        if (frame % 54 == 10 && step == frame / 54 + 1) return ScriptedJointAnswer{1 + (frame / 54) % 3, 0.9f};
        return ScriptedJointAnswer{parakeetBlank};
    };
    auto manager = loaded(everyFiftyFourFrames);
    const auto result = manager->transcribeWithTimings(warble(640000));
    EXPECT_EQ(result.text, "alpha bravo charlie alpha bravo charlie alpha bravo charlie alpha");
    // Three windows hear four words each, twelve in all. The words at frames 172 and 334 are heard
    // twice and must be merged, which leaves ten. A seam that drops or doubles a word changes this
    // count.
    ASSERT_EQ(result.tokenTimings.size(), 10u);
    for (std::size_t i = 0; i < result.tokenTimings.size(); ++i) {
        // Times are on the clip's scale, not the window's: word 3 is at frame 172, or 13.76 s, and
        // the last at frame 496, or 39.68 s, just inside the 40 s.
        EXPECT_NEAR(result.tokenTimings[i].startTime, static_cast<double>(10 + 54 * i) * 0.08, 1e-9) << i;
        if (i > 0) {
            EXPECT_GE(result.tokenTimings[i].startTime, result.tokenTimings[i - 1].endTime) << i;
        }
    }
}

// The model hub on 127.0.0.1 through the real hub client, with the models
// folder in a temporary application-support folder.
class UnifiedAsrManagerLoadingTest : public ::testing::Test {
protected:
    // The data folder is redirected before any manager exists, which keeps downloads inside the
    // temporary folder. The staging folder has to be written before its files are collected for
    // the hub. Its script says "delta", a word no other test here expects alone.
    void SetUp() override {
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        const fs::path staging =
            writeFamilyFolder(tmp / "staging", UnifiedModelFamily::parakeetEnglish(), tokensAt({{3, {{4, 0.9f}}}}));
        const korvane::Repo repo = korvane::Repo::parakeetUnified;
        korvane::testing::hostFiles(hub, korvane::remotePath(repo), "main", korvane::testing::filesBelow(staging));
    }

    // Whether a file of the bundle was fetched from the `first` request on.
    bool requested(const std::string& bundle, std::size_t first) const {
        const auto requests = hub.requests();
        // The "/resolve/" part picks out file downloads, so a listing that merely mentions the
        // bundle does not count. The name is matched as a substring of the path.
        for (std::size_t i = first; i < requests.size(); ++i)
            if (requests[i].path.find("/resolve/") != std::string::npos &&
                requests[i].path.find(bundle) != std::string::npos)
                return true;
        return false;
    }

    // The settings are built from the hub, so the hub must stay declared before them. Members are
    // destroyed in reverse order, which keeps the hub alive until the settings are gone.
    platform::testing::LoopbackHub hub;
    korvane::testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(UnifiedAsrManagerLoadingTest, TheHubServesTheEncoderOfThePrecision) {
    const auto family = UnifiedModelFamily::parakeetEnglish();
    const std::string int8 = family.offlineEncoderFile(UnifiedEncoderPrecision::int8);
    const std::string fp16 = family.offlineEncoderFile(UnifiedEncoderPrecision::fp16);
    struct Case {
        UnifiedEncoderPrecision precision;
        std::string wanted;
        std::string other;
    };
    for (const Case& test :
         {Case{UnifiedEncoderPrecision::int8, int8, fp16 + "/"}, Case{UnifiedEncoderPrecision::fp16, fp16, int8}}) {
        // The hub's request list grows over both rounds, so its length is noted first and only
        // later requests are searched. Otherwise the int8 download of the first round would fail
        // the second.
        const std::size_t first = hub.requests().size();
        UnifiedAsrManager manager(std::nullopt, configOf(family), test.precision);
        // Each precision gets its own root folder, so the second round cannot find files the first
        // one left there.
        manager.loadModels(tmp / ("root-" + test.wanted), std::nullopt, {});
        EXPECT_EQ(manager.transcribe(warble(16000)), "delta");
        EXPECT_TRUE(requested(test.wanted, first));
        EXPECT_FALSE(requested(test.other, first)) << test.other;
    }
}

} // namespace
