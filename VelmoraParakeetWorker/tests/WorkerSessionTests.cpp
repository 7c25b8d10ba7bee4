// Whole worker sessions of the test flavour as child processes: the model
// installed from a loopback hub, requests answered through Inbox and
// Outbox, and the ways a session ends.

#include "FixtureHub.h"
#include "WorkerProcess.h"

#include "Korvane/ModelHub/CacheFolderLock.h"
#include "VelmoraParakeetWorker/ModelArtifact.h"
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "VelmoraParakeetWorker/WorkerFlavour.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetTranscriptionResponse.h"
#include "worker-protocol/ParakeetWorkerHello.h"
#include "worker-protocol/ParakeetWorkerReady.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"
#include "worker-protocol/ParakeetWorkerStartupFailure.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;
using ipc::ParakeetModelSetupPhase;
using ipc::ParakeetModelVariant;
using ipc::ParakeetWorkerFailure;
using ipc::ParakeetWorkerFailureKind;
using platform::testing::HubFault;
using testing::encoderWeights;
using testing::FixtureHub;
using testing::TestSession;
using testing::WorkerOptions;
using testing::WorkerProcess;

// Three seconds of a 440 Hz tone as 16-bit mono PCM at 16 kHz: long enough
// for every frame the fixture models answer at.
void writeToneWav(const fs::path& file) {
    // 48000 samples of two bytes each, 96000 bytes of sound data.
    const std::uint32_t samples = 3 * 16000;
    std::string data;
    for (std::uint32_t index = 0; index < samples; ++index) {
        const auto value =
            static_cast<std::int16_t>(std::lround(16000.0 * std::sin(2 * std::numbers::pi * 440.0 * index / 16000)));
        // WAV stores samples with the low byte first: 16000 is 0x3e80 and is written as 80 3e.
        // Negative values work the same way, -2 becoming fe ff.
        data.push_back(static_cast<char>(value & 0xff));
        data.push_back(static_cast<char>((value >> 8) & 0xff));
    }
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                           static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    };
    auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    // The 36 counts what follows the RIFF size field apart from the samples: 4 for "WAVE", 24 for
    // the format chunk and 8 for the data chunk's head. The size field thus holds 96036. The byte
    // rate of 32000 is 16000 samples times 2 bytes.
    const std::string header = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVE" + "fmt " + u32(16) +
                               u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2) + u16(16) + "data" +
                               u32(static_cast<std::uint32_t>(data.size()));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << header << data;
}

ipc::ParakeetWorkerHello helloOf(const TestSession& session) {
    // The worker must have published its hello already. The tests wait for ready.v1.json before
    // they get here, and hello comes before it.
    return ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerHello>(session.file("hello.v1.json"));
}

// A request for `audio` as the application files it in Inbox; returns it.
ipc::ParakeetTranscriptionRequest fileRequest(const TestSession& session, std::uint64_t sequence,
                                              const fs::path& audio) {
    // Filing does not start anything: the worker learns of the request when the test sends its
    // file name as a line. The instance ID is read from the worker's hello, because a request with
    // another one is refused.
    ipc::ParakeetTranscriptionRequest request;
    request.sessionID = session.sessionID;
    request.workerInstanceID = helloOf(session).workerInstanceID;
    request.sequence = sequence;
    request.requestID = platform::foundation::Uuid::random();
    request.audioPath = audio.string();
    // The recording must be complete by now, since a change after the capture would be answered as
    // audioChanged.
    request.audioIdentity = ipc::AudioFileIdentity::capture(audio);
    request.modelVariant = session.bootstrap.modelVariant;
    ipc::ParakeetIPCJSON::writeAtomically(request, session.file("Inbox") / request.fileName());
    return request;
}

// Builds the path without looking at the disk, so it can be handed to waitForFile() before the
// answer exists.
fs::path responseURL(const TestSession& session, const ipc::ParakeetTranscriptionRequest& request) {
    return session.file("Outbox") /
           ipc::ParakeetWorkerSessionLayout::responseFileName(request.sequence, request.requestID);
}

// Points the worker at the fixture hub and sets the free space it is to assume, in bytes. The
// default of 2000000000 lies above the 1.5 GB the installation asks for.
std::map<std::string, std::string> hubEnvironment(const FixtureHub& hub, std::string availableBytes = "2000000000") {
    return {{std::string(WorkerFlavour::testHubVariable), hub.hub.baseURL()},
            {std::string(WorkerFlavour::testAvailableBytesVariable), std::move(availableBytes)}};
}

TEST(WorkerSession, AFreshWorkerInstallsItsModelFromTheHubAndTranscribes) {
    FixtureHub hub;
    TestSession session;
    // Needed here because the test files a request in Inbox. Tests that only look at the startup
    // leave this out.
    session.makeMailboxes();
    session.writeBootstrap();
    const fs::path model = session.bootstrap.modelDirectoryPath;

    // Exactly the required free space is enough.
    WorkerProcess worker(session, WorkerOptions{{}, hubEnvironment(hub, "1500000000")});
    // The long limit covers the download, the check of the files and the loading of the model,
    // which all come before this record.
    ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"), std::chrono::seconds(120))) << worker.standardError();
    const auto ready = ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerReady>(session.file("ready.v1.json"));
    EXPECT_FALSE(ready.modelWasAlreadyInstalled);
    // The test process repeats the proof itself on the finished folder and does not rely on the
    // worker's own word.
    EXPECT_NO_THROW(ParakeetWorkerMain::verifyApprovedModelArtifacts(model, ParakeetModelVariant::v3Int8));
    EXPECT_TRUE(ipc::ParakeetModelReadyMarker::findInstalled(model, ParakeetModelVariant::v3Int8).has_value());
    // The folder used during the installation has to be gone once the model is in its final place.
    EXPECT_FALSE(fs::exists(ParakeetWorkerMain::installationFolderURL(model, ParakeetModelVariant::v3Int8)));
    // One request for each file of the manifest and one more, because the encoder weights are
    // fetched in two ranges.
    EXPECT_EQ(hub.hub.requests().size(), ModelArtifact::approvedManifest(ParakeetModelVariant::v3Int8).size() + 1);

    // The records: hello, the download's progress, the decision's
    // "verifying" and "preparing", then ready.
    testing::waitUntil([&] { return !worker.trace().empty() && worker.trace().back().first == "ready.v1.json"; });
    // Copied after the wait above, which looks at the trace itself. Having seen ready.v1.json on
    // disk does not yet mean that the trace has recorded it.
    const auto trace = worker.trace();
    // Five entries are hello, three progress records and ready. This minimum also keeps
    // phases.end() - 3 further down inside the vector.
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace.front().first, "hello.v1.json");
    std::vector<ParakeetModelSetupPhase> phases;
    // Leaves out the first entry, hello, and the last, ready. Writing index + 1 avoids a
    // subtraction from an unsigned size.
    for (std::size_t index = 1; index + 1 < trace.size(); ++index) {
        EXPECT_EQ(trace[index].first, "model-setup-progress.v1.json");
        phases.push_back(platform::foundation::decodeJson<ipc::ParakeetModelSetupProgress>(
                             platform::foundation::parseJson(trace[index].second))
                             .phase);
    }
    // With the last three phases fixed below as two "verifying" and one "preparing", this check
    // asks for at least one more record in front of them.
    EXPECT_EQ(phases.front(), ParakeetModelSetupPhase::downloading);
    EXPECT_EQ(
        std::vector<ParakeetModelSetupPhase>(phases.end() - 3, phases.end()),
        (std::vector<ParakeetModelSetupPhase>{ParakeetModelSetupPhase::verifying, ParakeetModelSetupPhase::verifying,
                                              ParakeetModelSetupPhase::preparing}));

    const fs::path audio = session.root / "recording.wav";
    // Written before fileRequest(), which captures the identity of the recording.
    writeToneWav(audio);
    const auto request = fileRequest(session, 1, audio);
    // Sent after the request file is in place, as a name without its file ends the worker.
    worker.sendLine(request.fileName());
    ASSERT_TRUE(worker.waitForFile(responseURL(session, request))) << worker.standardError();
    const auto response = ipc::ParakeetIPCJSON::read<ipc::ParakeetTranscriptionResponse>(responseURL(session, request));
    EXPECT_TRUE(response.isAcceptedByApplication(request));
    EXPECT_EQ(response.rawTranscript(), "hello world") << ::testing::PrintToString(response.failure());
    EXPECT_EQ(response.disposition, ipc::ParakeetWorkerDisposition::keepAlive);
    // The request itself found the model ready, but the answer tells how this worker started, and
    // that was with an installation.
    EXPECT_FALSE(response.diagnostics().modelWasAlreadyInstalled);
    // Can be checked without a further wait, since Scratch is emptied before the answer is
    // published.
    EXPECT_TRUE(fs::is_empty(session.file("Scratch")));

    worker.sendLine("shutdown.v1");
    EXPECT_EQ(worker.waitForExit(), 0);
    // A normal end leaves the session folder where it is; the worker does not clear it away.
    EXPECT_TRUE(fs::exists(session.folder));
}

TEST(WorkerSession, AWorkerKilledInTheMiddleOfAFileIsSucceededByOneThatResumesIt) {
    FixtureHub hub;
    // Listed in the order of the download. The counts below depend on that order.
    const auto& manifest = ModelArtifact::approvedManifest(ParakeetModelVariant::v3Int8);
    // The encoder weights' second range never finishes.
    hub.hub.scriptFaults(hub.path(encoderWeights), {HubFault::normal(), HubFault::normal().holdingAfter(0)});
    TestSession first;
    first.writeBootstrap();
    const fs::path model = first.bootstrap.modelDirectoryPath;
    const fs::path installation = ParakeetWorkerMain::installationFolderURL(model, ParakeetModelVariant::v3Int8);
    // The unfinished file lies in the installation folder, which is derived from the model folder.
    // That is how a second worker with the same model folder can find it.
    const fs::path partial = ParakeetWorkerMain::partialFileURL(installation / encoderWeights);
    {
        WorkerProcess worker(first, WorkerOptions{{}, hubEnvironment(hub)});
        // The second request for the weights means that the first range is done. Killing the
        // worker earlier would leave a partial file of unknown size.
        ASSERT_TRUE(hub.hub.waitForRequests(hub.path(encoderWeights), 2, std::chrono::seconds(120)))
            << worker.standardError();
        ::kill(worker.pid(), SIGKILL);
        // A process ended by a signal has no exit code of its own; the helper reports that as -1.
        EXPECT_EQ(worker.waitForExit(), -1);
    }
    // 8388608 is 8 * 1024 * 1024, the length of one full range.
    EXPECT_EQ(fs::file_size(partial), 8388608u) << "the first range is on disk, nothing of the second";

    // Finds the position of the weights in the manifest. The search has no end check and relies on
    // the manifest listing them.
    std::size_t encoderIndex = 0;
    while (manifest[encoderIndex].relativePath != encoderWeights) ++encoderIndex;
    for (std::size_t index = 0; index < manifest.size(); ++index) {
        // Files are fetched one after another: those before the weights took one request each, the
        // weights two, and those after them were not started.
        const std::size_t expected = index < encoderIndex ? 1 : index == encoderIndex ? 2 : 0;
        EXPECT_EQ(hub.ranges(manifest[index].relativePath).size(), expected) << manifest[index].relativePath;
    }
    // Forgets the first worker's requests, so that the counts below belong to the second one
    // alone.
    hub.hub.clearRequests();

    TestSession second;
    // Has to come before writeBootstrap(), since the bootstrap carries the path of the model
    // folder.
    second.shareModelsWith(first);
    second.writeBootstrap();
    WorkerProcess worker(second, WorkerOptions{{}, hubEnvironment(hub)});
    ASSERT_TRUE(worker.waitForFile(second.file("ready.v1.json"), std::chrono::seconds(120))) << worker.standardError();
    for (std::size_t index = 0; index < manifest.size(); ++index) {
        const auto ranges = hub.ranges(manifest[index].relativePath);
        if (index < encoderIndex) {
            EXPECT_TRUE(ranges.empty()) << manifest[index].relativePath << ": finished files are only hashed";
        } else if (index == encoderIndex) {
            // Picks up at the first missing byte. Both ends of an HTTP range are inclusive, hence
            // byteCount - 1: a file of 10000000 bytes would be asked for as
            // "bytes=8388608-9999999".
            EXPECT_EQ(ranges,
                      std::vector<std::string>{"bytes=8388608-" + std::to_string(manifest[index].byteCount - 1)});
        } else {
            EXPECT_EQ(ranges.size(), 1u) << manifest[index].relativePath;
        }
    }
    // The weights now consist of pieces fetched by two processes, and the digest shows that they
    // fit together.
    EXPECT_NO_THROW(ParakeetWorkerMain::verifyApprovedModelArtifacts(model, ParakeetModelVariant::v3Int8));
    worker.sendLine("shutdown.v1");
    EXPECT_EQ(worker.waitForExit(), 0);
}

TEST(WorkerSession, AFileThatFailsItsProofIsNamedBeforeTheDownload) {
    TestSession session;
    session.installFixtureModel();
    session.writeBootstrap();
    // One flipped byte: the size stays, the digest does not.
    const fs::path damaged = fs::path(session.bootstrap.modelDirectoryPath) / encoderWeights;
    std::string bytes = platform::testing::readFile(damaged);
    // The next line changes the byte in the middle, which an empty file does not have.
    ASSERT_FALSE(bytes.empty());
    // XOR with 0x01 flips the lowest bit, so the byte differs from before whatever its value was.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;

    // A file carries the result out, because the block below runs in a forked process whose
    // variables the test does not see.
    const fs::path workerErrors = session.root / "worker-stderr";
    const auto capture = platform::log::testing::captureJournal([&] {
        // The worker's parent is this forked helper.
        session.bootstrap.parentIdentity = *ipc::ParakeetProcessIdentity::capture(::getpid());
        // Replaces the bootstrap written above, which did not yet name the helper as the parent.
        // The worker has to be started after this.
        session.writeBootstrap();
        WorkerProcess worker(session); // the hub does not answer: the download fails
        const auto code = worker.waitForExit();
        // The value -2 stands for no exit code at all, which keeps it apart from real codes and
        // from the -1 of a killed process.
        std::ofstream(workerErrors) << worker.standardError() << "exit " << code.value_or(-2);
    });
    // The capture needs rights that not every machine grants, so their absence skips the test and
    // does not fail it.
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const std::string expected = "Model file \"" + std::string(encoderWeights) + "\" in " +
                                 session.bootstrap.modelDirectoryPath +
                                 " failed its proof (digest); installing the model again.";
    bool logged = false;
    for (auto entry : capture->entries) {
        // Other journal entries are allowed; one with exactly this text is enough.
        if (entry["MESSAGE"] != expected) continue;
        logged = true;
        EXPECT_EQ(entry["LOG_CATEGORY"], "parakeet-worker");
    }
    EXPECT_TRUE(logged);
    const std::string errors = platform::testing::readFile(workerErrors);
    // The same message must also stand on standard error as a complete line, not just in the
    // journal.
    EXPECT_NE(errors.find(expected + "\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("exit 20"), std::string::npos) << errors;
    // The recorded failure is the download's, as before.
    const auto failure =
        ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerStartupFailure>(session.file("startup-failure.v1.json"));
    EXPECT_NE(failure.failure.kind, ParakeetWorkerFailureKind::internalFailure);
}

// A proven model folder whose "verifying" record cannot be published goes
// the installation's way: its markers go and the download starts, which
// here fails at its own first record, so the failure is the download's.
TEST(WorkerSession, AProvenModelWhoseVerifyingRecordCannotBeWrittenIsInstalledAgain) {
    FixtureHub hub;
    TestSession session;
    session.installFixtureModel();
    const fs::path model = session.bootstrap.modelDirectoryPath;
    // Several marker locations count as compatible. The first one serves as the sample that is
    // checked before and after.
    const fs::path marker = ParakeetWorkerMain::compatibleReadyMarkerURLs(model, ParakeetModelVariant::v3Int8).front();
    ParakeetWorkerMain::writeReadyMarker(model, ParakeetModelVariant::v3Int8);
    // Makes sure the marker is there to begin with, or its absence at the end would prove nothing.
    ASSERT_TRUE(fs::exists(marker));
    session.writeBootstrap();
    // A folder where the record would go: no record can replace it.
    fs::create_directory(session.file("model-setup-progress.v1.json"));

    // The hub is reachable and has the files, so the failure cannot come from the network.
    WorkerProcess worker(session, WorkerOptions{{}, hubEnvironment(hub)});
    EXPECT_EQ(worker.waitForExit(), 20) << worker.standardError();
    const auto failure =
        ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerStartupFailure>(session.file("startup-failure.v1.json"));
    EXPECT_EQ(failure.failure.kind, ParakeetWorkerFailureKind::modelDownload) << failure.failure.message;
    // Compares the beginning alone, as the text goes on with the particular cause.
    EXPECT_TRUE(failure.failure.message.starts_with("Parakeet v3 INT8 konnte nicht vollständig geladen werden."))
        << failure.failure.message;
    EXPECT_FALSE(fs::exists(marker)) << "the installation's way deletes the markers";
    // Shows that the installation had really begun before it failed, and was not refused
    // beforehand.
    EXPECT_TRUE(fs::exists(ParakeetWorkerMain::installationFolderURL(model, ParakeetModelVariant::v3Int8)));
    EXPECT_EQ(worker.standardError().find("installing the model again"), std::string::npos)
        << "a proven folder is not reported as unproven";
}

TEST(WorkerSession, AnOfflineLoadLeavesNoLockFileBesideTheModelFolder) {
    TestSession session;
    session.installFixtureModel();
    session.writeBootstrap();
    // Asks the library for the path, so the test looks exactly where the library would put its
    // lock.
    const fs::path lockFile = korvane::CacheFolderLock::lockFileFor(session.bootstrap.modelDirectoryPath);
    ASSERT_FALSE(fs::exists(lockFile));
    // Started without a hub: the complete fixture model has to be enough to get ready.
    WorkerProcess worker(session);
    ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
    EXPECT_FALSE(fs::exists(lockFile));
    // Closing the input ends an idle worker with 0, just as the shutdown line does.
    worker.closeInput();
    EXPECT_EQ(worker.waitForExit(), 0);
    // Checked once more after the exit, in case the file appears while the worker is closing down.
    EXPECT_FALSE(fs::exists(lockFile));
}

TEST(WorkerSession, TooLittleFreeSpaceEndsTheStartupBeforeAnyRequest) {
    FixtureHub hub;
    TestSession session;
    session.writeBootstrap();
    // 1400000000 bytes are the 1400 MB of the message, counted in decimal units. The limit is
    // 1500000000, and the first test shows that exactly this amount passes.
    WorkerProcess worker(session, WorkerOptions{{}, hubEnvironment(hub, "1400000000")});
    EXPECT_EQ(worker.waitForExit(), 20);
    const auto failure =
        ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerStartupFailure>(session.file("startup-failure.v1.json"));
    EXPECT_EQ(failure.failure,
              (ParakeetWorkerFailure{ParakeetWorkerFailureKind::insufficientStorage,
                                     "Für das lokale Parakeet-Modell ist zu wenig Speicher frei (1400 MB verfügbar). "
                                     "Mindestens 1,5 GB freigeben und erneut versuchen."}));
    // Neither a request nor an installation folder exists, so the space is checked before the
    // installation touches the network or the disk.
    EXPECT_TRUE(hub.hub.requests().empty());
    EXPECT_FALSE(fs::exists(
        ParakeetWorkerMain::installationFolderURL(session.bootstrap.modelDirectoryPath, ParakeetModelVariant::v3Int8)));
}

TEST(WorkerSession, AFirstRequestWithTheWrongSequenceIsAnsweredAndEndsTheWorkerWith21) {
    TestSession session;
    session.installFixtureModel();
    session.makeMailboxes();
    session.writeBootstrap();
    WorkerProcess worker(session);
    ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
    const fs::path audio = session.root / "recording.wav";
    writeToneWav(audio);
    // Everything but the sequence is valid, and a new worker expects 1.
    const auto request = fileRequest(session, 2, audio);
    worker.sendLine(request.fileName());
    // 21 is the exit after an answer that asks for a restart; 20 stands for a failure recorded in
    // startup-failure.v1.json. The answer can be read right after the exit because it is written
    // first.
    EXPECT_EQ(worker.waitForExit(), 21);
    const auto response = ipc::ParakeetIPCJSON::read<ipc::ParakeetTranscriptionResponse>(responseURL(session, request));
    EXPECT_EQ(response.sequence, 2u);
    EXPECT_EQ(response.failure(), (ParakeetWorkerFailure{ParakeetWorkerFailureKind::invalidRequest,
                                                         "Ungültige Worker-Sequenz 2; erwartet wurde 1."}));
    EXPECT_EQ(response.disposition, ipc::ParakeetWorkerDisposition::restart);
}

TEST(WorkerSession, ALineThatNamesNoUsableRequestIsRecordedAsAFailureAndEndsTheWorkerWith20) {
    struct Case {
        const char* what;
        // Called once the worker is ready, because fileRequest() needs the instance ID from its
        // hello.
        std::function<std::string(const TestSession&)> line;
    };
    // In the last case 144 digits plus 8 bytes each for "request-" and ".v3.json" make 160, one
    // more than a name may have.
    const std::vector<Case> cases = {
        {"contents filed under another name",
         [](const TestSession& s) {
             const fs::path audio = s.root / "recording.wav";
             writeToneWav(audio);
             const auto request = fileRequest(s, 1, audio);
             // A well-formed name with the right sequence but a new ID, so the renamed file no
             // longer matches its contents.
             const std::string other =
                 ipc::ParakeetWorkerSessionLayout::requestFileName(1, platform::foundation::Uuid::random());
             fs::rename(s.file("Inbox") / request.fileName(), s.file("Inbox") / other);
             return other;
         }},
        {"\"..\"", [](const TestSession&) { return std::string("request-../x.v3.json"); }},
        {"\"/\"", [](const TestSession&) { return std::string("request-a/b.v3.json"); }},
        {"an empty line", [](const TestSession&) { return std::string(); }},
        {"160 bytes", [](const TestSession&) { return "request-" + std::string(144, '1') + ".v3.json"; }},
    };
    for (const Case& c : cases) {
        // Each case ends its worker, so each gets a session, a model and a process of its own.
        TestSession session;
        session.installFixtureModel();
        session.makeMailboxes();
        session.writeBootstrap();
        WorkerProcess worker(session);
        ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
        const std::string line = c.line(session);
        worker.sendLine(line);
        EXPECT_EQ(worker.waitForExit(), 20) << c.what;
        // The record is used although the worker had already reported ready: a line that names no
        // request leaves nothing in Outbox to answer to.
        const auto failure =
            ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerStartupFailure>(session.file("startup-failure.v1.json"));
        EXPECT_EQ(failure.failure, (ParakeetWorkerFailure{ParakeetWorkerFailureKind::invalidRequest,
                                                          "Ein Worker-Pfad ist ungültig oder nicht absolut: " + line}))
            << c.what;
        EXPECT_TRUE(fs::is_empty(session.file("Outbox"))) << c.what;

        // The lease went with the failure: a successor starts at once.
        TestSession next;
        // Both sessions use one model folder, so the successor could not get ready if the first
        // worker still held it.
        next.shareModelsWith(session);
        next.writeBootstrap();
        WorkerProcess successor(next);
        EXPECT_TRUE(successor.waitForFile(next.file("ready.v1.json"))) << c.what << successor.standardError();
        successor.sendLine("shutdown.v1");
        EXPECT_EQ(successor.waitForExit(), 0) << c.what;
    }
}

} // namespace
} // namespace velmora::worker
