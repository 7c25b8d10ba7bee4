/*
 * Runs sessions against a local hub and checks how streams, engines and the loaded model set are
 * shared, refused and torn down. SetUp writes model folders and hosts them, the session under test
 * downloads what it needs, and the hub's request log then shows what was fetched. Two of the tests
 * run their session inside runLogged, gather what they see in one outcome string and compare it
 * before turning to the log lines. The outcome comes first because the messages may be
 * unavailable, in which case the rest of the test is skipped.
 */
#include "Korvane/Streaming/SlidingWindowAsrError.h"
#include "Korvane/Streaming/SlidingWindowAsrManager.h"
#include "Korvane/Streaming/SlidingWindowAsrSession.h"
#include "Korvane/Streaming/StreamingAsrManager.h"
#include "Korvane/Streaming/StreamingUnifiedAsrManager.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "StreamingTestModels.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvane::AudioSource;
using korvane::Repo;
using korvane::SlidingWindowAsrConfig;
using korvane::SlidingWindowAsrError;
using korvane::SlidingWindowAsrSession;
using korvane::StreamingAsrManager;
using korvane::StreamingModelVariant;
using platform::testing::TemporaryDirectory;

// An engine whose reset fails, as no real one does on demand.
class FailingResetEngine final : public StreamingAsrManager {
public:
    std::string displayName() const override { return "failing"; }
    // Succeeds without any models, so the session can register this engine although the hub hosts
    // nothing for the variant it stands in for.
    void loadModels() override {}
    void appendAudio(const platform::audio::PcmBuffer&) override {}
    void processBufferedAudio(std::stop_token) override {}
    std::string finish(std::stop_token) override { return {}; }
    void reset() override { throw std::runtime_error("reset refused"); }
    void cleanup() noexcept override {}
    void setPartialTranscriptCallback(TranscriptCallback) override {}
    std::string getPartialTranscript() const override { return {}; }
};

std::string yes(bool value) {
    return value ? "yes" : "no";
}

// Matches whole lines, not substrings. The tests compare counts rather than positions, which
// leaves the order of the lines open.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The hub on 127.0.0.1 serves a level-coded v3 Parakeet set and the unified
// 2080 ms streaming models; the package's models folder lies in a temporary
// application-support folder.
class SlidingWindowAsrSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.environment.set("XDG_DATA_HOME", (tmp.path() / "data").string());
        korvane::testing::writeLevelCodedParakeetFolder(tmp.path() / "staging-v3");
        v3Files = korvane::testing::filesBelow(tmp.path() / "staging-v3");
        korvane::testing::hostFiles(hub, korvane::remotePath(Repo::parakeetV3), "main", v3Files);
        const korvane::UnifiedConfig config = *StreamingModelVariant::parakeetUnified2080ms.unifiedConfig();
        // Token 1 is scripted at frame 3 and the vocabulary spells it as the word-start mark
        // U+2581 followed by hello, which is why the cleanup test expects the partial transcript
        // hello.
        korvane::testing::writeUnifiedStreamingFolder(tmp.path() / "staging-unified", config,
                                                      korvane::testing::tokensAtFrames({{3, {{1, 0.9f}}}}, 1024),
                                                      R"({"1": "\u2581hello"})");
        korvane::testing::hostFiles(hub, korvane::remotePath(Repo::parakeetUnified), "main",
                                    korvane::testing::filesBelow(tmp.path() / "staging-unified"));
    }

    // The files of the repository fetched so far, each as often as fetched.
    std::vector<std::string> fetched(Repo repo) const {
        // Keeps the requests below this repository's resolve path and strips that prefix, so a
        // file of revision main is listed as main/ followed by its path.
        const std::string prefix = "/" + std::string(korvane::remotePath(repo)) + "/resolve/";
        std::vector<std::string> paths;
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        // Sorting takes the download order out of the comparison, while a file fetched twice stays
        // in the list twice and makes it differ from the expected one.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Declared before settings, which is built from it. Members are destroyed in reverse order, so
    // the settings go away while the hub still exists.
    platform::testing::LoopbackHub hub;
    korvane::testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
    korvane::testing::RepositoryFiles v3Files;
};

TEST_F(SlidingWindowAsrSessionTest, OneStreamPerSourceAllOnOneDownloadedModelSet) {
    const auto run = korvane::testing::runLogged(tmp.path(), [] {
        SlidingWindowAsrSession session;
        // Two creations for one source at once: the second waits and finds
        // the first one's stream.
        std::shared_ptr<korvane::SlidingWindowAsrManager> first;
        std::shared_ptr<korvane::SlidingWindowAsrManager> second;
        // Either thread may come first, so it is open which of the two configurations the shared
        // stream carries; the test compares only the pointers. The racing thread writes first,
        // which is read only after the join.
        std::thread racing([&] { first = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig()); });
        second = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming());
        racing.join();
        const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig());
        std::string outcome = "same " + yes(first == second) + ", distinct " + yes(system != first) + ", streams " +
                              std::to_string(session.activeStreams().size());
        outcome += ", registered " + yes(session.getStream(AudioSource::microphone) == first);

        // Both recognizers run on the shared set.
        const korvane::testing::Speech said = korvane::testing::speech(80000);
        // Each recognizer gets the same 80000 samples, 5 s at 16 kHz, and must return the whole
        // text, so finishing one stream may not spoil the shared set for the other.
        for (const auto& stream : {first, system}) {
            korvane::testing::streamAll(*stream, said.samples);
            outcome += ", heard " + yes(stream->finish() == said.text);
        }
        session.removeStream(AudioSource::system);
        // The second removal finds no stream for the source. It must change nothing and log
        // nothing more: the Removed line is expected once below, and the microphone stream is the
        // one left.
        session.removeStream(AudioSource::system);
        outcome += ", left " + std::to_string(session.activeStreams().size());
        return outcome;
    });
    EXPECT_EQ(run.outcome, "same yes, distinct yes, streams 2, registered yes, heard yes, heard yes, left 1");
    // Every file of the set was fetched once.
    std::vector<std::string> expected;
    // The fetched list is sorted, so the comparison also relies on v3Files yielding its paths in
    // sorted order.
    for (const auto& [path, content] : v3Files) expected.push_back("main/" + path);
    EXPECT_EQ(fetched(Repo::parakeetV3), expected);

    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = run.of("SlidingWindowSession");
    EXPECT_EQ(countOf(lines, "Created new SlidingWindowAsrSession"), 1u);
    // Three createStream calls, two of them concurrent, must lead to a single load.
    EXPECT_EQ(countOf(lines, "Loading ASR models for session..."), 1u);
    EXPECT_EQ(countOf(lines, "ASR models loaded successfully"), 1u);
    EXPECT_EQ(countOf(lines, "Creating new stream for source: microphone"), 1u);
    EXPECT_EQ(countOf(lines, "Creating new stream for source: system"), 1u);
    EXPECT_EQ(countOf(lines, "Stream already exists for source: microphone. Returning existing stream."), 1u);
    EXPECT_EQ(countOf(lines, "Removed stream for source: system"), 1u);
}

TEST_F(SlidingWindowAsrSessionTest, AWindowLongerThanTheModelTakesRegistersNothingAndKeepsTheModels) {
    SlidingWindowAsrSession session;
    SlidingWindowAsrConfig tooLong;
    // The default context of 2 s on each side stays in place, so a 12 s chunk makes a window of 2
    // + 12 + 2 = 16 s, or 256000 samples at 16 kHz. The assertion below makes sure that this
    // really exceeds the limit.
    tooLong.chunkSeconds = 12;
    ASSERT_GT(tooLong.windowSamples(), SlidingWindowAsrConfig::maximumWindowSamples);
    try {
        session.createStream(AudioSource::microphone, tooLong);
        ADD_FAILURE() << "a 16 s window was accepted";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.getStream(AudioSource::microphone));
    // The refused call had already loaded the models, and its failure does not unload them. The
    // request count taken next must therefore stay the same when a valid configuration follows.
    EXPECT_TRUE(session.modelsLoaded());
    const std::size_t requests = hub.requests().size();
    EXPECT_TRUE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig()));
    EXPECT_EQ(hub.requests().size(), requests);
    session.cleanup();
}

TEST_F(SlidingWindowAsrSessionTest, CleanupStopsEverythingAndTheNextLoadLoadsAgain) {
    const auto run = korvane::testing::runLogged(tmp.path(), [] {
        SlidingWindowAsrSession session(
            [](const StreamingModelVariant& variant) -> std::shared_ptr<StreamingAsrManager> {
                // The factory swaps in the failing engine for one variant and leaves the others to
                // createManager, so one session can hold a real engine next to one whose reset
                // throws.
                if (variant == StreamingModelVariant::nemotron560ms) return std::make_shared<FailingResetEngine>();
                return variant.createManager(std::nullopt);
            });
        // A stream and an engine can both belong to the microphone at once; cleanup has to end the
        // two separately, as the Cancelled and Reset lines checked below show.
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig());
        const auto engine = session.createEngine(StreamingModelVariant::parakeetUnified2080ms, AudioSource::microphone);
        std::string outcome = "unified " + yes(dynamic_cast<korvane::StreamingUnifiedAsrManager*>(engine.get()));
        // The existing engine comes back even though another variant is asked for: engines are
        // looked up by source, not by variant.
        outcome += ", again " + yes(session.createEngine(StreamingModelVariant::parakeetEou160ms,
                                                         AudioSource::microphone) == engine);
        // A variant whose models the hub lacks: nothing is registered.
        try {
            session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system);
            outcome += ", loaded without models";
        } catch (...) {
            outcome += ", refused " + yes(!session.getEngine(AudioSource::system));
        }
        // The refused attempt left the system source free, so the failing engine can take it.
        session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system);

        // The engine decodes, and cleaning up resets it.
        auto audio = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(16000, 1), 33280);
        // 33280 samples are 2.08 s at 16 kHz, matching the 2080 ms of the variant, or 26 frames of
        // 1280 samples.
        audio->setFrameLength(33280);
        for (std::uint32_t i = 0; i < 33280; ++i)
            audio->setSample(i, 0, 0.1f * std::sin(0.01f * static_cast<float>(i)));
        engine->appendAudio(*audio);
        engine->processBufferedAudio();
        outcome += ", heard " + engine->getPartialTranscript();
        // One of the two engine resets throws in here. The exception must neither leave cleanup
        // nor keep the other engine from being reset. The test holds its own pointer to the
        // microphone engine, so it can still read the emptied transcript after the session has
        // dropped it.
        session.cleanup();
        outcome += ", after cleanup '" + engine->getPartialTranscript() + "'";
        outcome += ", streams " + std::to_string(session.activeStreams().size());
        outcome +=
            ", engines " + yes(session.getEngine(AudioSource::microphone) || session.getEngine(AudioSource::system));
        outcome += ", models " + yes(session.modelsLoaded());
        session.loadModels();
        outcome += ", reloaded " + yes(session.modelsLoaded());
        return outcome;
    });
    EXPECT_EQ(run.outcome, "unified yes, again yes, refused yes, heard hello, after cleanup '', streams 0, engines no, "
                           "models no, reloaded yes");

    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = run.of("SlidingWindowSession");
    // The Reset line is expected for the system source as well, although that engine's reset
    // throws.
    for (const std::string& line :
         {std::string("Creating Parakeet Unified 0.6B (2080ms) engine for source: microphone"),
          std::string("Engine already exists for source: microphone. Returning existing engine."),
          std::string("Cleaning up SlidingWindowAsrSession..."), std::string("Cancelled stream for source: microphone"),
          std::string("Reset engine for source: microphone"), std::string("Reset engine for source: system"),
          std::string("SlidingWindowAsrSession cleanup complete")})
        EXPECT_EQ(countOf(lines, line), 1u) << line;
    // Once for the first stream and once for the explicit loadModels after cleanup.
    EXPECT_EQ(countOf(lines, "Loading ASR models for session..."), 2u);
    EXPECT_EQ(countOf(lines, "ASR models loaded successfully"), 2u);
}

} // namespace
