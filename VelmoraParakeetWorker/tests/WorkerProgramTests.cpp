// The worker program itself (its test flavour), run as a child process the
// way the application runs it.

#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "VelmoraParakeetWorker/WorkerFlavour.h"
#include "VelmoraParakeetWorker/WorkerLease.h"
#include "WorkerProcess.h"

#include "platform/foundation/JsonReader.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/SlowFsync.h"
#include "platform/testing/SystemLibraries.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/LanguageModelPins.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"
#include "worker-protocol/ParakeetWorkerHello.h"
#include "worker-protocol/ParakeetWorkerReady.h"
#include "worker-protocol/ParakeetWorkerStartupFailure.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;
using ipc::ParakeetModelSetupPhase;
using ipc::ParakeetModelVariant;
using ipc::ParakeetWorkerFailureKind;
using platform::testing::modeOf;
using platform::testing::writeFile;
using testing::OrphanableWorker;
using testing::TestSession;
using testing::WorkerOptions;
using testing::WorkerProcess;

// Ends at "Details: " because what follows differs by cause. The failure table compares with
// starts_with, so a case can expect this text alone or add the exact detail after it.
constexpr const char* loadingPrefix =
    "Parakeet v3 INT8 konnte nicht geöffnet werden. Bei wiederholtem Fehler den Modellordner entfernen und neu laden. "
    "Das Aufnahme-Audio bleibt erhalten. Details: ";
// Tests read, plant and compare the marker under this literal name. A renamed marker file
// therefore has to be changed here too, or the checks for an absent marker would pass for the
// wrong reason.
constexpr const char* v3Marker = ".velmora-parakeet-v3-int8-ready.json";
// The marker name of the former product. A v3 worker removes it once its model has loaded, while
// an ultra worker leaves it alone.
constexpr const char* formerMarker = ".tessival-parakeet-v3-int8-ready.json";

// Call it once the worker has ended with 20. The record is then complete, and no running process
// can still replace it.
ipc::ParakeetWorkerStartupFailure startupFailureOf(const TestSession& session) {
    return ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerStartupFailure>(session.file("startup-failure.v1.json"));
}

// Runs a worker until it is ready (or fails), then ends it with "shutdown.v1".
void expectReadyAndShutDown(const TestSession& session, WorkerOptions options = {}) {
    WorkerProcess worker(session, std::move(options));
    // ASSERT_TRUE returns from this helper only, so the calling test goes on with its next
    // statement after a failure here.
    ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
    worker.sendLine("shutdown.v1");
    // waitForExit gives an optional: a time-out is empty and a signal is -1. Comparing with 0
    // therefore fails for a hang and a crash as well as for a wrong exit code.
    EXPECT_EQ(worker.waitForExit(), 0);
}

TEST(WorkerFlavour, TheTestFlavourReadsItsTestVariables) {
    platform::testing::TemporaryDirectory tmp;
    platform::testing::ScopedEnvironment environment;
    EXPECT_TRUE(WorkerFlavour::isTestFlavour());
    environment.unset(std::string(WorkerFlavour::testHubVariable));
    EXPECT_EQ(WorkerFlavour::modelHubBaseAddress(), "https://" + std::string(ipc::LanguageModelPins::modelHubHost));
    environment.set(std::string(WorkerFlavour::testHubVariable), "http://127.0.0.1:9");
    EXPECT_EQ(WorkerFlavour::modelHubBaseAddress(), "http://127.0.0.1:9");

    environment.set(std::string(WorkerFlavour::testTraceVariable), (tmp / "trace").string());
    // Only the last part of the path reaches the trace: a line is the file name, a tab, the JSON
    // and a newline. The second call appends, so the order of lines is the order of publication
    // that later tests rely on.
    WorkerFlavour::traceRecord(tmp / "hello.v1.json", "{}");
    WorkerFlavour::traceRecord(tmp / "ready.v1.json", "{\"a\":1}");
    EXPECT_EQ(platform::testing::readFile(tmp / "trace"), "hello.v1.json\t{}\nready.v1.json\t{\"a\":1}\n");

    // Being set is not enough: "0" leaves the stop off and "1" turns it on.
    environment.set(std::string(WorkerFlavour::testStopBeforeLoadingVariable), "0");
    EXPECT_FALSE(WorkerFlavour::stopsBeforeLoading());
    environment.set(std::string(WorkerFlavour::testStopBeforeLoadingVariable), "1");
    EXPECT_TRUE(WorkerFlavour::stopsBeforeLoading());
}

// The session is complete, with model and bootstrap, so nothing but the command line can be the
// reason for the refusal. The usage line is compared whole, which also rules out further output on
// standard error.
TEST(WorkerProgram, AnInvalidCommandLineEndsWith64AndTheUsageLine) {
    TestSession session;
    session.installFixtureModel();
    session.writeBootstrap();
    const std::string bootstrap = session.bootstrapURL.string();
    // Two of these lines begin with a valid pair and go wrong after it, by a stray word or a
    // second flag without a value. They show that the arguments are read to the end before the
    // worker acts on a pair.
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"--bootstrap"},
        {"--bootstrap", "relative/bootstrap.v1.json"},
        {"--bootstrap", bootstrap, "extra"},
        {"--bootstrap", bootstrap, "--bootstrap"},
        {"--session", bootstrap},
        {bootstrap},
    };
    for (const auto& arguments : commandLines) {
        WorkerProcess worker(WorkerOptions{arguments});
        EXPECT_EQ(worker.waitForExit(), 64) << ::testing::PrintToString(arguments);
        EXPECT_EQ(worker.standardError(), "Erwartet: --bootstrap <absolute JSON-Datei>.\n");
    }
    // The runs share this one session, so a single look at the end covers them: a hello or failure
    // record from one of them would show up beside the bootstrap.
    EXPECT_EQ(session.listing(), std::vector<std::string>{"bootstrap.v1.json"});
}

TEST(WorkerProgram, OfTwoBootstrapPairsTheSecondCounts) {
    TestSession session;
    session.installFixtureModel();
    session.writeBootstrap();
    // The folder "missing" is never made, so a worker that picks this path has no bootstrap to
    // read and ends with 65.
    const std::string elsewhere = (session.root / "missing" / "bootstrap.v1.json").string();

    // The unusable path comes first and the real one second. Reaching ready shows that the first
    // pair is dropped without being opened as a condition for starting.
    expectReadyAndShutDown(session,
                           WorkerOptions{{"--bootstrap", elsewhere, "--bootstrap", session.bootstrapURL.string()}});

    // The same session serves again, since "shutdown.v1" leaves its folder in place. The order is
    // now reversed, and the valid first pair does not rescue the start. Only the exit code is
    // checked, as records of the first run may still lie in the folder.
    WorkerProcess worker(session,
                         WorkerOptions{{"--bootstrap", session.bootstrapURL.string(), "--bootstrap", elsewhere}});
    EXPECT_EQ(worker.waitForExit(), 65);
}

// A session leader cannot change its process group, so setpgid fails with EPERM. The worker must
// take that as already done and go on, because its group is the one it wanted.
TEST(WorkerProgram, AWorkerThatAlreadyLeadsItsGroupGoesOn) {
    TestSession session;
    session.installFixtureModel();
    session.writeBootstrap();
    WorkerProcess worker(session, WorkerOptions{{}, {}, true});
    ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
    const auto hello = ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerHello>(session.file("hello.v1.json"));
    // A new session gives its leader a group whose id is the leader's own pid, so the record holds
    // the same value as after a successful setpgid.
    EXPECT_EQ(hello.processGroupID, worker.pid());
    worker.sendLine("shutdown.v1");
    EXPECT_EQ(worker.waitForExit(), 0);
}

// Started without a wait policy, the worker restarts itself in the same
// process with a short spin, so that idle kernel threads soon sleep beside
// the user's work, and with the OpenMP build of OpenBLAS where the system
// has it, so that one pool of threads runs every kernel.
TEST(WorkerProgram, AWorkerStartedWithoutAWaitPolicyRunsWithTheShortSpin) {
    platform::testing::ScopedEnvironment environment;
    // The child inherits this process's environment, so both variables have to go here. One left
    // over from the shell would count as a policy already chosen and there would be no restart to
    // observe.
    environment.unset("OMP_WAIT_POLICY");
    environment.unset("GOMP_SPINCOUNT");
    TestSession session;
    session.installFixtureModel();
    session.writeBootstrap();
    WorkerProcess worker(session);
    // By the time of the ready record the restart is over and the model is loaded, so the /proc
    // files read below describe the final program and its libraries.
    ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
    // The kernel shows here the environment handed over at exec. A variable set later with setenv
    // normally does not appear, so finding the spin count proves a real restart and not just a
    // changed variable.
    std::ifstream environ("/proc/" + std::to_string(worker.pid()) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    // Entries in environ end with a NUL byte, not a newline, hence the delimiter. Whole entries
    // are compared, so 300000 would not pass for 30000.
    for (std::string entry; std::getline(environ, entry, '\0');) entries.push_back(entry);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "GOMP_SPINCOUNT=30000"), entries.end());
    std::ifstream maps("/proc/" + std::to_string(worker.pid()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    // Without the OpenMP build on the system the worker has nothing to switch to, and the test
    // then checks the spin count alone.
    if (fs::exists(platform::testing::openMpBlasLibrary())) {
        EXPECT_NE(mapped.find("/openblas-openmp/"), std::string::npos);
        // Both builds mapped together would mean two pools of threads, so finding the OpenMP build
        // is not sufficient by itself.
        EXPECT_EQ(mapped.find("/openblas-pthread/"), std::string::npos);
    }
    const auto hello = ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerHello>(session.file("hello.v1.json"));
    // exec keeps the pid and the start time. The identity in the hello must therefore equal the
    // one read from outside, which would not hold if the restart had made a new process.
    EXPECT_EQ(hello.workerIdentity, *ipc::ParakeetProcessIdentity::capture(worker.pid()));
    worker.sendLine("shutdown.v1");
    EXPECT_EQ(worker.waitForExit(), 0);
}

// Each case spoils one thing in an otherwise valid session and expects 65, the matching line on
// standard error, and no change on disk. No startup-failure record is written either: a session
// that was not accepted is no place to write to.
TEST(WorkerProgram, AnUntrustedBootstrapEndsWith65AndTouchesNothing) {
    const std::string refused = "Die Worker-Session oder ihr Runtime-Vertrag ist ungültig.\n";
    // `prepare` also has to write the bootstrap, if the case wants one, and may move the folder.
    // `standardError` has a special value, "json", which stands for the parser's own message and
    // is worked out in the loop.
    struct Case {
        const char* what;
        std::function<void(TestSession&)> prepare;
        // Empty: the refusal line.
        std::string standardError;
    };
    const std::vector<Case> cases = {
        {"another manifest as runtime contract",
         [](TestSession& s) {
             s.bootstrap.runtimeContractID = "parakeet-v3-int8-0000000-sha256-v2-canonical-vocab";
             s.writeBootstrap();
         }},
        {"the other variant's contract",
         [](TestSession& s) {
             // This id is valid in itself but belongs to the other variant, as the session uses
             // v3Int8 by default. The contract has to match the variant, not merely be known.
             s.bootstrap.runtimeContractID = std::string(ipc::artifactManifestID(ParakeetModelVariant::ultraInt8));
             s.writeBootstrap();
         }},
        {"schema 2",
         [](TestSession& s) {
             s.bootstrap.schemaVersion = 2;
             s.writeBootstrap();
         }},
        {"a living process that is not the parent",
         [](TestSession& s) {
             // The identity is genuine and its process is running, but it is the parent of this
             // test process and so the worker's grandparent. Only the check against the worker's
             // actual parent can refuse it.
             s.bootstrap.parentIdentity = *ipc::ParakeetProcessIdentity::capture(::getppid());
             s.writeBootstrap();
         }},
        {"the parent with another start time",
         [](TestSession& s) {
             // The pid is still right and only the start time is off by one microsecond. The pair
             // identifies a process, since a pid alone can be given to a later process.
             s.bootstrap.parentIdentity.startTimeMicroseconds += 1;
             s.writeBootstrap();
         }},
        {"a relative model folder",
         [](TestSession& s) {
             s.bootstrap.modelDirectoryPath = "Models/parakeet-tdt-0.6b-v3";
             s.writeBootstrap();
         }},
        {"the session id in lower case",
         [](TestSession& s) {
             // Folder, bootstrap path and file are moved together, so they agree with each other.
             // What is left to refuse is the spelling of the id in the folder name, which must
             // match exactly.
             std::string name = "session-" + s.sessionID.uuidString();
             std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
             fs::rename(s.folder, s.root / name);
             s.folder = s.root / name;
             s.bootstrapURL = s.folder / "bootstrap.v1.json";
             s.writeBootstrap();
         }},
        {"a bootstrap under another name",
         [](TestSession& s) {
             // The content is valid and lies in the right folder, so this case rests on the file
             // name alone.
             s.bootstrapURL = s.folder / "bootstrap-copy.v1.json";
             s.writeBootstrap();
         }},
        {"invalid JSON", [](TestSession& s) { writeFile(s.bootstrapURL, "{\"schemaVersion\": 1,"); }, "json"},
        {"no file", [](TestSession&) {}, std::string(std::strerror(ENOENT)) + "\n"},
    };
    for (const Case& c : cases) {
        TestSession session;
        c.prepare(session);
        // Taken after `prepare`, so the bootstrap is included under whatever name the case gave
        // it, and a later difference can only come from the worker.
        const auto before = session.listing();
        WorkerProcess worker(session, WorkerOptions{{"--bootstrap", session.bootstrapURL.string()}});
        EXPECT_EQ(worker.waitForExit(), 65) << c.what;
        if (c.standardError.empty()) {
            EXPECT_EQ(worker.standardError(), refused) << c.what;
        } else if (c.standardError == "json") {
            std::string decodingError;
            try {
                // The same broken text goes through the same parser here, so the expectation
                // follows the parser's wording. Keep it identical to the text in the table, or the
                // two messages may differ.
                platform::foundation::parseJson("{\"schemaVersion\": 1,");
            } catch (const std::exception& error) {
                decodingError = error.what();
            }
            EXPECT_EQ(worker.standardError(), decodingError + "\n") << c.what;
        } else {
            EXPECT_EQ(worker.standardError(), c.standardError) << c.what;
        }
        EXPECT_EQ(session.listing(), before) << c.what;
        // No case installs a model, so the folder is absent beforehand. Its absence now shows that
        // the refusal comes before the worker prepares the place for a model.
        EXPECT_FALSE(fs::exists(session.models)) << c.what << ": no model folder";
    }
}

TEST(WorkerProgram, AnIntactModelStartsWithoutTheHubAndLeavesTheCurrentMarker) {
    for (ParakeetModelVariant variant : {ParakeetModelVariant::v3Int8, ParakeetModelVariant::ultraInt8}) {
        SCOPED_TRACE(std::string(ipc::rawValue(variant)));
        // Both address variables lead to this local hub, so a request the worker makes by either
        // is recorded and found by the last check of the loop.
        platform::testing::LoopbackHub hub;
        TestSession session(variant);
        session.installFixtureModel();
        const fs::path model = session.bootstrap.modelDirectoryPath;
        writeFile(model / formerMarker, "{}");
        session.writeBootstrap();

        WorkerProcess worker(session, WorkerOptions{{},
                                                    {{"REGISTRY_URL", hub.baseURL()},
                                                     {std::string(WorkerFlavour::testHubVariable), hub.baseURL()}}});
        ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();

        // The trace line follows its record's publication.
        testing::waitUntil([&] { return worker.trace().size() >= 4; });
        const auto trace = worker.trace();
        ASSERT_EQ(trace.size(), 4u);
        const auto hello = ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerHello>(session.file("hello.v1.json"));
        EXPECT_EQ(trace[0].first, "hello.v1.json");
        EXPECT_EQ(hello.sessionID, session.sessionID);
        // Captured while the worker runs, from outside, so the hello is measured against the
        // kernel's view and not against another record of the worker.
        EXPECT_EQ(hello.workerIdentity, *ipc::ParakeetProcessIdentity::capture(worker.pid()));
        EXPECT_EQ(hello.processGroupID, worker.pid());
        EXPECT_EQ(hello.requestSchemaVersion, 3);
        EXPECT_TRUE(hello.isAcceptedByApplication(session.bootstrap, worker.pid(), true));

        const std::int64_t total = ParakeetWorkerMain::approvedModelByteCount(variant);
        // Entry 1 is "verifying" and entry 2 is "preparing". Both carry the full byte count as
        // done and as total, because an intact model has nothing left to download.
        for (std::size_t index : {1u, 2u}) {
            EXPECT_EQ(trace[index].first, "model-setup-progress.v1.json");
            // Decoded from the trace and not from the session folder: both records have the same
            // file name, so the file keeps only the later one.
            const auto progress = platform::foundation::decodeJson<ipc::ParakeetModelSetupProgress>(
                platform::foundation::parseJson(trace[index].second));
            EXPECT_EQ(progress, (ipc::ParakeetModelSetupProgress{1, session.sessionID, hello.workerInstanceID,
                                                                 index == 1 ? ParakeetModelSetupPhase::verifying
                                                                            : ParakeetModelSetupPhase::preparing,
                                                                 total, total}));
        }
        EXPECT_EQ(trace[3].first, "ready.v1.json");
        const auto ready = ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerReady>(session.file("ready.v1.json"));
        EXPECT_EQ(ready, (ipc::ParakeetWorkerReady{1, session.sessionID, hello.workerInstanceID, true}));
        EXPECT_TRUE(ready.isAcceptedByApplication(session.bootstrap, hello));

        EXPECT_TRUE(ipc::ParakeetModelReadyMarker::findInstalled(model, variant).has_value());
        // The expected value depends on the variant: the marker is gone after a v3 start and still
        // there after an ultra start.
        EXPECT_EQ(fs::exists(model / formerMarker), variant == ParakeetModelVariant::ultraInt8)
            << "the former product's marker counts for the smaller model only";
        EXPECT_EQ(modeOf(model), 0700u);
        EXPECT_TRUE(fs::is_empty(session.file("Scratch")));
        EXPECT_EQ(modeOf(session.file("Scratch")), 0700u);
        EXPECT_EQ(modeOf(WorkerLease::lockFileURL(model)), 0600u);

        worker.sendLine("shutdown.v1");
        EXPECT_EQ(worker.waitForExit(), 0);
        EXPECT_TRUE(fs::exists(session.folder)) << "\"shutdown.v1\" leaves the session folder";
        // Checked after the worker has ended, so a request made late, during use or on the way
        // out, would count too.
        EXPECT_TRUE(hub.requests().empty());
    }
}

// On a drive slow to make writes durable, a worker says it is ready without
// waiting for the drive to keep the ready marker it writes at each start:
// a dictation waits for that record. The marker is in place at once, whole,
// and made durable afterwards.
TEST(WorkerProgram, TheReadyRecordWaitsForNoFlushOfTheReadyMarker) {
    TestSession session;
    session.installFixtureModel();
    const fs::path model = session.bootstrap.modelDirectoryPath;
    session.writeBootstrap();
    platform::testing::TemporaryDirectory traces;
    // The log of flushes lies outside the session and the model folder, so it does not mix with
    // the files the worker handles.
    const fs::path flushes = traces.path() / "flushes";
    WorkerOptions options;
    // Far longer than any start takes.
    for (const std::string& variable : platform::testing::slowFsyncEnvironment(600, flushes)) {
        // Entries have the form NAME=value and are split at the first equals sign, so a value may
        // contain further ones.
        const auto equals = variable.find('=');
        options.environment[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    WorkerProcess worker(session, std::move(options));
    ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
    // Visible to a reader although its flush is still being held up: being in place and being
    // durable are separate steps, and only the first comes before the ready record.
    EXPECT_TRUE(ipc::ParakeetModelReadyMarker::findInstalled(model, ParakeetModelVariant::v3Int8).has_value());
    // The flush happens in the background and may start after the ready record, hence the polling.
    // The search looks for the marker's name anywhere in the path, so a temporary file whose name
    // contains it counts as well.
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto flushed = platform::testing::readFlushedFiles(flushes);
        return std::any_of(flushed.begin(), flushed.end(),
                           [](const std::string& path) { return path.find(v3Marker) != std::string::npos; });
    })) << "the marker was never flushed";
    worker.sendLine("shutdown.v1");
    // The exit must come within waitForExit's default 60 seconds while the slowed flush is still
    // pending.
    EXPECT_EQ(worker.waitForExit(), 0) << "the end waited for the marker's flush";
}

// A folder that proves itself keeps its ready markers while the worker
// loads it: a worker stopped there, or killed there as a time-out or a
// quit kills it, leaves the model installed. "preparing" is published
// before the load, and the current marker is rewritten once it succeeded.
TEST(WorkerProgram, AWorkerHeldInItsLoadHasPublishedPreparingAndKeepsTheMarkers) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed in its load" : "continued");
        TestSession session;
        session.installFixtureModel();
        const fs::path model = session.bootstrap.modelDirectoryPath;
        // A genuine marker, written by the worker's own function, so the folder counts as
        // installed before the start. Its text is kept below to show that the file is not even
        // rewritten during the load.
        ParakeetWorkerMain::writeReadyMarker(model, ParakeetModelVariant::v3Int8);
        writeFile(model / formerMarker, "{}");
        const std::string marker = platform::testing::readFile(model / v3Marker);
        session.writeBootstrap();

        WorkerProcess worker(session,
                             WorkerOptions{{}, {{std::string(WorkerFlavour::testStopBeforeLoadingVariable), "1"}}});
        // The worker stops itself, and 'T' is the kernel's state for a stopped process. Once it is
        // seen, the records and markers cannot change under the checks that follow.
        ASSERT_TRUE(testing::waitUntil([&] { return platform::testing::processState(worker.pid()) == 'T'; }))
            << worker.standardError();
        const auto hello = ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerHello>(session.file("hello.v1.json"));
        const auto progress =
            ipc::ParakeetIPCJSON::read<ipc::ParakeetModelSetupProgress>(session.file("model-setup-progress.v1.json"));
        EXPECT_EQ(progress.sessionID, session.sessionID);
        EXPECT_EQ(progress.workerInstanceID, hello.workerInstanceID);
        EXPECT_EQ(progress.phase, ParakeetModelSetupPhase::preparing);
        EXPECT_EQ(platform::testing::readFile(model / v3Marker), marker);
        EXPECT_TRUE(fs::exists(model / formerMarker));
        EXPECT_FALSE(fs::exists(session.file("ready.v1.json")));

        if (killed) {
            ASSERT_EQ(::kill(worker.pid(), SIGKILL), 0);
            // -1 stands for an end by signal, which confirms that the kill ended the worker and
            // that it did not exit by itself first.
            EXPECT_EQ(worker.waitForExit(), -1);
            EXPECT_EQ(platform::testing::readFile(model / v3Marker), marker) << "a load cut short keeps the marker";
            continue;
        }
        // Resumes the same process at the point where it stopped, so the load now runs to its end
        // and the effects of a successful start can be compared with the state just checked.
        ASSERT_EQ(::kill(worker.pid(), SIGCONT), 0);
        ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
        EXPECT_TRUE(ipc::ParakeetModelReadyMarker::findInstalled(model, ParakeetModelVariant::v3Int8).has_value());
        EXPECT_FALSE(fs::exists(model / formerMarker)) << "the former product's marker goes once the load succeeded";
        worker.sendLine("shutdown.v1");
        EXPECT_EQ(worker.waitForExit(), 0);
    }
}

// The markers claim an installed model while the content says otherwise. The content has to win:
// both markers go, and the worker turns to the hub instead of loading.
TEST(WorkerProgram, AModelThatDoesNotProveItselfLosesItsMarkersAndNeedsADownload) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& model, const fs::path& elsewhere)> damage;
    };
    const std::vector<Case> cases = {
        {"one byte changed",
         [](const fs::path& model, const fs::path&) {
             // Opening for reading and writing without truncation keeps the rest of the file. The
             // changed place starts at exactly 8 MiB (8388608 = 8 x 1024 x 1024), far from the
             // beginning, so looking at the head of the file would not find it.
             std::fstream stream(model / "Encoder.mlmodelc/weights/weight.bin",
                                 std::ios::binary | std::ios::in | std::ios::out);
             stream.seekp(8388608);
             stream.put('\x7f');
             stream.seekp(8388609);
             stream.put('\x01');
         }},
        {"a file replaced by a link to an intact copy",
         [](const fs::path& model, const fs::path& elsewhere) {
             // The link leads to identical bytes, so comparing content through it would succeed.
             // The case holds only if a link itself is refused in place of a regular file.
             fs::remove(model / "Preprocessor.mlmodelc/model.mil");
             fs::create_symlink(elsewhere / "Preprocessor.mlmodelc/model.mil",
                                model / "Preprocessor.mlmodelc/model.mil");
         }},
    };
    for (const Case& c : cases) {
        TestSession session;
        session.installFixtureModel();
        const fs::path model = session.bootstrap.modelDirectoryPath;
        const fs::path elsewhere = testing::copyFixtureModel(ParakeetModelVariant::v3Int8, session.root / "Elsewhere");
        // Planted before the damage, so that their absence at the end is the worker's doing.
        writeFile(model / v3Marker, "{}");
        writeFile(model / formerMarker, "{}");
        c.damage(model, elsewhere);
        session.writeBootstrap();

        // A hub that has none of the files: the download fails at its first request.
        platform::testing::LoopbackHub hub;
        WorkerProcess worker(session,
                             WorkerOptions{{}, {{std::string(WorkerFlavour::testHubVariable), hub.baseURL()}}});
        // 20 is the exit code for a failure that was recorded in the session, in contrast to 65,
        // where nothing is written.
        EXPECT_EQ(worker.waitForExit(), 20) << c.what;
        const auto failure = startupFailureOf(session);
        EXPECT_EQ(failure.failure.kind, ParakeetWorkerFailureKind::modelDownload) << c.what;
        // The server's refusal is no fault of the connection or the disk.
        EXPECT_EQ(failure.failure.message,
                  "Parakeet v3 INT8 konnte nicht vollständig geladen werden. Später erneut versuchen. Details: "
                  "Das gepinnte Modell-Artefakt Decoder.mlmodelc/analytics/coremldata.bin konnte nicht "
                  "geladen werden (HTTP 404).")
            << c.what;
        EXPECT_EQ(failure.failure.cause,
                  (ipc::ParakeetWorkerFailureCause{ipc::ParakeetWorkerFailureCause::Kind::serverStatus, 404}))
            << c.what;
        // A 404 is final: there is no second attempt and no move to the next file, so the hub sees
        // a single request.
        EXPECT_EQ(hub.requests().size(), 1u) << c.what;
        EXPECT_FALSE(fs::exists(model / v3Marker)) << c.what;
        EXPECT_FALSE(fs::exists(model / formerMarker)) << c.what;
        EXPECT_TRUE(fs::exists(session.file("hello.v1.json"))) << c.what;
        EXPECT_FALSE(fs::exists(session.file("ready.v1.json"))) << c.what;
        const auto progress =
            ipc::ParakeetIPCJSON::read<ipc::ParakeetModelSetupProgress>(session.file("model-setup-progress.v1.json"));
        // This file holds the last progress record. It still says "downloading" with 0 bytes done,
        // so no later phase was reported after the refusal.
        EXPECT_EQ(progress.phase, ParakeetModelSetupPhase::downloading) << "no verifying record without a model";
        EXPECT_EQ(progress.completedBytes, 0) << c.what;
    }
}

TEST(WorkerProgram, ExtraFilesAndTheFormerVocabularyNameStillCountAsInstalled) {
    TestSession session;
    session.installFixtureModel();
    const fs::path model = session.bootstrap.modelDirectoryPath;
    writeFile(model / "Unlisted.mlmodelc" / "model.mil", "ignored");
    writeFile(model / "README", "ignored");
    // From here on only the former name exists. The worker has to recognise the vocabulary by its
    // content and supply the current name itself, without a download.
    fs::rename(model / "parakeet_vocab.json", model / "parakeet_v3_vocab.json");
    session.writeBootstrap();

    WorkerProcess worker(session);
    ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
    EXPECT_TRUE(
        ipc::ParakeetIPCJSON::read<ipc::ParakeetWorkerReady>(session.file("ready.v1.json")).modelWasAlreadyInstalled);
    // The file is new, made by the worker with access for the owner only. The old name stays
    // beside it, as the comparison below reads both.
    EXPECT_EQ(modeOf(model / "parakeet_vocab.json"), 0600u);
    EXPECT_EQ(platform::testing::readFile(model / "parakeet_vocab.json"),
              platform::testing::readFile(model / "parakeet_v3_vocab.json"));
    // The temporary name used for the repair must not remain once the finished file is in place.
    EXPECT_FALSE(fs::exists(model / ".parakeet_vocab.json.repair"));
    worker.sendLine("shutdown.v1");
    EXPECT_EQ(worker.waitForExit(), 0);
}

TEST(WorkerProgram, StartupFailuresAreRecordedWithTheirKindAndMessage) {
    // `message` is a function because several texts contain paths that exist only once the session
    // has been made. `hello` tells the two stages apart: false for a refusal before the hello
    // record, true for a failure after it.
    struct Case {
        const char* what;
        ParakeetModelVariant variant;
        std::function<void(TestSession&)> prepare;
        ParakeetWorkerFailureKind kind;
        std::function<std::string(const TestSession&)> message;
        bool hello;
        // A marker is written once the model set has loaded.
        bool marker = false;
    };
    const std::vector<Case> cases = {
        {"the larger model in the smaller model's folder", ParakeetModelVariant::ultraInt8,
         [](TestSession& s) {
             // The ultra model is copied to its own folder name, while the bootstrap points at the
             // v3 name, which stays absent. The fault is the pairing of variant and folder, not a
             // missing or damaged model.
             s.bootstrap.modelDirectoryPath = (s.models / "parakeet-tdt-0.6b-v3").string();
             testing::copyFixtureModel(ParakeetModelVariant::ultraInt8, s.models);
         },
         ParakeetWorkerFailureKind::invalidRequest,
         [](const TestSession& s) {
             return "Ein Worker-Pfad ist ungültig oder nicht absolut: " + s.bootstrap.modelDirectoryPath;
         },
         false},
        {"a model folder outside the application's model folder", ParakeetModelVariant::v3Int8,
         [](TestSession& s) { s.bootstrap.modelDirectoryPath = (s.root / "Models" / "parakeet-tdt-0.6b-v3").string(); },
         ParakeetWorkerFailureKind::invalidRequest,
         [](const TestSession& s) {
             return "Ein Worker-Pfad ist ungültig oder nicht absolut: " + s.bootstrap.modelDirectoryPath;
         },
         false},
        {"a folder name no model uses", ParakeetModelVariant::v3Int8,
         [](TestSession& s) { s.bootstrap.modelDirectoryPath = (s.models / "Sessions").string(); },
         ParakeetWorkerFailureKind::invalidRequest,
         [](const TestSession& s) {
             return "Ein Worker-Pfad ist ungültig oder nicht absolut: " + s.bootstrap.modelDirectoryPath;
         },
         false},
        {"a known name reached through \"..\"", ParakeetModelVariant::v3Int8,
         [](TestSession& s) {
             // `models` is Velmora/Models below dataHome. Two steps up from it lead to dataHome,
             // so the path really means dataHome/Models/parakeet-tdt-0.6b-v3, outside Velmora,
             // though it begins with the permitted folder as text.
             s.bootstrap.modelDirectoryPath = (s.models / ".." / ".." / "Models" / "parakeet-tdt-0.6b-v3").string();
         },
         ParakeetWorkerFailureKind::invalidRequest,
         [](const TestSession& s) {
             return "Ein Worker-Pfad ist ungültig oder nicht absolut: " + s.bootstrap.modelDirectoryPath;
         },
         false},
        {"a model folder that cannot be made", ParakeetModelVariant::v3Int8,
         [](TestSession& s) { writeFile(s.models, "a file where the folder's parent should be"); },
         ParakeetWorkerFailureKind::invalidRequest,
         [](const TestSession&) { return std::string(std::strerror(ENOTDIR)); }, false},
        // What is in the way is named alike, wherever it stands.
        {"a file where the model folder should be", ParakeetModelVariant::v3Int8,
         [](TestSession& s) { writeFile(s.bootstrap.modelDirectoryPath, "a file where the folder should be"); },
         ParakeetWorkerFailureKind::invalidRequest,
         [](const TestSession&) { return std::string(std::strerror(ENOTDIR)); }, false},
        {"a model set that proves itself but does not load", ParakeetModelVariant::v3Int8,
         [](TestSession& s) {
             s.installFixtureModel();
             // Unlike a worker killed during its load, one whose load fails takes the marker away.
             // It is planted here so that the check for its absence has something to prove.
             writeFile(fs::path(s.bootstrap.modelDirectoryPath) / v3Marker, "{}");
             // The speech package then takes the folder for another revision
             // and, being offline, refuses to use it.
             writeFile(fs::path(s.bootstrap.modelDirectoryPath) / ".korvane-revision",
                       "0123456789abcdef0123456789abcdef01234567\n");
         },
         ParakeetWorkerFailureKind::modelLoad, [](const TestSession&) { return std::string(loadingPrefix); }, true},
        {"a Scratch that is a link", ParakeetModelVariant::v3Int8,
         [](TestSession& s) {
             s.installFixtureModel();
             // The link's target holds a file of its own. Clearing Scratch through the link would
             // delete it, so the worker has to fail instead, and the file is looked for at the
             // end.
             fs::create_directories(s.root / "linked");
             writeFile(s.root / "linked" / "keep", "x");
             fs::create_directory_symlink(s.root / "linked", s.file("Scratch"));
         },
         ParakeetWorkerFailureKind::internalFailure,
         [](const TestSession& s) {
             return std::string(loadingPrefix) +
                    "Temporäre Transkriptionsdaten konnten nicht sicher entfernt werden: " + s.file("Scratch").string();
         },
         true, true},
    };
    for (const Case& c : cases) {
        TestSession session(c.variant);
        c.prepare(session);
        // Written after `prepare`, so that the changes to the bootstrap reach the worker.
        session.writeBootstrap();
        WorkerProcess worker(session);
        EXPECT_EQ(worker.waitForExit(), 20) << c.what;
        const auto failure = startupFailureOf(session);
        EXPECT_EQ(failure.sessionID, session.sessionID) << c.what;
        // Holds even for the cases without a hello, so the failure can be assigned to one worker
        // although it never introduced itself.
        EXPECT_TRUE(failure.workerInstanceID.has_value()) << c.what;
        EXPECT_EQ(failure.failure.kind, c.kind) << c.what;
        EXPECT_TRUE(failure.failure.message.starts_with(c.message(session)))
            << c.what << ": " << failure.failure.message;
        EXPECT_EQ(fs::exists(session.file("hello.v1.json")), c.hello) << c.what;
        EXPECT_FALSE(fs::exists(session.file("ready.v1.json"))) << c.what;
        const fs::path model = session.bootstrap.modelDirectoryPath;
        // Where a plain file stands in the path, exists() reports false for ENOTDIR and does not
        // throw, so this line also works for the two cases that put a file in the way.
        EXPECT_EQ(fs::exists(model / v3Marker), c.marker) << c.what;
        // Picks out the cases with a refused path by their message. The others are left out
        // because something may rightly exist at the path, such as an installed model.
        if (c.message(session).starts_with("Ein Worker-Pfad")) {
            EXPECT_FALSE(fs::exists(model)) << c.what << ": a refused folder is not made";
        }
        if (fs::exists(session.root / "linked")) {
            EXPECT_TRUE(fs::exists(session.root / "linked" / "keep")) << "a linked Scratch's target stays as it was";
        }
    }
}

TEST(WorkerProgram, ASessionFolderThatRefusesItsRecordsEndsWith74AndOneLine) {
    TestSession session;
    session.installFixtureModel();
    session.writeBootstrap();
    // Root writes anywhere, but no file can be renamed onto a folder.
    fs::create_directories(session.file("ready.v1.json"));
    // With the ready record blocked, the worker tries to record that failure, which is blocked in
    // the same way. Standard error and exit code 74 are then its only means of reporting. The
    // hello has a free name and is still written.
    fs::create_directories(session.file("startup-failure.v1.json"));

    WorkerProcess worker(session);
    EXPECT_EQ(worker.waitForExit(), 74);
    // Renaming a file onto a folder gives EISDIR, and its text is the whole output, with no second
    // line for the other record.
    EXPECT_EQ(worker.standardError(), std::string(std::strerror(EISDIR)) + "\n");
    EXPECT_TRUE(fs::exists(session.file("hello.v1.json")));
    EXPECT_TRUE(fs::exists(fs::path(session.bootstrap.modelDirectoryPath) / v3Marker))
        << "the model loaded, so its marker stays";
}

TEST(WorkerProgram, ASecondWorkerForTheSameModelFolderIsRefusedUntilTheFirstEnds) {
    TestSession first;
    first.installFixtureModel();
    first.writeBootstrap();
    WorkerProcess holder(first);
    ASSERT_TRUE(holder.waitForFile(first.file("ready.v1.json"))) << holder.standardError();

    TestSession second;
    second.shareModelsWith(first);
    // The trailing slash spells the same folder differently. The lock must follow the folder and
    // not the text of the path, or two workers would share one model.
    second.bootstrap.modelDirectoryPath += "/";
    second.writeBootstrap();
    {
        WorkerProcess refused(second);
        EXPECT_EQ(refused.waitForExit(), 20);
        const auto failure = startupFailureOf(second);
        EXPECT_EQ(failure.failure,
                  (ipc::ParakeetWorkerFailure{ParakeetWorkerFailureKind::invalidRequest,
                                              "Für dieses Parakeet-Modell läuft bereits ein Worker."}));
        // The model folder is claimed before the hello is published, so a refused worker never
        // presents itself as running.
        EXPECT_FALSE(fs::exists(second.file("hello.v1.json")));
    }
    EXPECT_FALSE(holder.hasExited()) << "the holder keeps running";
    holder.sendLine("shutdown.v1");
    EXPECT_EQ(holder.waitForExit(), 0);

    // A session of its own has no ready record yet, so the record the helper waits for can only
    // come from this worker. It can start only if the end of the first one released the lock.
    TestSession third;
    third.shareModelsWith(first);
    third.writeBootstrap();
    expectReadyAndShutDown(third);
}

TEST(WorkerProgram, AfterReadyTheInputDecidesHowTheWorkerEnds) {
    struct Case {
        const char* what;
        std::function<void(WorkerProcess&)> send;
        int exitCode;
        bool sessionFolderStays;
    };
    // Both ends give exit code 0, so the session folder is what tells them apart: a shutdown
    // leaves it for the application, while a closed input means nobody will come back for it, and
    // the worker removes it.
    const std::vector<Case> cases = {
        {"shutdown", [](WorkerProcess& w) { w.sendLine("shutdown.v1"); }, 0, true},
        {"end of input", [](WorkerProcess& w) { w.closeInput(); }, 0, false},
    };
    for (const Case& c : cases) {
        TestSession session;
        session.installFixtureModel();
        session.writeBootstrap();
        WorkerProcess worker(session);
        ASSERT_TRUE(worker.waitForFile(session.file("ready.v1.json"))) << worker.standardError();
        c.send(worker);
        EXPECT_EQ(worker.waitForExit(), c.exitCode) << c.what;
        // The process has ended by now, so a removal still under way cannot blur the result.
        EXPECT_EQ(fs::exists(session.folder), c.sessionFolderStays) << c.what;
    }
}

TEST(WorkerProgram, TheWatchdogEndsTheWorkerWhenItsParentGoes) {
    TestSession session;
    session.installFixtureModel();
    // There is no writeBootstrap call in this test: the bootstrap has to name the intermediate
    // process as parent, and that process exists only once this object has started it.
    OrphanableWorker worker(session);
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(session.file("ready.v1.json")); }));
    // Has to be read before the parent is killed. The pid comes from the hello record, which
    // disappears with the session folder when the worker ends.
    const pid_t pid = worker.workerPID();

    const auto killed = std::chrono::steady_clock::now();
    // The worker's standard input stays open, so end of input cannot explain its exit. Only
    // noticing that the parent is gone can.
    worker.killParent();
    // A round is 250 ms; the margin is for a loaded machine.
    EXPECT_EQ(worker.waitForWorkerExit(pid, std::chrono::seconds(20)), 0);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    // The measured time goes into the test report and is not checked. The only limit on it is the
    // wait above.
    RecordProperty("secondsToNoticeTheParentGone", std::to_string(seconds));
    // Losing the parent is treated like end of input: exit code 0, and the session folder is
    // removed.
    EXPECT_FALSE(fs::exists(session.folder));
}

} // namespace
} // namespace velmora::worker
