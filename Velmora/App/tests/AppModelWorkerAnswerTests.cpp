// The controller over its own router and Parakeet service, whose worker the
// test plays, when something other than the worker's answer stands in the
// worker's Outbox: the dictation must end, recoverable, within its deadline
// and without filling memory, and the next press must dictate.
#include "AppModelDictationTestSupport.h"

#include "Velmora/Parakeet/tests/FakeParakeetWorker.h"
#include "Velmora/Transcription/TranscriptionServing.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <atomic>
#include <stdexcept>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ForeignFile;

// The platform recognizer the router falls back to, out of order, so that a
// failed Parakeet answer leaves the dictation recoverable.
class UnavailableRecognizer final : public TranscriptionServing {
public:
    std::string transcribe(const fs::path&, const std::string&, const std::vector<std::string>&,
                           std::stop_token) override {
        throw std::runtime_error("Die Offline-Spracherkennung ist nicht verfügbar.");
    }
};

class AppModelWorkerAnswerTest : public AppModelDictationTest {
protected:
    void SetUp() override {
        AppModelDictationTest::SetUp();
        environment.preferredLanguages = {"de-DE"};
        insertText = [](const std::string&, const TargetSnapshot&, const std::optional<InsertionAdaptation>&) {
            return InsertionOutcome::pasteVerified();
        };
        writeReadyMarker(environment.modelFolder(), ipc::ParakeetModelVariant::v3Int8,
                         ipc::ParakeetRuntimeContract::compatibleReadyMarkerFileNames()[0]);
    }

    // Presses and releases the toggle shortcut and waits until the
    // dictation has ended one way or another.
    bool dictateWithShortcut(AppModel& model, std::uint64_t gesture) {
        toggleDriver->post(press(gesture, HotKeyBehavior::toggle));
        if (!pumpUntil([&] { return model.phase() == DictationPhase::recording; })) return false;
        toggleDriver->post(press(gesture + 1, HotKeyBehavior::toggle));
        return environment.executor().runUntil(
            [&] {
                return model.phase() == DictationPhase::recoverable || model.phase() == DictationPhase::delivered;
            },
            45s);
    }
};

TEST_F(AppModelWorkerAnswerTest, SomethingElseInTheWorkersOutboxEndsTheDictationRecoverableAndTheNextOneDictates) {
    for (const ForeignFile kind : platform::testing::allForeignFiles) {
        SCOPED_TRACE(platform::testing::nameOf(kind));
        FakeWorkerSetup worker("hello\nready\nserve");
        ParakeetWorkerConfiguration configuration = worker.configuration;
        configuration.executableURL = worker.program;
        configuration.ultraModelDirectoryURL.reset();
        configuration.modelDirectoryURL = environment.modelFolder();

        // A job waits at least 120 s for its answer; the case must end long before.
        const auto outcome = platform::testing::runInChildWithin(60s, [&] {
            if (!platform::testing::capAddressSpaceGrowth(std::size_t{2} << 30)) return 9;
            std::atomic<int> answers{0};
            FakeWorkerResponder responder(
                configuration.ipcRootURL, [&](const ipc::ParakeetTranscriptionRequest& request)
                                              -> std::optional<ipc::ParakeetTranscriptionResponse> {
                    if (++answers != 1) return FakeWorkerResponder::success(request, "hallo welt");
                    const fs::path outside = worker.folder / "elsewhere.json";
                    ipc::ParakeetIPCJSON::writeAtomically(FakeWorkerResponder::success(request, "von draußen"),
                                                          outside);
                    putForeignFile(kind, FakeWorkerResponder::responseFile(configuration.ipcRootURL, request),
                                   outside);
                    return std::nullopt;
                });
            auto model = makeDictatingModel([&](AppModelEnvironment& made) {
                made.routeTranscription = nullptr;
                made.parakeetConfiguration = [configuration] { return configuration; };
                made.makeFallbackTranscriber = []() -> std::shared_ptr<TranscriptionServing> {
                    return std::make_shared<UnavailableRecognizer>();
                };
            });
            const std::size_t before = platform::testing::peakResidentBytes();
            if (!dictateWithShortcut(*model, 1)) return 1;
            if (model->phase() != DictationPhase::recoverable) return 2;
            if (platform::testing::peakResidentBytes() - before > (std::size_t{256} << 20)) return 3;
            settle();
            if (!dictateWithShortcut(*model, 3)) return 4;
            if (model->phase() != DictationPhase::delivered) return 5;
            return answers == 2 ? 0 : 6;
        });
        EXPECT_EQ(outcome, 0) << "nothing: the case did not end in time; 1: the first dictation never ended; 2: it "
                                 "did not end recoverable; 3: it held too much memory; 4, 5: the next press did not "
                                 "dictate; 6: the worker was not asked twice";
    }
}

} // namespace
} // namespace velmora::testing
