// The worker on the real whisper library, with a tiny model of random
// weights written by the test: what the library says is noise, but every
// call the worker makes runs for real.
#include "language-worker/CustomWordsBoostWorker.h"
#include "language-worker/LanguageDetector.h"
#include "language-worker/RealWhisperEngine.h"
#include "language-worker/testing/TinyWhisperModel.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"
#include "worker-protocol/AutomaticLanguageIDIPCJSON.h"
#include "worker-protocol/AutomaticLanguageIDResponse.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>

namespace velmora::langworker {
namespace {

using namespace velmora::langworker::testing;
using Contract = ipc::AutomaticLanguageIDRuntimeContract;

// The whisper library file mapped into this process.
std::filesystem::path loadedWhisperLibrary() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::filesystem::path file = line.substr(slash);
        if (file.filename().string().rfind("libwhisper.so", 0) == 0) return file;
    }
    return {};
}

class RealWhisper : public ::testing::Test {
protected:
    void SetUp() override {
        model = session.base / "ggml-tiny-random.bin";
        writeTinyWhisperModel(model);
        audio = session.base / "speech.wav";
        writeRecording(audio, voicedSamples(2.0, 16000), 16000);
    }

    SessionFolder session;
    std::filesystem::path model;
    std::filesystem::path audio;
    RealWhisperEngine engine;
};

TEST_F(RealWhisper, TheContractNamesTheLibraryThisProcessLoaded) {
    EXPECT_EQ(engine.version(), Contract::whisperCPPVersion);
    const auto library = loadedWhisperLibrary();
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(library), Contract::whisperFrameworkArtifactSHA256);
}

TEST_F(RealWhisper, DetectsALanguageAndDecodesWithAPrompt) {
    const auto request = identificationRequest(session, audio, model);
    LanguageDetector detector(request, engine);
    WhisperContextParameters parameters = engine.contextDefaultParameters();
    parameters.useGPU = false;
    parameters.flashAttention = false;
    WhisperContextOwner context(engine, engine.initFromFile(model.string(), parameters));
    ASSERT_NE(context.get(), nullptr);

    const auto samples = CustomWordsBoostWorker::loadMono16k(audio);
    ASSERT_EQ(samples.size(), 32000u);
    const auto ranking = detector.detect(samples, context.get(), 2);
    ASSERT_EQ(ranking.size(), static_cast<std::size_t>(engine.languageMaxID() + 1));
    double sum = 0;
    for (const auto& entry : ranking) {
        EXPECT_TRUE(std::isfinite(entry.probability));
        EXPECT_TRUE(entry.isValid()) << entry.languageCode;
        sum += entry.probability;
    }
    EXPECT_NEAR(sum, 1.0, 1e-3);
    EXPECT_TRUE(std::is_sorted(ranking.begin(), ranking.end(),
                               [](const auto& a, const auto& b) { return a.probability > b.probability; }));

    EXPECT_NO_THROW(CustomWordsBoostWorker::transcribe(samples, engine, context.get(), "de", "Glossar: A, B."));
    EXPECT_GE(engine.languageID("de"), 0);
    EXPECT_LT(engine.languageID("xx"), 0);
}

TEST_F(RealWhisper, AModelThatIsNoModelDoesNotLoad) {
    writeScript(session.base / "junk.bin", "not a whisper model");
    EXPECT_EQ(engine.initFromFile((session.base / "junk.bin").string(), engine.contextDefaultParameters()), nullptr);
}

// The real program answers an identification request end to end.
TEST_F(RealWhisper, TheProgramIdentifiesTheLanguageOfARecording) {
    const auto request = identificationRequest(session, audio, model);
    ipc::AutomaticLanguageIDIPCJSON::writeAtomically(request, session.file("request.v1.json"));
    WorkerRun worker(realWorkerProgram(), {"--session", session.folder.string()});
    ASSERT_EQ(worker.waitForExit(), 0) << worker.standardError();
    const auto response =
        ipc::AutomaticLanguageIDIPCJSON::read<ipc::AutomaticLanguageIDResponse>(session.file("response.v1.json"));
    const auto result = response.result();
    ASSERT_TRUE(result) << response.failure()->message;
    EXPECT_EQ(response.whisperCPPVersion, Contract::whisperCPPVersion);
    EXPECT_EQ(response.requestID, request.requestID);
    ASSERT_EQ(result->windows.size(), 1u);
    EXPECT_EQ(result->analyzedDurationSeconds, 2.0);
    EXPECT_EQ(result->aggregateTopProbabilities.size(), 3u);
    EXPECT_EQ(result->aggregateTopProbabilities, result->windows[0].topProbabilities);
}

} // namespace
} // namespace velmora::langworker
