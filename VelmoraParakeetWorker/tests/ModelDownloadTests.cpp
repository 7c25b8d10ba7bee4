// The model installation of the worker's test flavour in this process,
// against a loopback hub that serves the fixture model files with real
// Range handling and scripted faults. Pauses between attempts go through
// the session's sleeper, so only the cancellation test waits in real time.

#include "FixtureHub.h"
#include "WorkerProcess.h"

#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "VelmoraParakeetWorker/WorkerFlavour.h"
#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/ParakeetDownloadRangeError.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;
using ipc::ParakeetDownloadByteRange;
using ipc::ParakeetModelSetupPhase;
using ipc::ParakeetModelSetupProgress;
using ipc::ParakeetModelVariant;
using platform::foundation::Uuid;
using platform::testing::HubFault;
using platform::testing::writeFile;
using testing::encoderWeights;
using testing::FixtureHub;

constexpr const char* vocabulary = "parakeet_vocab.json";

std::string readText(const fs::path& file) {
    return platform::testing::readFile(file);
}

// Looks at the item itself, not at a link's target; -1 stands for a missing item, so it cannot be
// mistaken for an empty file.
std::intmax_t sizeOf(const fs::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 ? static_cast<std::intmax_t>(status.st_size) : -1;
}

// Turns the outcome of an action into text, so success and each kind of failure can be compared in
// one expectation. The fixed "(no failure)" marks an action that returned normally.
template <class Action>
std::string failureOf(Action action) {
    try {
        action();
    } catch (...) {
        return platform::foundation::localizedDescription(std::current_exception());
    }
    return "(no failure)";
}

// One installation into a private application-support folder, with the
// hub's address, a trace of the records and a recorded sleeper.
struct Installation {
    // The environment has to be set before run(), because that is how the test flavour learns the
    // hub's address and the trace file. The scratch folder is made here since the session gets it
    // as its temporary folder.
    explicit Installation(const FixtureHub& hub) : variant(hub.variant) {
        environment.set(std::string(WorkerFlavour::testHubVariable), hub.hub.baseURL());
        environment.set(std::string(WorkerFlavour::testTraceVariable), (root / "trace").string());
        environment.set("XDG_DATA_HOME", (root / "data").string());
        fs::create_directories(scratch);
    }

    ModelDownloadSession::Options options() {
        ModelDownloadSession::Options options = ModelDownloadSession::defaultOptions();
        // Records the pause and returns at once, so retries cost no time. The lambda holds this
        // object's address: the options must not be used after the Installation is gone.
        options.sleeper = [this](double seconds, std::stop_token) { pauses.push_back(seconds); };
        options.temporaryFolder = scratch;
        return options;
    }

    // May be called again on the same object; the second call then finds the folders, the session
    // identifiers and the trace that the first one left.
    void run() {
        ParakeetWorkerMain::downloadApprovedModelArtifacts(model, variant, sessionID, workerInstanceID, progressURL,
                                                           options());
    }

    fs::path installation() const { return ParakeetWorkerMain::installationFolderURL(model, variant); }

    // Rebuilds the history of progress records from the trace, since the progress file itself is a
    // single path. The trace keeps growing over several runs, so a test of a second run has to
    // subtract the records it had before. No trace file gives an empty list.
    std::vector<ParakeetModelSetupProgress> progress() const {
        std::vector<ParakeetModelSetupProgress> records;
        std::istringstream lines(fs::exists(root / "trace") ? readText(root / "trace") : "");
        for (std::string line; std::getline(lines, line);) {
            // A trace line is a file name, a tab and the record's JSON. Lines that belong to other
            // records are skipped by name.
            const std::size_t tab = line.find('\t');
            if (line.substr(0, tab) != progressURL.filename().string()) continue;
            records.push_back(platform::foundation::decodeJson<ParakeetModelSetupProgress>(
                platform::foundation::parseJson(line.substr(tab + 1))));
        }
        return records;
    }

    // Declaration order matters from here on: the default values of the paths below use variant
    // and root, so both must be initialized before them.
    ParakeetModelVariant variant;
    platform::testing::TemporaryDirectory root;
    platform::testing::ScopedEnvironment environment;
    fs::path models = root / "data" / "Velmora" / "Models";
    fs::path model = models / testing::fixtureFolderName(variant);
    fs::path progressURL = root / "model-setup-progress.v1.json";
    fs::path scratch = root / "Scratch";
    Uuid sessionID = Uuid::random();
    Uuid workerInstanceID = Uuid::random();
    std::vector<double> pauses;
};

// Covers the whole path for both variants: leftovers in the way, the requests sent, the final
// folder and the progress records.
TEST(ModelDownload, AFullInstallationFetchesEveryFileInRangesAndPutsTheProvenFolderInPlace) {
    for (ParakeetModelVariant variant : {ParakeetModelVariant::v3Int8, ParakeetModelVariant::ultraInt8}) {
        SCOPED_TRACE(std::string(ipc::rawValue(variant)));
        FixtureHub hub(variant);
        Installation in(hub);
        // An older folder with a file no manifest names, and a download
        // that an earlier run left in the installation folder.
        writeFile(in.model / "Old.mlmodelc" / "model.mil", "old");
        // This marker has the v3 name in both rounds; it must vanish with the old folder, or the
        // new one would carry a marker from before its installation.
        writeFile(in.model / ".velmora-parakeet-v3-int8-ready.json", "{}");
        const fs::path stale =
            in.installation() / "Encoder.mlmodelc" / ".weight.bin.3F2504E0-4F89-11D3-9A0C-0305E82C3301.download";
        writeFile(stale, "stale");
        // The pinned revision is part of the name, so files begun under another revision lie in a
        // different folder and are not picked up.
        EXPECT_EQ(in.installation().filename(), "." + std::string(ipc::rawValue(variant)) + "-" +
                                                    std::string(ipc::modelRepositoryRevision(variant)) + "-installing");

        in.run();

        EXPECT_NO_THROW(ParakeetWorkerMain::verifyApprovedModelArtifacts(in.model, variant));
        EXPECT_FALSE(fs::exists(in.model / "Old.mlmodelc")) << "the old folder is replaced as a whole";
        EXPECT_FALSE(fs::exists(in.model / ".velmora-parakeet-v3-int8-ready.json"));
        EXPECT_FALSE(fs::exists(in.installation()));
        EXPECT_FALSE(fs::exists(in.models / ("." + in.model.filename().string() + ".replaced")));
        EXPECT_TRUE(fs::is_empty(in.scratch)) << "no answer body outlives its append";
        EXPECT_TRUE(in.pauses.empty());

        const auto& manifest = ModelArtifact::approvedManifest(variant);
        const std::regex rangeForm("bytes=([0-9]+)-([0-9]+)");
        // Holds for every request the hub saw: each has an explicit range with both ends, so none
        // asks for a whole file or an open end.
        for (const auto& request : hub.hub.requests()) {
            std::smatch match;
            const std::string range = request.header("Range").value_or("");
            ASSERT_TRUE(std::regex_match(range, match, rangeForm)) << request.target;
            // Both ends of an HTTP range are inclusive, hence the +1: 0-8388607 is 8388608 bytes,
            // exactly the largest range allowed.
            EXPECT_LE(std::stoll(match[2]) - std::stoll(match[1]) + 1, 8388608) << request.target;
            // A compressed answer would have other lengths and offsets than the file, and neither
            // the range arithmetic nor the digest would fit it.
            EXPECT_EQ(request.header("Accept-Encoding"), "identity") << request.target;
            EXPECT_TRUE(request.target.ends_with("?download=true")) << request.target;
        }
        // The encoder weights alone are larger than one range and take two requests; the other
        // files take one each. For v3 that is 21 files and 22 requests.
        EXPECT_EQ(hub.hub.requests().size(), manifest.size() + 1);
        const std::int64_t encoderBytes = testing::artifactNamed(variant, encoderWeights).byteCount;
        // The fixture pads these weights to 8389842 bytes, so the second range is 8388608-8389841,
        // which is 1234 bytes.
        EXPECT_EQ(hub.ranges(encoderWeights),
                  (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-" + std::to_string(encoderBytes - 1)}));
        EXPECT_EQ(hub.ranges(vocabulary),
                  (std::vector<std::string>{"bytes=0-" + std::to_string(hub.content(vocabulary).size() - 1)}));

        // Progress only grows, and reaches the total before "verifying".
        const auto progress = in.progress();
        const std::int64_t total = ParakeetWorkerMain::approvedModelByteCount(variant);
        // Fatal because the checks below read the last record and the one before it.
        ASSERT_GE(progress.size(), 2u);
        std::int64_t previous = 0;
        for (const auto& record : progress) {
            EXPECT_TRUE(record.isStructurallyValid());
            EXPECT_EQ(record.sessionID, in.sessionID);
            EXPECT_EQ(record.workerInstanceID, in.workerInstanceID);
            EXPECT_EQ(record.totalBytes, total);
            EXPECT_GE(record.completedBytes, previous);
            previous = record.completedBytes;
        }
        EXPECT_EQ(progress.back(), (ParakeetModelSetupProgress{1, in.sessionID, in.workerInstanceID,
                                                               ParakeetModelSetupPhase::verifying, total, total}));
        // The full byte count is thus reported twice, first while still downloading and then as
        // the verifying record, so the phase changes only after the last byte was counted.
        EXPECT_EQ(progress[progress.size() - 2].phase, ParakeetModelSetupPhase::downloading);
        EXPECT_EQ(progress[progress.size() - 2].completedBytes, total);
        // One record as each file starts and one after each range.
        EXPECT_EQ(progress.size(), manifest.size() + hub.hub.requests().size() + 1);
    }
}

// Runs the installation twice over the same folders: the first run fails at the vocabulary, the
// second must fetch just what is lacking.
TEST(ModelDownload, AnInterruptedInstallationResumesWithWhatIsOnDisk) {
    FixtureHub hub;
    Installation in(hub);
    writeFile(in.model / "kept", "the old folder stays until the new one is proven");
    // One scripted fault answers one request, so the first run meets the 404, which is not
    // retried, and the second run gets the real file.
    hub.hub.scriptFaults(hub.path(vocabulary), {HubFault::status(404)});

    EXPECT_EQ(failureOf([&] { in.run(); }),
              "Das gepinnte Modell-Artefakt parakeet_vocab.json konnte nicht geladen werden (HTTP 404).");
    // A failed run leaves the model folder alone; the replacement happens only once the new folder
    // is complete.
    EXPECT_EQ(readText(in.model / "kept"), "the old folder stays until the new one is proven");
    EXPECT_TRUE(fs::exists(in.installation() / encoderWeights));

    // Cut the finished encoder weights back into a partial file in the
    // middle of its second range.
    const fs::path partial = ParakeetWorkerMain::partialFileURL(in.installation() / encoderWeights);
    // Finished files and partial files have different names, so the rename is what makes the
    // worker treat the weights as unfinished.
    fs::rename(in.installation() / encoderWeights, partial);
    // 8388608 bytes are exactly the first range, so the resumed request starts at that offset and
    // asks for the remaining 1234 bytes.
    fs::resize_file(partial, 8388608);
    // Drops the first run's requests, so the counts below speak for the second run alone.
    hub.hub.clearRequests();
    const std::size_t recordsBefore = in.progress().size();

    in.run();

    EXPECT_NO_THROW(ParakeetWorkerMain::verifyApprovedModelArtifacts(in.model, ParakeetModelVariant::v3Int8));
    EXPECT_FALSE(fs::exists(in.model / "kept"));
    const std::int64_t encoderBytes = testing::artifactNamed(ParakeetModelVariant::v3Int8, encoderWeights).byteCount;
    EXPECT_EQ(hub.ranges(encoderWeights),
              std::vector<std::string>{"bytes=8388608-" + std::to_string(encoderBytes - 1)});
    EXPECT_EQ(hub.ranges(vocabulary).size(), 1u);
    // One request for the rest of the encoder weights and one for the vocabulary; the other files
    // are already complete in the installation folder.
    EXPECT_EQ(hub.hub.requests().size(), 2u) << "finished files are only hashed";
    const auto progress = in.progress();
    // Files found complete still report their start: 21 starting records, 2 after ranges and 1 for
    // verifying make 24.
    EXPECT_EQ(progress.size() - recordsBefore,
              ModelArtifact::approvedManifest(ParakeetModelVariant::v3Int8).size() + 2 + 1);
}

// Each case leaves something different at the vocabulary's partial path and then tells from the
// requested ranges whether it was continued, thrown away or accepted as complete.
TEST(ModelDownload, APartialFileIsContinuedOnlyWhenItIsSafeAndSmallEnough) {
    struct Case {
        const char* what;
        // Puts something at the partial file's path.
        std::function<void(const fs::path& partial, const std::string& content, const fs::path& root)> place;
        // The vocabulary's ranges; empty means none.
        std::function<std::vector<std::string>(std::size_t size)> ranges;
    };
    // Builds the expectation of a single request from a given offset to the end. One request is
    // enough because the vocabulary is smaller than a range; it must also be longer than the 1000
    // bytes that some cases put on disk.
    const auto fromByte = [](std::size_t first) {
        return [first](std::size_t size) {
            return std::vector<std::string>{"bytes=" + std::to_string(first) + "-" + std::to_string(size - 1)};
        };
    };
    const std::vector<Case> cases = {
        {"half of the bytes",
         [](const fs::path& p, const std::string& c, const fs::path&) { writeFile(p, c.substr(0, 1000)); },
         fromByte(1000)},
        {"more bytes than the file has",
         [](const fs::path& p, const std::string& c, const fs::path&) { writeFile(p, c + "x"); }, fromByte(0)},
        {"a link to a complete copy",
         [](const fs::path& p, const std::string& c, const fs::path& root) {
             // The target is complete and correct, so following the link would make a request
             // needless. The expected fetch from byte 0 shows that the link was not followed.
             writeFile(root / "copy", c);
             fs::create_directories(p.parent_path());
             fs::create_symlink(root / "copy", p);
         },
         fromByte(0)},
        {"another user's file",
         [](const fs::path& p, const std::string& c, const fs::path&) {
             writeFile(p, c.substr(0, 1000));
             // Handing a file to another user takes root or an equal capability; where the tests
             // lack it, this assertion fails.
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         fromByte(0)},
        {"a folder", [](const fs::path& p, const std::string&, const fs::path&) { fs::create_directories(p / "x"); },
         fromByte(0)},
        {"every byte, right digest", [](const fs::path& p, const std::string& c, const fs::path&) { writeFile(p, c); },
         [](std::size_t) { return std::vector<std::string>{}; }},
        {"every byte, one of them wrong",
         [](const fs::path& p, const std::string& c, const fs::path&) {
             // The size is right and one bit is wrong, so only the digest can reject it; the file
             // is then fetched from byte 0.
             std::string wrong = c;
             wrong[10] ^= 1;
             writeFile(p, wrong);
         },
         fromByte(0)},
        // Only the whole file shows it: fetched once more from the start.
        {"half of the bytes, one of them wrong",
         [](const fs::path& p, const std::string& c, const fs::path&) {
             // The damage lies at byte 10, inside the part already on disk, so the range from 1000
             // succeeds and the digest of the whole file fails afterwards. That gives two
             // requests: the continuation, then everything.
             std::string wrong = c.substr(0, 1000);
             wrong[10] ^= 1;
             writeFile(p, wrong);
         },
         [](std::size_t size) {
             return std::vector<std::string>{"bytes=1000-" + std::to_string(size - 1),
                                             "bytes=0-" + std::to_string(size - 1)};
         }},
    };
    // A new hub and a new root for each case keep recorded requests and files of one case out of
    // the next.
    for (const Case& c : cases) {
        FixtureHub hub;
        Installation in(hub);
        const std::string content = hub.content(vocabulary);
        c.place(ParakeetWorkerMain::partialFileURL(in.installation() / vocabulary), content, in.root.path());
        in.run();
        EXPECT_EQ(hub.ranges(vocabulary), c.ranges(content.size())) << c.what;
        EXPECT_EQ(readText(in.model / vocabulary), content) << c.what;
        if (fs::exists(in.root / "copy")) {
            EXPECT_EQ(readText(in.root / "copy"), content) << "a link's target stays";
        }
    }
}

// The second argument is the file's full size and the result is the offset to continue from: 5
// bytes on disk give 5 for a size of 10 or 5, but 0 for a size of 4.
TEST(ModelDownload, PreparingAPartialFileKeepsOnlyTheUsersOwnRegularFile) {
    platform::testing::TemporaryDirectory root;
    const fs::path partial = root / ".weight.bin.partial";
    EXPECT_EQ(ParakeetWorkerMain::preparePersistentPartialFile(partial, 10), 0);
    struct stat status {};
    ASSERT_EQ(::lstat(partial.c_str(), &status), 0);
    // The new file is readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    writeFile(partial, "12345");
    EXPECT_EQ(ParakeetWorkerMain::preparePersistentPartialFile(partial, 10), 5);
    EXPECT_EQ(ParakeetWorkerMain::preparePersistentPartialFile(partial, 5), 5);
    EXPECT_EQ(ParakeetWorkerMain::preparePersistentPartialFile(partial, 4), 0);
    // Returning 0 is not enough: the excess bytes must be gone as well, or the next append would
    // land behind them.
    EXPECT_EQ(sizeOf(partial), 0);
}

// Writing through the link would put model files into a folder the worker does not own, so the
// link has to go while its target stays.
TEST(ModelDownload, ALinkInPlaceOfTheInstallationFolderIsReplacedByARealFolder) {
    FixtureHub hub;
    Installation in(hub);
    writeFile(in.root / "elsewhere" / "keep", "x");
    fs::create_directories(in.models);
    fs::create_directory_symlink(in.root / "elsewhere", in.installation());
    in.run();
    EXPECT_EQ(readText(in.root / "elsewhere" / "keep"), "x");
    // The folder still has its single entry, so nothing was written through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(in.root / "elsewhere"), {}), 1);
    EXPECT_NO_THROW(ParakeetWorkerMain::verifyApprovedModelArtifacts(in.model, ParakeetModelVariant::v3Int8));
}

// Replacing the model folder has to remove the link itself. The leftover ".replaced" folder stands
// at the name used for setting the old folder aside, so it must neither stop the replacement nor
// survive it.
TEST(ModelDownload, AModelFolderThatIsALinkIsReplacedWithoutTouchingWhatItPointsAt) {
    FixtureHub hub;
    Installation in(hub);
    writeFile(in.root / "elsewhere" / "precious", "x");
    fs::create_directories(in.models);
    fs::create_directory_symlink(in.root / "elsewhere", in.model);
    // A replacement that was cut short left its old folder aside.
    writeFile(in.models / ".parakeet-tdt-0.6b-v3.replaced" / "old", "y");
    in.run();
    EXPECT_FALSE(fs::is_symlink(in.model));
    EXPECT_NO_THROW(ParakeetWorkerMain::verifyApprovedModelArtifacts(in.model, ParakeetModelVariant::v3Int8));
    EXPECT_EQ(readText(in.root / "elsewhere" / "precious"), "x");
    EXPECT_FALSE(fs::exists(in.models / ".parakeet-tdt-0.6b-v3.replaced"));
}

TEST(ModelDownload, AFileWhoseBytesDoNotProveThemselvesFailsAndIsFetchedAfreshNextTime) {
    FixtureHub hub;
    Installation in(hub);
    std::string wrong = hub.content(vocabulary);
    // The length stays the same, so every range and size check passes and only the digest reveals
    // the change.
    wrong[0] ^= 1;
    hub.hub.putFile(hub.repository(), ipc::modelRepositoryRevision(hub.variant), vocabulary,
                    platform::testing::HostedFile{wrong});
    EXPECT_EQ(failureOf([&] { in.run(); }),
              "Das geladene Parakeet-Modell stimmt nicht mit dem geprüften INT8-Manifest überein: parakeet_vocab.json");
    // Keeping the bad bytes would make the next run continue from them; with the partial file gone
    // it starts at byte 0.
    EXPECT_FALSE(fs::exists(ParakeetWorkerMain::partialFileURL(in.installation() / vocabulary)));
    EXPECT_FALSE(fs::exists(in.model));
}

// One range of a 100-byte file whose first 40 bytes are already on disk.
struct RangeTransfer {
    RangeTransfer() {
        // The letters repeat every 26 bytes, so a range put at a slightly wrong offset changes the
        // text; byte 40, the first one to fetch, is an 'o'.
        for (int index = 0; index < 100; ++index) content.push_back(static_cast<char>('a' + index % 26));
        hub.putResource("/model.bin", platform::testing::HostedFile{content});
        fs::create_directories(scratch);
        writeFile(partial, content.substr(0, 40));
    }

    // Asks for bytes 40 to 99 and returns how many were appended, 60 on success. The options come
    // by value, so setting the scratch folder does not touch the caller's copy.
    std::int64_t run(ModelDownloadSession::Options options) {
        options.temporaryFolder = scratch;
        ModelDownloadSession session(options);
        return ParakeetWorkerMain::downloadRangeChunk(ParakeetDownloadByteRange(40, 99, 100), "model.bin",
                                                      *platform::net::URL::parse(hub.url("/model.bin")), session, 40,
                                                      partial);
    }

    std::vector<double> pauses;
    ModelDownloadSession::Options recordingPauses() {
        ModelDownloadSession::Options options = ModelDownloadSession::defaultOptions();
        // Refers back to this object, so the returned options must not outlive the RangeTransfer.
        options.sleeper = [this](double seconds, std::stop_token) { pauses.push_back(seconds); };
        return options;
    }

    std::string content;
    platform::testing::LoopbackHub hub;
    platform::testing::TemporaryDirectory root;
    fs::path scratch = root / "Scratch";
    fs::path partial = root / ".model.bin.partial";
};

// Separates failures that end the transfer at once from those worth another attempt. At most three
// attempts are made, with 2 and 5 seconds between them and no pause after the last.
TEST(ModelDownload, ARangeIsRetriedOnlyAfterFailuresThatAnotherAttemptMayCure) {
    struct Case {
        const char* what;
        std::vector<HubFault> faults;
        std::size_t requests;
        std::vector<double> pauses;
        // Empty: the range is appended.
        std::string failure;
    };
    // A wrong or missing Content-Range, an ignored range and a 404 end after one request. A short
    // body, a 503 and a dropped connection are tried again; once the scripted faults are used up
    // the hub answers normally.
    const std::vector<Case> cases = {
        {"a 200 with the whole file",
         {HubFault::normal().ignoringRange()},
         1,
         {},
         "Der Modellserver hat den angeforderten Byte-Bereich für model.bin nicht korrekt beantwortet."},
        {"another range in Content-Range",
         {HubFault::normal().withContentRange("bytes 41-100/101")},
         1,
         {},
         "Der Modellserver lieferte einen anderen Byte-Bereich als angefordert."},
        {"no Content-Range",
         {HubFault::normal().withContentRange(std::nullopt)},
         1,
         {},
         "Der Modellserver lieferte keinen gültigen Content-Range-Header."},
        {"a body one byte short, three times",
         {HubFault::normal().truncatedTo(59), HubFault::normal().truncatedTo(59), HubFault::normal().truncatedTo(59)},
         3,
         {2, 5},
         "Der geladene Modellblock hat eine unerwartete Größe."},
        {"a body one byte short, then the range", {HubFault::normal().truncatedTo(59)}, 2, {2}, ""},
        {"503, 503, then the range", {HubFault::status(503), HubFault::status(503)}, 3, {2, 5}, ""},
        {"503 three times",
         {HubFault::status(503), HubFault::status(503), HubFault::status(503)},
         3,
         {2, 5},
         "Das gepinnte Modell-Artefakt model.bin konnte nicht geladen werden (HTTP 503)."},
        {"404",
         {HubFault::status(404)},
         1,
         {},
         "Das gepinnte Modell-Artefakt model.bin konnte nicht geladen werden (HTTP 404)."},
        {"a connection that drops in the body, then the range", {HubFault::normal().droppingAfter(10)}, 2, {2}, ""},
    };
    for (const Case& c : cases) {
        RangeTransfer transfer;
        transfer.hub.scriptFaults("/model.bin", c.faults);
        // The count is only compared when the transfer returns; if it throws, the message reaches
        // the next check instead.
        const std::string failure = failureOf([&] { EXPECT_EQ(transfer.run(transfer.recordingPauses()), 60); });
        EXPECT_EQ(failure, c.failure.empty() ? "(no failure)" : c.failure) << c.what;
        EXPECT_EQ(transfer.hub.requests().size(), c.requests) << c.what;
        EXPECT_EQ(transfer.pauses, c.pauses) << c.what;
        // There is no state in between: the partial file holds either all 100 bytes or the 40 it
        // began with.
        EXPECT_EQ(readText(transfer.partial), c.failure.empty() ? transfer.content : transfer.content.substr(0, 40))
            << c.what;
        EXPECT_TRUE(fs::is_empty(transfer.scratch)) << c.what << ": every body is gone after its attempt";
        for (const auto& request : transfer.hub.requests()) {
            // Every attempt asks for the full range again, which is right only because a failed
            // attempt has appended nothing.
            EXPECT_EQ(request.header("Range"), "bytes=40-99") << c.what;
        }
    }
}

// For the length of a test no file of this process may grow past `bytes`: a
// write there fails (EFBIG) instead of filling the volume.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // The default action of SIGXFSZ ends the process. It has to be ignored before the limit is
        // set, so that a write past the limit returns EFBIG.
        previousSignal_ = ::signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit and keeps the hard one, since an unprivileged process could not
        // raise the hard limit again in the destructor.
        const rlimit cap{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    // Lifts the limit before the signal handling returns, so there is no moment with the cap in
    // force and the deadly default action.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousSignal_);
    }
    // A copy would restore the limit and the signal a second time, possibly in the middle of
    // another cap.
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit previous_{};
    sighandler_t previousSignal_ = SIG_DFL;
};

// A server that sends more than the range it was asked for, without end or
// under a Content-Length it never means to keep, or that sends it at a
// trickle: the attempt ends at the range's end or once a window passes
// below the minimum rate, is retried, and the last failure says what the
// server did. Nothing past the range is ever written.
TEST(ModelDownload, AnAnswerLongerThanItsRangeOrSlowerThanTheMinimumIsRefusedAndRetried) {
    const std::string tooLong =
        "Der Modellserver hat für model.bin mehr Daten gesendet als angefordert; die Antwort wurde verworfen.";
    const std::string tooSlow = "Der Modellserver hat model.bin zu langsam geliefert (weniger als 20 Bytes in 0,5 "
                                "Sekunden).";
    // One byte every 200 ms: the 60 bytes of the range would take 12 seconds.
    const auto trickle = [] { return HubFault::normal().throttled(1, std::chrono::milliseconds(200)); };
    const auto endless = [] { return HubFault::normal().paddedTo(std::nullopt); };
    struct Case {
        const char* what;
        std::vector<HubFault> faults;
        std::size_t requests;
        std::vector<double> pauses;
        // Empty: the range is appended.
        std::string failure;
    };
    // The 160 bytes of the third case are the 60 requested ones plus 100. Both faults count as
    // curable, so they follow the same three attempts and the same pauses as a 503.
    const std::vector<Case> cases = {
        {"a chunked body without end, three times", {endless(), endless(), endless()}, 3, {2, 5}, tooLong},
        {"a Content-Length of 10^15, three times",
         std::vector<HubFault>(3, HubFault::normal().paddedTo(1'000'000'000'000'000)),
         3,
         {2, 5},
         tooLong},
        {"the range and 100 bytes more, announced, three times",
         std::vector<HubFault>(3, HubFault::normal().paddedTo(160)),
         3,
         {2, 5},
         tooLong},
        {"a chunked body without end, then the range", {endless()}, 2, {2}, ""},
        {"a trickle of 5 bytes a second, three times", {trickle(), trickle(), trickle()}, 3, {2, 5}, tooSlow},
        {"a trickle, then the range", {trickle()}, 2, {2}, ""},
    };
    // Far more than any range here: what passes it was written past its end.
    const FileSizeCap cap(64 * 1048576);
    for (const Case& c : cases) {
        RangeTransfer transfer;
        transfer.hub.scriptFaults("/model.bin", c.faults);
        ModelDownloadSession::Options options = transfer.recordingPauses();
        // The trickle brings two or three bytes in half a second, far below 20. Under the default
        // window of 120 seconds it would have finished before the window was over.
        options.minimumTransferRate = platform::net::MinimumTransferRate{20, 0.5};
        const std::string failure = failureOf([&] { EXPECT_EQ(transfer.run(options), 60); });
        EXPECT_EQ(failure, c.failure.empty() ? "(no failure)" : c.failure) << c.what;
        EXPECT_EQ(transfer.hub.requests().size(), c.requests) << c.what;
        EXPECT_EQ(transfer.pauses, c.pauses) << c.what;
        EXPECT_EQ(readText(transfer.partial), c.failure.empty() ? transfer.content : transfer.content.substr(0, 40))
            << c.what;
        EXPECT_TRUE(fs::is_empty(transfer.scratch)) << c.what << ": every body is gone after its attempt";
    }
}

TEST(ModelDownload, ARangeRequestWaitsUpToTheDownloadPolicysTimeOut) {
    // Slower than a mebibyte in two minutes, as the speech package's own
    // hub client has it, is too slow.
    EXPECT_EQ(ModelDownloadSession::defaultOptions().minimumTransferRate,
              (platform::net::MinimumTransferRate{1048576, 120}));
    // Nothing is sent to this address; the test only looks at the request object that is built.
    const auto url = *platform::net::URL::parse("http://127.0.0.1:9/model.bin");
    const auto request = ParakeetWorkerMain::modelRangeRequest(ParakeetDownloadByteRange(0, 8388607, 9000000), url);
    EXPECT_EQ(request.timeoutInterval, 120.0);
    EXPECT_EQ(request.value("Range"), "bytes=0-8388607");
    EXPECT_EQ(request.value("Accept-Encoding"), "identity");
    EXPECT_EQ(request.httpMethod, "GET");
}

// Keeps the default sleeper, because the point is that a stop request wakes a real pause.
TEST(ModelDownload, CancellingDuringAPauseEndsTheTransferWithoutAnotherAttempt) {
    RangeTransfer transfer;
    // The second fault must stay unused; a single recorded request proves that no further attempt
    // began.
    transfer.hub.scriptFaults("/model.bin", {HubFault::status(503), HubFault::status(503)});
    std::stop_source stop;
    ModelDownloadSession::Options options = ModelDownloadSession::defaultOptions();
    options.stopToken = stop.get_token();
    const auto started = std::chrono::steady_clock::now();
    std::exception_ptr failure;
    std::thread transferThread([&] {
        try {
            transfer.run(options);
        } catch (...) {
            // An exception leaving the thread function would end the process, so it is carried out
            // here and read only after join().
            failure = std::current_exception();
        }
    });
    // Waits until the hub has seen the first request, so the stop comes after the transfer has
    // really begun.
    ASSERT_TRUE(transfer.hub.waitForRequests("/model.bin", 1));
    stop.request_stop();
    transferThread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the 2 s pause was cut short";
    EXPECT_TRUE(ModelDownloadSession::isCancellation(failure));
    EXPECT_EQ(transfer.hub.requests().size(), 1u);
    EXPECT_EQ(readText(transfer.partial), transfer.content.substr(0, 40));
}

// The arguments are the body, its announced length, the size the partial file must have before the
// append, and the partial file. The error names the file that broke the rule.
TEST(ModelDownload, AnAppendAddsExactlyTheRangeOrLeavesThePartialFileAsItWas) {
    platform::testing::TemporaryDirectory root;
    const fs::path partial = root / ".model.bin.partial";
    const fs::path body = root / "body";

    // A partial file that grew behind the worker's back is not cut back.
    writeFile(partial, "0123456789AB");
    // The body is fine, but the partial file has 12 bytes where 10 are expected, so the message
    // names the partial file.
    writeFile(body, "abc");
    EXPECT_EQ(failureOf([&] { ParakeetWorkerMain::appendRangeChunk(body, 3, 10, partial); }),
              "Der fortsetzbare Modelldownload ist keine sichere reguläre Datei: " + partial.string());
    EXPECT_EQ(readText(partial), "0123456789AB");

    // A body longer than announced: the bytes copied so far are taken back.
    writeFile(partial, "0123456789");
    // The body has 3145728 bytes and is announced with 2097153, so it goes on after the announced
    // end.
    writeFile(body, std::string(3 * 1048576, 'x'));
    EXPECT_EQ(failureOf([&] { ParakeetWorkerMain::appendRangeChunk(body, 2 * 1048576 + 1, 10, partial); }),
              "Der fortsetzbare Modelldownload ist keine sichere reguläre Datei: " + body.string());
    EXPECT_EQ(readText(partial), "0123456789");

    // Nothing above one range is appended at all.
    EXPECT_EQ(failureOf([&] { ParakeetWorkerMain::appendRangeChunk(body, 8388609, 10, partial); }),
              "Der fortsetzbare Modelldownload ist keine sichere reguläre Datei: " + body.string());

    writeFile(body, "abc");
    ParakeetWorkerMain::appendRangeChunk(body, 3, 10, partial);
    EXPECT_EQ(readText(partial), "0123456789abc");
}

// A write that fails midway must not leave part of a range behind, as the next run would take the
// file's size for a valid offset.
TEST(ModelDownload, AnAppendWhoseWriteFailsHalfwayLeavesThePartialFileAtItsOldSize) {
    platform::testing::TemporaryDirectory root;
    const fs::path partial = root / ".model.bin.partial";
    const fs::path body = root / "body";
    writeFile(partial, std::string(1000, 'p'));
    writeFile(body, std::string(3 * 1048576, 'b'));

    // A child whose files may not grow past 1.5 MiB: the second block's
    // write fails there.
    const pid_t child = ::fork();
    // The limit is set in a child process, so it ends with the child and the test process keeps
    // its own.
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path, so it runs neither the destructors of the
    // parent's temporary directory nor the rest of the tests. Status 0 means EFBIG, 1 no failure,
    // 2 another system error and 3 any other exception.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With 1000 bytes already there, the limit leaves room for 1571864 of the body's 3145728
        // bytes, so the failure comes after some of them were written.
        const rlimit limit{1572864, 1572864};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            ParakeetWorkerMain::appendRangeChunk(body, 3 * 1048576, 1000, partial);
        } catch (const platform::foundation::PosixError& error) {
            ::_exit(error.code() == EFBIG ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(1);
    }
    EXPECT_EQ(testing::waitForChild(child, std::chrono::seconds(30)), 0);
    // The size is read in the parent after the child has ended, so it shows what really stayed on
    // disk.
    EXPECT_EQ(sizeOf(partial), 1000);
}

// The link points at a perfectly good file and is refused all the same: the check concerns the
// item itself, not what it leads to.
TEST(ModelDownload, OnlyTheUsersOwnRegularFileCountsAsABody) {
    platform::testing::TemporaryDirectory root;
    writeFile(root / "body", "abc");
    EXPECT_EQ(ParakeetWorkerMain::regularFileByteCount(root / "body"), 3);
    fs::create_symlink(root / "body", root / "link");
    EXPECT_EQ(failureOf([&] { ParakeetWorkerMain::regularFileByteCount(root / "link"); }),
              "Der fortsetzbare Modelldownload ist keine sichere reguläre Datei: " + (root / "link").string());
    EXPECT_EQ(failureOf([&] { ParakeetWorkerMain::regularFileByteCount(root.path()); }),
              "Der fortsetzbare Modelldownload ist keine sichere reguläre Datei: " + root.path().string());
}

// Tests the decision alone, without a transfer. It takes the exception as a pointer, so errors of
// unrelated types go through one function.
TEST(ModelDownload, TheRetryRuleFollowsTheDownloadPolicy) {
    using platform::foundation::DomainError;
    const auto url = [](long code) { return std::make_exception_ptr(DomainError("NSURLErrorDomain", code, "x")); };
    const auto http = [](int status) {
        return std::make_exception_ptr(WorkerMainError::modelDownloadHTTP(status, "model.bin"));
    };
    const auto range = [](ipc::ParakeetDownloadRangeError error) { return std::make_exception_ptr(error); };
    const ParakeetDownloadByteRange r(0, 9, 100);
    // Among HTTP statuses 408, 429 and the 5xx samples are retried, 404 and 416 are not. A body of
    // the wrong length is retried, while a wrong or malformed Content-Range is not. A local error
    // such as EIO ends the transfer, as does an unsafe partial file.
    const std::vector<std::pair<std::exception_ptr, bool>> cases = {
        {url(-1001), true},
        {url(-1005), true},
        {url(-1020), true},
        {url(-999), false},
        {url(-1011), false},
        {http(408), true},
        {http(429), true},
        {http(500), true},
        {http(599), true},
        {http(404), false},
        {http(416), false},
        {http(-1), false},
        {range(ipc::ParakeetDownloadRangeError::unexpectedBodyByteCount(10, 9)), true},
        {range(ipc::ParakeetDownloadRangeError::unexpectedContentLength(10, 11)), true},
        {range(ipc::ParakeetDownloadRangeError::malformedContentRange(std::nullopt)), false},
        {range(ipc::ParakeetDownloadRangeError::unexpectedContentRange(r, r)), false},
        {std::make_exception_ptr(WorkerMainError::modelDownloadIgnoredRange("model.bin")), false},
        {std::make_exception_ptr(WorkerMainError::modelDownloadOversizedAnswer("model.bin")), true},
        {std::make_exception_ptr(WorkerMainError::modelDownloadStalled("model.bin", 1048576, 120)), true},
        {std::make_exception_ptr(WorkerMainError::unsafePartialDownload("x")), false},
        {std::make_exception_ptr(platform::foundation::PosixError(EIO)), false},
    };
    // An exception pointer has no readable form, so the index is what identifies a failing row.
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(ParakeetWorkerMain::shouldRetryModelDownload(cases[index].first), cases[index].second) << index;
}

// The bound is inclusive: 1500000000 bytes pass and one byte fewer fails. Both variants are held
// to the same figure.
TEST(ModelDownload, TheFreeSpaceRuleAsksForOnePointFiveGigabytes) {
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
    const std::string variable(WorkerFlavour::testAvailableBytesVariable);
    // Megabytes are cut off, not rounded: 1499999999 bytes are reported as 1499 MB. A capacity
    // that cannot be determined is a failure too and does not count as enough.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1400000000", "Für das lokale Parakeet-Modell ist zu wenig Speicher frei (1400 MB verfügbar). Mindestens "
                       "1,5 GB freigeben und erneut versuchen."},
        {"1499999999", "Für das lokale Parakeet-Modell ist zu wenig Speicher frei (1499 MB verfügbar). Mindestens "
                       "1,5 GB freigeben und erneut versuchen."},
        {"unknown", "Freier Speicher für das lokale Parakeet-Modell konnte nicht geprüft werden."},
        {"1500000000", "(no failure)"},
    };
    for (const auto& [available, failure] : cases) {
        environment.set(variable, available);
        for (ParakeetModelVariant variant : {ParakeetModelVariant::v3Int8, ParakeetModelVariant::ultraInt8})
            EXPECT_EQ(failureOf([&] { ParakeetWorkerMain::requireModelDownloadHeadroom(root.path(), variant); }),
                      failure)
                << available;
    }

    // The volume itself is asked when no test value is set.
    environment.unset(variable);
    const auto capacity = ParakeetWorkerMain::availableCapacityForImportantUsage(root.path());
    // Fatal, because the next line dereferences the value.
    ASSERT_TRUE(capacity.has_value());
    EXPECT_GT(*capacity, 0);
    // A folder that does not exist raises the system's error, which sets it apart from a capacity
    // that is merely unknown.
    EXPECT_THROW(ParakeetWorkerMain::availableCapacityForImportantUsage(root / "missing"),
                 platform::foundation::PosixError);
}

} // namespace
} // namespace velmora::worker
