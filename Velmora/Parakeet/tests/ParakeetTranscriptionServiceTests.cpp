// The Parakeet engine against scripted workers: a recording becomes text
// through the supervisor, the checks before a job (language, scratch space,
// ready markers), the choice between the Ultra and the v3 model with the
// fallback, the controller's entry points and the background upgrade. The
// test plays the workers' request loops (FakeWorkerResponder); the v3
// worker's sessions lie under the IPC root, the Ultra worker's under its
// "Ultra" folder.
#include "Velmora/Localization/L10n.h"
#include "Velmora/Parakeet/ParakeetTranscriptionService.h"
#include "Velmora/Parakeet/tests/FakeParakeetWorker.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/SlowHome.h"
#include "platform/testing/Waiting.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Request = ipc::ParakeetTranscriptionRequest;
using Response = ipc::ParakeetTranscriptionResponse;
using Variant = ipc::ParakeetModelVariant;
using Case = ParakeetTranscriptionError::Case;

// Mono 16-bit PCM at 16 kHz, silent, of `seconds`.
void writeWav(const fs::path& path, double seconds) {
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * 16000);
    const std::uint32_t dataBytes = frames * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + dataBytes);
    out << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out << "data";
    u32(dataBytes);
    const std::vector<char> silence(dataBytes, 0);
    out.write(silence.data(), silence.size());
}

// The v3 and Ultra model folders side by side, as the application keeps them.
struct ServiceSetup : FakeWorkerSetup {
    fs::path models = folder / "data" / "Velmora" / "Models";
    fs::path v3Folder = models / "parakeet-tdt-0.6b-v3";
    fs::path ultraFolder = models / "parakeet-ultra";
    fs::path audio = folder / "take.wav";
    fs::path orderLog = folder / "order";
    std::atomic<int> capacityQueries{0};
    std::optional<std::int64_t> capacity = std::int64_t{1} << 40;

    explicit ServiceSetup(const std::string& body = "hello\nready\nserve", bool upgrade = false)
        : FakeWorkerSetup(body) {
        configuration.modelDirectoryURL = v3Folder;
        configuration.executableURL = program;
        configuration.environmentOverrides["FAKE_ORDER_LOG"] = orderLog.string();
        if (upgrade) {
            configuration.enablesUltraUpgrade = true;
            configuration.ultraModelDirectoryURL = ultraFolder;
            configuration.ownedV3DirectoryURL = v3Folder;
            configuration.upgradeVersion = "1.0-1";
        }
        writeWav(audio, 1);
    }
    void installV3() const {
        writeReadyMarker(v3Folder, Variant::v3Int8, ipc::ParakeetRuntimeContract::compatibleReadyMarkerFileNames()[0]);
    }
    void installUltra() const {
        writeReadyMarker(ultraFolder, Variant::ultraInt8, ipc::ParakeetRuntimeContract::ultraReadyMarkerFileName);
    }
    std::shared_ptr<ParakeetTranscriptionService> service() {
        return ParakeetTranscriptionService::make(configuration, [this](const fs::path&) {
            ++capacityQueries;
            return capacity;
        });
    }
    fs::path stateFile() const { return models / ParakeetUpgradeState::fileName; }
};

std::optional<ParakeetTranscriptionError> errorOf(const std::function<void()>& call) {
    try {
        call();
        return std::nullopt;
    } catch (const ParakeetTranscriptionError& error) {
        return error;
    }
}

TEST(ParakeetTranscriptionService, TheWorkersTextComesBackUntrimmedAndABlankSuccessIsInvalid) {
    ServiceSetup setup;
    setup.installV3();
    FakeWorkerResponder responder(setup.configuration.ipcRootURL, [](const Request& request) {
        // Then blank in ASCII, and blank in no-break, line-separator and
        // ideographic spaces.
        return FakeWorkerResponder::success(request, request.sequence == 1   ? " hallo "
                                                     : request.sequence == 2 ? "  "
                                                                             : "\u00A0\u2028\u3000\n");
    });
    auto service = setup.service();
    const auto result = service->transcribeWithEngine(setup.audio, "de-DE");
    EXPECT_EQ(result.text, " hallo ");
    EXPECT_EQ(result.engine, TranscriptionEngine::parakeetV3);
    const auto request = responder.seen().at(0).second;
    EXPECT_EQ(request.languageMode, *ipc::ParakeetTranscriptionLanguageMode::fromLocaleIdentifier("de-DE"));
    EXPECT_EQ(request.audioIdentity, ipc::AudioFileIdentity::capture(setup.audio));

    const auto blank = errorOf([&] { service->transcribe(setup.audio, "de-DE"); });
    ASSERT_TRUE(blank);
    EXPECT_STREQ(blank->what(),
                 "Der Parakeet-Worker lieferte keine gültige Antwort: Erfolgsantwort enthält keinen Text.");
    const auto unicodeBlank = errorOf([&] { service->transcribe(setup.audio, "de-DE"); });
    ASSERT_TRUE(unicodeBlank);
    EXPECT_EQ(unicodeBlank->errorCase(), Case::invalidResponse);
    EXPECT_EQ(setup.capacityQueries, 0) << "a short recording with the model installed needs no space check";
}

// A worker program that cannot run as installed is told apart from one
// that failed a job: missing, ending before its hello, or never answering
// at its start. A worker that ends in the middle of a job is not one of them.
TEST(ParakeetTranscriptionService, AWorkerThatCannotRunAsInstalledIsToldApartFromAFailedJob) {
    const struct {
        const char* name;
        const char* body;
        bool removeProgram;
        Case expected;
        bool neverStarted;
    } cases[] = {
        {"the program is missing", "hello\nready\nserve", true, Case::workerNotFound, false},
        {"the program ends as it starts", "echo 'cannot load library' >&2\nexit 3", false, Case::workerExited, true},
        {"the program never answers", "exec sleep 600", false, Case::workerStartupTimedOut, false},
        {"the worker ends during the job", "hello\nready\nread -r line\nexit 9", false, Case::workerExited, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSetup setup(c.body);
        setup.installV3();
        setup.configuration.helloTimeoutSeconds = 1;
        if (c.removeProgram) fs::remove(setup.program);
        auto service = setup.service();
        const auto error = errorOf([&] { service->transcribeWithEngine(setup.audio, "de-DE"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), c.expected) << error->what();
        EXPECT_EQ(error->workerNeverStarted(), c.neverStarted) << error->what();
    }
}

// The failure names the model asked, and says which one failed.
TEST(ParakeetTranscriptionService, AnUnservedLanguageFailsBeforeAnythingIsTouched) {
    for (const auto& [variant, text] : {std::pair{Variant::v3Int8, "Parakeet v3 unterstützt ja-JP nicht."},
                                        std::pair{Variant::ultraInt8, "Parakeet Ultra unterstützt ja-JP nicht."}}) {
        ServiceSetup setup;
        setup.configuration.modelVariant = variant;
        auto service = setup.service();
        const auto error = errorOf([&] { service->transcribe(setup.folder / "missing.wav", "ja-JP"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::unsupportedLanguage);
        EXPECT_STREQ(error->what(), text);
        EXPECT_EQ(error->modelVariant(), variant);
        EXPECT_FALSE(fs::exists(setup.configuration.ipcRootURL));
    }
}

TEST(ParakeetTranscriptionService, ScratchSpaceIsCheckedForLongRecordingsAndFirstInstalls) {
    EXPECT_EQ(ParakeetTranscriptionService::requiredScratchBytes(20, false), 0);
    EXPECT_EQ(ParakeetTranscriptionService::requiredScratchBytes(30, false), 0);
    EXPECT_EQ(ParakeetTranscriptionService::requiredScratchBytes(31, false), 69092864);
    EXPECT_EQ(ParakeetTranscriptionService::requiredScratchBytes(10, true), 1500000000);
    EXPECT_EQ(ParakeetTranscriptionService::requiredScratchBytes(31, true), 1569092864);
    // A made-up length (2^63 - 1 frames at 16 kHz) or a duration that is no
    // number asks for more than any disk holds, never for a wrapped count.
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ParakeetTranscriptionService::requiredScratchBytes(9223372036854775807.0 / 16000, false), most);
    EXPECT_EQ(ParakeetTranscriptionService::requiredScratchBytes(std::numeric_limits<double>::infinity(), true), most);
    EXPECT_EQ(ParakeetTranscriptionService::requiredScratchBytes(std::numeric_limits<double>::quiet_NaN(), false),
              most);

    const struct {
        const char* what;
        double seconds;
        bool installed;
        std::optional<std::int64_t> capacity;
        std::int64_t required;
    } cases[] = {
        {"31 s installed", 31, true, 69092863, 69092864},
        {"10 s, first install", 10, false, 1000, 1500000000},
        {"unknown free space", 31, true, std::nullopt, 69092864},
    };
    for (const auto& c : cases) {
        ServiceSetup setup;
        if (c.installed) setup.installV3();
        writeWav(setup.audio, c.seconds);
        setup.capacity = c.capacity;
        auto service = setup.service();
        const auto error = errorOf([&] { service->transcribe(setup.audio, "en-US"); });
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->errorCase(), Case::insufficientScratchStorage) << c.what;
        EXPECT_EQ(error->requiredBytes(), c.required) << c.what;
        EXPECT_EQ(error->availableBytes(), c.capacity) << c.what;
        EXPECT_EQ(setup.capacityQueries, 1) << c.what;
        EXPECT_FALSE(fs::exists(setup.pidFile)) << c.what << ": no worker started";
    }
}

TEST(ParakeetTranscriptionService, OnlyAMarkerOfTheConfiguredVariantAndContractCounts) {
    ServiceSetup setup;
    const auto names = ipc::ParakeetRuntimeContract::compatibleReadyMarkerFileNames();
    ASSERT_GE(names.size(), 2u);
    writeReadyMarker(setup.v3Folder, Variant::ultraInt8, names[0]);
    auto service = setup.service();
    EXPECT_FALSE(service->hasConfiguredReadyMarker());
    writeReadyMarker(setup.v3Folder, Variant::v3Int8, names[1]);
    EXPECT_TRUE(service->hasConfiguredReadyMarker()) << "the former name still counts";
}

// The worker removes the marker of its folder for the length of a load; the
// model still counts as installed while its worker's own records say that
// the folder has proven itself and is loading. Each worker here removes the
// marker as the real one does, reports what the case names and then hangs.
TEST(ParakeetTranscriptionService, AModelCountsAsInstalledWhileItsWorkerLoadsAProvenFolder) {
    const struct {
        const char* what;
        const char* records;
        bool installed;
    } cases[] = {
        {"proven and loading", "progress $wid verifying 10 10; progress $wid preparing 10 10", true},
        {"installing from the hub", "progress $wid downloading 3 10", false},
        {"\"preparing\" of another worker", "progress 6F0B1C2D-0000-4000-8000-000000000001 preparing 10 10", false},
        {"a damaged progress record", "put model-setup-progress.v1.json '{\"phase\":\"preparing\"}'", false},
        // Deaf to SIGTERM, so that it is still running when asked.
        {"a load that failed", "trap '' TERM; progress $wid preparing 10 10; failure $sid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceSetup setup(std::string("hello\n") + c.records + "\nrm -f \"$MARKER\"\ntouch \"$HELD\"\nsleep 30");
        setup.installV3();
        const fs::path marker = setup.configuration.compatibleReadyMarkerURLs().front();
        setup.configuration.environmentOverrides["MARKER"] = marker.string();
        setup.configuration.environmentOverrides["HELD"] = (setup.folder / "held").string();
        auto service = setup.service();
        ASSERT_TRUE(service->hasInstalledConfiguredModel());

        auto preparation = std::async(std::launch::async, [&] {
            try {
                service->prepareIfInstalled();
            } catch (const ParakeetTranscriptionError&) {
                // A failed start or the shutdown below.
            }
        });
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(setup.folder / "held") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(fs::exists(setup.folder / "held"));
        EXPECT_FALSE(service->hasConfiguredReadyMarker());
        EXPECT_EQ(service->hasInstalledConfiguredModel(), c.installed);
        EXPECT_EQ(service->supervisor().isLoadingProvenModel(), c.installed);

        service->shutdownWorker();
        preparation.get();
        EXPECT_FALSE(service->hasInstalledConfiguredModel()) << "an ended load leaves nothing installed";
    }
}

// A crowded processor (many programs spinning on its cores) makes a worker
// slow to say hello. One that is getting on, however slowly, is waited for
// within the job's deadline and answers the dictation, and the slow start is
// told; one that shows no life (stopped, asleep, or held in the kernel by a
// drive that answers nothing) still ends at the hello time.
TEST(ParakeetTranscriptionService, ALateHelloOfAWorkerThatIsGettingOnIsWaitedFor) {
    const double helloSeconds = ParakeetWorkerConfiguration().helloTimeoutSeconds;
    const std::string spin = "spin " + std::to_string(static_cast<int>(std::ceil(helloSeconds)) + 2) + "\n";
    // Asleep for longer than the hello time, whatever that is in this build.
    const std::string sleep = "sleep " + std::to_string(static_cast<int>(std::ceil(helloSeconds)) + 25) + "\n";
    const struct {
        const char* name;
        std::string body;
        bool answers;
    } cases[] = {
        {"a worker busy on the processor for longer than the hello time", spin + "hello\nready\nserve", true},
        {"a worker stopped before its hello", "kill -STOP $$\nhello\nready\nserve", false},
        {"a worker asleep before its hello", sleep + "hello\nready\nserve", false},
        {"a worker held in the kernel before its hello",
         std::string("exec '") + VELMORA_HELD_IN_KERNEL_PROGRAM + "' 600\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSetup setup(c.body);
        setup.installV3();
        FakeWorkerResponder v3(setup.configuration.ipcRootURL,
                               [](const Request& request) { return FakeWorkerResponder::success(request, "spät"); });
        auto service = setup.service();
        std::atomic<int> slowStarts{0};
        service->setSlowStartHandler([&] { ++slowStarts; });
        const auto error = errorOf([&] { EXPECT_EQ(service->transcribe(setup.audio, "de-DE"), "spät"); });
        if (c.answers) {
            EXPECT_FALSE(error) << error->localizedDescription();
            EXPECT_EQ(slowStarts, 1) << "the slow start is told once";
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCase(), Case::workerStartupTimedOut) << error->localizedDescription();
            EXPECT_EQ(error->seconds(), helloSeconds) << "ended at the hello time, not the job's deadline";
            EXPECT_EQ(slowStarts, 0);
        }
    }
}

// A home on a slow network (every call answered 50 to 60 ms late): a worker
// that reads from it, a page at a time, waits in the kernel and uses next to
// no processor time. One that reads its files before its hello for longer
// than the hello time, or brings in its mapped model for longer than a
// stuck load is given while a dictation waits behind the warm-up, is waited
// for, and the one worker answers the dictation; one held in the kernel in
// its load with nothing moving is replaced, and the next worker answers.
TEST(ParakeetTranscriptionService, AWorkerReadingFromASlowHomeIsWaitedForAndOneThatStopsThereIsReplaced) {
    platform::testing::TemporaryDirectory drive;
    fs::create_directory(drive / "network");
    std::string whyNot;
    const auto home = platform::testing::SlowHome::mount(drive / "network", drive / "home", whyNot, 50, 60);
    if (!home) GTEST_SKIP() << whyNot;
    const double helloSeconds = ParakeetWorkerConfiguration().helloTimeoutSeconds;
    const auto pagesFor = [](double seconds) { return static_cast<std::size_t>(std::ceil(seconds / 0.05)); };
    // Each read lasts past its bound whatever the calls take.
    const fs::path program = drive / "home" / "program.bin";
    const fs::path model = drive / "home" / "model.bin";
    std::ofstream(drive / "network" / "program.bin", std::ios::binary)
        << std::string(pagesFor(helloSeconds + 3) * 4096, 'p');
    std::ofstream(drive / "network" / "model.bin", std::ios::binary)
        << std::string(pagesFor(ParakeetWorkerSupervisor::loadStallSeconds + 3) * 4096, 'm');

    // The first run of a worker logs its start and does what the case says;
    // a worker started after it answers at once.
    const std::string firstRunOnly = R"SH(if [ ! -e "$STARTS" ]; then echo $$ >> "$STARTS"; )SH";
    const std::string load = "hello; progress $wid verifying 10 10; progress $wid preparing 10 10; ";
    const struct {
        const char* name;
        std::string firstRun;
        bool oneWorker;
    } cases[] = {
        {"a worker reading its files before its hello",
         R"SH(READ=1 exec "$READER" read "$PROGRAM" "$0" "$@"; fi
[ -n "$READ" ] || echo $$ >> "$STARTS"
hello; ready; serve)SH",
         true},
        {"a worker bringing in its mapped model in its load",
         load + R"SH(WID=$wid exec "$READER" map "$MODEL" "$0" "$@"; fi
[ -n "$WID" ] && wid=$WID || { echo $$ >> "$STARTS"; hello; }
ready; serve)SH",
         true},
        {"a worker held in the kernel in its load",
         load + "exec \"$HELD_IN_KERNEL\" 600; fi\necho $$ >> \"$STARTS\"\nhello; ready; serve", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSetup setup(firstRunOnly + c.firstRun);
        setup.installV3();
        const fs::path starts = setup.folder / "starts";
        setup.configuration.environmentOverrides["STARTS"] = starts.string();
        setup.configuration.environmentOverrides["READER"] = platform::testing::SlowHome::readerProgram().string();
        setup.configuration.environmentOverrides["PROGRAM"] = program.string();
        setup.configuration.environmentOverrides["MODEL"] = model.string();
        setup.configuration.environmentOverrides["HELD_IN_KERNEL"] = VELMORA_HELD_IN_KERNEL_PROGRAM;
        FakeWorkerResponder v3(setup.configuration.ipcRootURL,
                               [](const Request& request) { return FakeWorkerResponder::success(request, "langsam"); });
        auto service = setup.service();

        // The launch's warm-up, and a dictation that waits behind it.
        auto warmUp = std::async(std::launch::async, [&] {
            try {
                service->prepareIfInstalled();
            } catch (const ParakeetTranscriptionError&) {
                // A warm-up whose worker was replaced.
            }
        });
        ASSERT_TRUE(platform::testing::eventually([&] { return fs::exists(starts); }, 30s));
        const auto error = errorOf([&] { EXPECT_EQ(service->transcribe(setup.audio, "de-DE"), "langsam"); });
        EXPECT_FALSE(error) << error->localizedDescription();
        warmUp.get();
        const std::string started = platform::testing::readFile(starts);
        EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), c.oneWorker ? 1 : 2) << started;
        service->shutdownWorker();
    }
}

TEST(ParakeetTranscriptionService, UnknownTokensAreRemovedFromUltrasText) {
    EXPECT_EQ(ParakeetTranscriptionService::removingUnknownTokens("a <unk> b <|de|>."), "a b.");
    EXPECT_EQ(ParakeetTranscriptionService::removingUnknownTokens(" <UNK><pad> x ,\n y <|en|> "), "x, y");
    EXPECT_EQ(ParakeetTranscriptionService::removingUnknownTokens("<unk>"), "");
    EXPECT_EQ(ParakeetTranscriptionService::removingUnknownTokens("a <b> c"), "a <b> c");
    // White space beyond ASCII counts as white space.
    EXPECT_EQ(ParakeetTranscriptionService::removingUnknownTokens("\u00A0a\u3000<unk>\u2028b\u00A0.\u3000"), "a b.");
    EXPECT_EQ(ParakeetTranscriptionService::removingUnknownTokens("\u2029<pad>\u00A0"), "");
}

struct TwoModels : ServiceSetup {
    TwoModels() : ServiceSetup("hello\nready\nserve", true) {
        installV3();
        installUltra();
    }
};

TEST(ParakeetTranscriptionService, AnEmptyUltraTextIsAnsweredByV3AndKeepsTheV3Folder) {
    TwoModels setup;
    FakeWorkerResponder v3(setup.configuration.ipcRootURL,
                           [](const Request& request) { return FakeWorkerResponder::success(request, "von v3"); });
    FakeWorkerResponder ultra(setup.configuration.ipcRootURL / "Ultra", [](const Request& request) {
        return FakeWorkerResponder::success(request, request.sequence == 1 ? "<unk>" : "von Ultra <|de|>.");
    });
    auto service = setup.service();
    auto result = service->transcribeWithEngine(setup.audio, "de-DE");
    EXPECT_EQ(result.text, "von v3");
    EXPECT_EQ(result.engine, TranscriptionEngine::parakeetV3);
    ASSERT_TRUE(result.ultraFailure) << "the router must learn that Ultra failed";
    EXPECT_EQ(ultra.seen().size(), 1u);
    EXPECT_FALSE(fs::exists(setup.stateFile())) << "an empty result is not recorded";

    result = service->transcribeWithEngine(setup.audio, "de-DE");
    EXPECT_EQ(result.text, "von Ultra.");
    EXPECT_EQ(result.engine, TranscriptionEngine::parakeetUltra);
    EXPECT_TRUE(service->upgradeState()->record().ultraTranscriptionSucceeded);
    EXPECT_FALSE(fs::exists(setup.v3Folder)) << "Ultra has proved itself and nothing uses v3";
    EXPECT_FALSE(service->upgradeState()->beginV3Session());
}

// A slow drive (a network home, a busy disk) holds no dictation up: the
// record of Ultra's first success is written behind the transcription, which
// returns while the drive still holds that write; the success is in force at
// once, and on the drive once the service has ended.
TEST(ParakeetTranscriptionService, TheUpgradeRecordIsWrittenBehindTheDictation) {
    using platform::testing::FileSyncControl;
    platform::testing::ScopedFileSyncControl control;
    TwoModels setup;
    FakeWorkerResponder v3(setup.configuration.ipcRootURL,
                           [](const Request& request) { return FakeWorkerResponder::success(request, "von v3"); });
    FakeWorkerResponder ultra(setup.configuration.ipcRootURL / "Ultra", [](const Request& request) {
        return FakeWorkerResponder::success(request, "von Ultra");
    });
    auto service = setup.service();
    FileSyncControl::hold(60s, setup.models);
    FileSyncControl::forgetFlushingThreads();
    const auto result = service->transcribeWithEngine(setup.audio, "de-DE");
    EXPECT_EQ(result.text, "von Ultra");
    EXPECT_EQ(result.engine, TranscriptionEngine::parakeetUltra);
    EXPECT_FALSE(FileSyncControl::flushingThreads().contains(static_cast<pid_t>(::gettid())))
        << "the dictation waited for the drive";
    EXPECT_TRUE(service->upgradeState()->mayRemoveV3()) << "the success counts at once";
    EXPECT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldNow() > 0; }, 30s))
        << "the record is written meanwhile";

    FileSyncControl::release();
    service.reset();
    EXPECT_TRUE(ipc::ParakeetIPCJSON::read<ParakeetUpgradeState::Record>(setup.stateFile()).ultraTranscriptionSucceeded)
        << "on the drive once the service has ended";
}

TEST(ParakeetTranscriptionService, AFailingUltraAfterASuccessKeepsTheV3Folder) {
    TwoModels setup;
    std::atomic<int> ultraCalls{0};
    FakeWorkerResponder v3(setup.configuration.ipcRootURL,
                           [](const Request& request) { return FakeWorkerResponder::success(request, "von v3"); });
    FakeWorkerResponder ultra(setup.configuration.ipcRootURL / "Ultra", [&](const Request& request) {
        ++ultraCalls;
        return Response::failure(request.sessionID, request.workerInstanceID, request.sequence, request.requestID,
                                 ipc::ParakeetWorkerFailureKind::transcription, "kaputt", {},
                                 ipc::ParakeetWorkerDisposition::keepAlive);
    });
    // An earlier run saw Ultra succeed.
    {
        ParakeetUpgradeState earlier(setup.stateFile(), "1.0-1", 900);
        earlier.noteUltraTranscriptionSuccess();
    }
    auto service = setup.service();
    const auto result = service->transcribeWithEngine(setup.audio, "de-DE");
    EXPECT_EQ(result.text, "von v3");
    EXPECT_EQ(ultraCalls, 1);
    EXPECT_TRUE(fs::exists(setup.v3Folder)) << "a lease taken because Ultra failed never removes v3";
    EXPECT_EQ(service->upgradeState()->record().failedAttempts, 1);
    EXPECT_FALSE(service->upgradeState()->mayRemoveV3());
    service->releaseWorkerIfIdle();
    EXPECT_TRUE(fs::exists(setup.v3Folder));
}

TEST(ParakeetTranscriptionService, ACancelDuringUltraNeitherFallsBackNorRecords) {
    TwoModels setup;
    FakeWorkerResponder v3(setup.configuration.ipcRootURL,
                           [](const Request& request) { return FakeWorkerResponder::success(request, "von v3"); });
    FakeWorkerResponder ultra(setup.configuration.ipcRootURL / "Ultra",
                              [](const Request&) -> std::optional<Response> { return std::nullopt; });
    auto service = setup.service();
    std::stop_source caller;
    auto result = std::async(std::launch::async,
                             [&] { return service->transcribeWithEngine(setup.audio, "de-DE", caller.get_token()); });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (ultra.seen().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    caller.request_stop();
    const auto error = errorOf([&] { result.get(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::cancelled);
    EXPECT_TRUE(v3.seen().empty());
    EXPECT_FALSE(fs::exists(setup.stateFile()));
}

TEST(ParakeetTranscriptionService, EntryPointsReachBothWorkers) {
    TwoModels setup;
    std::promise<void> letV3Answer;
    auto v3MayAnswer = letV3Answer.get_future().share();
    FakeWorkerResponder v3(setup.configuration.ipcRootURL, [&](const Request& request) {
        v3MayAnswer.wait();
        return FakeWorkerResponder::success(request, "von v3");
    });
    // Ultra's gate is closed by a back-off, so transcriptions use v3.
    {
        ParakeetUpgradeState earlier(setup.stateFile(), "1.0-1", 900);
        earlier.noteUltraTranscriptionFailure(nullptr, platform::foundation::Date::now());
    }
    auto service = setup.service();
    ASSERT_TRUE(service->ultraService()->prepareIfInstalled());
    const auto ultraSession = service->ultraService()->supervisor().session;
    ASSERT_TRUE(ultraSession);

    auto job = std::async(std::launch::async, [&] { return service->transcribe(setup.audio, "de-DE"); });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (v3.seen().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(service->releaseWorkerIfIdle()) << "a v3 job runs";
    EXPECT_FALSE(service->ultraService()->supervisor().session) << "the idle Ultra worker was still released";
    letV3Answer.set_value();
    EXPECT_EQ(job.get(), "von v3");

    ASSERT_TRUE(service->prepareIfInstalled());
    ASSERT_TRUE(service->ultraService()->prepareIfInstalled());
    const auto before = fs::file_size(setup.orderLog);
    service->shutdownWorker();
    std::vector<std::string> stops;
    std::ifstream log(setup.orderLog);
    log.seekg(static_cast<std::streamoff>(before));
    for (std::string line; std::getline(log, line);)
        if (line.ends_with(" shutdown.v1")) stops.push_back(line);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].find("/Ultra"), std::string::npos) << "v3 stops first: " << stops[0];
    EXPECT_NE(stops[1].find("/Ultra"), std::string::npos) << stops[1];
}

TEST(ParakeetTranscriptionService, ARefusedV3SessionMeansNoPrewarm) {
    TwoModels setup;
    fs::remove_all(setup.ultraFolder);
    auto service = setup.service();
    service->upgradeState()->noteUltraTranscriptionSuccess();
    ASSERT_TRUE(service->upgradeState()->beginV3Cleanup());
    EXPECT_FALSE(service->prepareIfInstalled());
    EXPECT_FALSE(fs::exists(setup.pidFile)) << "no worker started";
    service->upgradeState()->finishV3Cleanup(false);
    service->waitForBackgroundUpgrade();
}

// A worker that, in the Ultra folder, does what the test sets in ULTRA_DOES.
constexpr const char* ultraScript = R"SH(
echo launch >> "$FAKE_LAUNCHES"
case "$session" in
  */Ultra/*) if [ "$ULTRA_DOES" = exit ]; then echo "kein Modell" >&2; exit 3; fi
             if [ "$ULTRA_DOES" = fail ]; then hello; failure "$sid"; while :; do sleep 0.05; done; fi
             if [ "$ULTRA_DOES" = load ]; then hello; while :; do sleep 0.05; done; fi ;;
esac
hello
ready
serve)SH";

TEST(ParakeetTranscriptionService, TheBackgroundUpgradeBacksOffAndGivesUp) {
    {
        // No v3 model: nothing to upgrade from.
        ServiceSetup setup(ultraScript, true);
        setup.configuration.environmentOverrides["FAKE_LAUNCHES"] = (setup.folder / "launches").string();
        auto service = setup.service();
        service->startBackgroundUpgradeIfNeeded();
        service->waitForBackgroundUpgrade();
        EXPECT_FALSE(fs::exists(setup.folder / "launches"));
        EXPECT_FALSE(fs::exists(setup.stateFile()));
    }
    {
        // The Ultra worker starts but leaves no ready marker: back-off only.
        ServiceSetup setup(ultraScript, true);
        setup.installV3();
        setup.configuration.environmentOverrides["FAKE_LAUNCHES"] = (setup.folder / "launches").string();
        auto service = setup.service();
        service->startBackgroundUpgradeIfNeeded();
        service->waitForBackgroundUpgrade();
        const auto record = service->upgradeState()->record();
        EXPECT_EQ(record.failedAttempts, 0);
        EXPECT_TRUE(record.retryAfter);
    }
    {
        // An Ultra worker that exits: counted; after the third no more attempts.
        ServiceSetup setup(ultraScript, true);
        setup.installV3();
        setup.configuration.upgradeRetryDelay = 0;
        setup.configuration.environmentOverrides["FAKE_LAUNCHES"] = (setup.folder / "launches").string();
        setup.configuration.environmentOverrides["ULTRA_DOES"] = "exit";
        auto service = setup.service();
        for (int attempt = 0; attempt < 5; ++attempt) {
            service->startBackgroundUpgradeIfNeeded();
            service->waitForBackgroundUpgrade();
        }
        EXPECT_EQ(service->upgradeState()->record().failedAttempts, 3);
        std::ifstream launches(setup.folder / "launches");
        int count = 0;
        for (std::string line; std::getline(launches, line);) ++count;
        EXPECT_EQ(count, 3);
    }
}

// A service let go while its background upgrade runs stops the upgrade,
// and the Ultra worker that loads for it, before the release returns: no
// task runs on that nobody is left to stop and join.
TEST(ParakeetTranscriptionService, LettingTheServiceGoStopsItsBackgroundUpgrade) {
    ServiceSetup setup(ultraScript, true);
    setup.installV3();
    setup.configuration.environmentOverrides["ULTRA_DOES"] = "load";
    auto service = setup.service();
    service->startBackgroundUpgradeIfNeeded();
    ASSERT_TRUE(platform::testing::eventually([&] { return setup.workerID() > 0; }, 30s));
    const pid_t ultra = setup.workerID();
    service.reset();
    EXPECT_FALSE(isRunning(ultra)) << "the Ultra worker " << ultra << " still loads";
}

TEST(ParakeetTranscriptionService, TheUltraWorkerOfAFailedInstallationEnds) {
    struct Case {
        const char* name;
        const char* ultraDoes;
    };
    for (const Case& c : {Case{"ready without a ready marker", "serve"}, Case{"a start-up failure", "fail"}}) {
        ServiceSetup setup(ultraScript, true);
        setup.installV3();
        setup.configuration.environmentOverrides["FAKE_LAUNCHES"] = (setup.folder / "launches").string();
        setup.configuration.environmentOverrides["ULTRA_DOES"] = c.ultraDoes;
        auto service = setup.service();
        service->startBackgroundUpgradeIfNeeded();
        service->waitForBackgroundUpgrade();
        EXPECT_FALSE(service->ultraService()->hasConfiguredReadyMarker()) << c.name;
        EXPECT_TRUE(service->upgradeState()->record().retryAfter) << c.name;
        // Only the Ultra worker was started; its process id is in the file.
        const pid_t ultra = setup.workerID();
        ASSERT_GT(ultra, 0) << c.name;
        EXPECT_FALSE(isRunning(ultra)) << c.name << ": the worker " << ultra << " still runs";
        EXPECT_FALSE(service->ultraService()->supervisor().session) << c.name;
    }
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// The real worker program (its test flavour) on the fixture v3 model: a
// recording goes through the whole road and the worker stays for the next.
// Any home a user can have will do: the model, the worker's session folders
// and the recording may lie in a folder whose name is no UTF-8.
TEST(ParakeetTranscriptionService, TheRealWorkerAnswersTwoRecordingsInOneSession) {
    struct Home {
        const char* name;
        std::string folder;
    };
    const Home homes[] = {{"plain", "home"}, {"a lone 0xFF and a newline", "caf\xff\nhome"}};
    for (const Home& home : homes) {
        SCOPED_TRACE(home.name);
        ServiceSetup setup;
        const fs::path base = setup.folder / home.folder;
        const fs::path v3Folder = base / "data" / "Velmora" / "Models" / "parakeet-tdt-0.6b-v3";
        const fs::path audio = base / "take.wav";
        fs::create_directories(v3Folder.parent_path());
        fs::copy(fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3", v3Folder,
                 fs::copy_options::recursive);
        writeWav(audio, 1);
        setup.configuration.modelDirectoryURL = v3Folder;
        setup.configuration.ipcRootURL = base / "ipc";
        setup.configuration.executableURL = VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM;
        setup.configuration.validatesWorkerProcessIdentity = true;
        setup.configuration.helloTimeoutSeconds = 60; // the speech runtime may start slowly on a busy machine
        setup.configuration.environmentOverrides = {{"XDG_DATA_HOME", (base / "data").string()},
                                                    {"VELMORA_PARAKEET_WORKER_TEST_HUB_URL", "http://127.0.0.1:9"},
                                                    {"VELMORA_PARAKEET_WORKER_TEST_AVAILABLE_BYTES", "2000000000"}};
        auto service = setup.service();
        // The first start verifies the fixture and leaves the ready marker.
        ASSERT_TRUE(service->prepareForFirstUse({}));
        ASSERT_TRUE(service->hasConfiguredReadyMarker());
        const auto session = service->supervisor().session;
        ASSERT_TRUE(session);

        for (int take = 1; take <= 2; ++take) {
            // The fixture model's weights are arbitrary: its answer is some text
            // or the worker's "no text" failure, never a broken exchange.
            try {
                const auto result = service->transcribeWithEngine(audio, "en-US");
                EXPECT_EQ(result.engine, TranscriptionEngine::parakeetV3);
                EXPECT_FALSE(result.text.empty());
            } catch (const ParakeetTranscriptionError& error) {
                ASSERT_EQ(error.errorCase(), Case::workerFailure) << error.what();
                EXPECT_EQ(error.failure()->kind, ipc::ParakeetWorkerFailureKind::emptyResult) << error.what();
            }
            ASSERT_TRUE(service->supervisor().session) << take;
            EXPECT_EQ(service->supervisor().session->workerInstanceID, session->workerInstanceID) << take;
            EXPECT_EQ(service->supervisor().session->nextSequence, static_cast<std::uint64_t>(take + 1));
            EXPECT_TRUE(namesIn(session->inboxURL).empty());
            EXPECT_TRUE(namesIn(session->outboxURL).empty());
        }
        EXPECT_TRUE(service->releaseWorkerIfIdle());
        EXPECT_FALSE(fs::exists(session->rootURL));
    }
}

} // namespace
} // namespace velmora
