// The Parakeet client's live configuration and the texts of its errors.
#include "Velmora/Parakeet/ParakeetScratchSpace.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/Parakeet/ParakeetTranscriptionService.h"
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"
#include "Velmora/Parakeet/PendingParakeetWork.h"
#include "platform/coreml/ThreadPolicy.h"
#include "platform/foundation/SanitizedBuild.h"
#include "platform/testing/ScopedEnvironment.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Hands live() its folders, versions and worker environment as plain values, so the expected paths
// are the same on whatever machine runs the test.
TEST(ParakeetWorkerConfiguration, LiveValuesFromTheUsersFolders) {
    ParakeetConfigurationSources sources;
    // The first folder wins: the expected model paths start with /data/support, and /other turns
    // up in none of them.
    sources.applicationSupportDirectories = {"/data/support", "/other"};
    sources.homeDirectory = "/home/anna";
    sources.privateRuntimeFolder = "/run/user/1000/Velmora";
    // Version and build are joined by a hyphen, so 1.4 and 77 give the upgrade version 1.4-77.
    sources.shortVersionString = "1.4";
    sources.buildVersion = "77";
    sources.workerEnvironment = {{"GOMP_SPINCOUNT", "30000"}};
    const auto live = ParakeetWorkerConfiguration::live(sources);
    EXPECT_EQ(live.modelDirectoryURL, "/data/support/Velmora/Models/parakeet-tdt-0.6b-v3");
    EXPECT_EQ(live.ultraModelDirectoryURL, "/data/support/Velmora/Models/parakeet-ultra");
    // The owned v3 folder is the model folder itself, not a second copy beside it.
    EXPECT_EQ(live.ownedV3DirectoryURL, live.modelDirectoryURL);
    EXPECT_EQ(live.upgradeVersion, "1.4-77");
    EXPECT_EQ(live.ipcRootURL, "/run/user/1000/Velmora/ParakeetWorkerIPC");
    EXPECT_FALSE(live.executableURL);
    EXPECT_FALSE(live.enablesUltraUpgrade);
    EXPECT_EQ(live.modelVariant, ipc::ParakeetModelVariant::v3Int8);
    EXPECT_EQ(live.terminationGraceSeconds, 2);
    // The handshake limit is the one duration here that grows with the build's slowdown factor.
    // Comparing with the product keeps the check right in sanitized builds, where the factor may
    // differ from 1.
    EXPECT_EQ(live.helloTimeoutSeconds, 5.0 * platform::foundation::sanitizedSlowdownFactor);
    EXPECT_EQ(live.pollIntervalSeconds, 0.02);
    EXPECT_EQ(live.upgradeRetryDelay, 900);
    EXPECT_TRUE(live.validatesWorkerProcessIdentity);
    EXPECT_EQ(live.environmentOverrides, sources.workerEnvironment);
    // The same numbers are behind the budgets in the queue tests: 60 s of audio gives 120 + 60 ×
    // 0.1 = 126 s, held at 3600 s at most, and a first download adds 21600 s.
    EXPECT_EQ(live.deadlinePolicy, (ParakeetWorkerDeadlinePolicy{21600, 120, 3600, 0.1, 120}));

    // No application-support folder: the home folder; no version: "dev-0".
    sources.applicationSupportDirectories.clear();
    // Both parts are missing at once here, so "dev" stands in for the version and "0" for the
    // build.
    sources.shortVersionString.reset();
    sources.buildVersion.reset();
    const auto bare = ParakeetWorkerConfiguration::live(sources);
    // The home folder takes the place of the support folder as it is: Velmora/Models follows it
    // directly, with no folder in between.
    EXPECT_EQ(bare.modelDirectoryURL, "/home/anna/Velmora/Models/parakeet-tdt-0.6b-v3");
    EXPECT_EQ(bare.ultraModelDirectoryURL, "/home/anna/Velmora/Models/parakeet-ultra");
    EXPECT_EQ(bare.upgradeVersion, "dev-0");
}

// The worker's session folders, where a long transcription writes its
// scratch, stay in the runtime folder while it has room for the longest
// dictation's; a small one (32 MiB, in which an ordinary 36 s dictation's
// scratch does not fit) sends them to the lasting folder on this machine's
// disk, and where there is none they stay all the same.
TEST(ParakeetScratchSpace, ASmallRuntimeFolderSendsTheWorkersScratchToTheLastingFolder) {
    // Free space and the lasting folder are both handed in, so these paths serve as values to
    // compare and the outcome does not hang on the machine's disks.
    const std::filesystem::path runtime = "/run/user/1000/Velmora";
    const std::filesystem::path lasting = "/var/tmp/velmora-1000-Ab12Cd/Velmora";
    struct Case {
        const char* name;
        // Empty means the free space is unknown. That is not treated as too little: the expected
        // folder is still the runtime folder.
        std::optional<std::int64_t> runtimeFreeBytes;
        bool lastingFolderThere;
        std::filesystem::path expected;
    };
    // Shifting by 20 bits turns MiB into bytes, so 32 becomes 33554432. The last two rows differ
    // in nothing but the lasting folder, which shows that the small runtime folder is still used
    // when there is no other choice.
    const Case cases[] = {
        {"a runtime folder of the usual size", std::int64_t{1600} << 20, true, runtime},
        {"a runtime folder whose volume cannot be asked", std::nullopt, true, runtime},
        {"a runtime folder of 32 MiB", std::int64_t{32} << 20, true, lasting},
        {"a runtime folder of 32 MiB and no lasting folder", std::int64_t{32} << 20, false, runtime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = ParakeetScratchSpace::sessionsFolder(
            runtime, c.runtimeFreeBytes, [&]() -> std::optional<std::filesystem::path> {
                return c.lastingFolderThere ? std::optional(lasting) : std::nullopt;
            });
        EXPECT_EQ(folder, c.expected);
    }
    // Ties the 32 MiB of the table to the service's own calculation. If 36 s of audio came to need
    // less than that, the table's small folder would no longer be too small for an ordinary
    // dictation.
    EXPECT_GT(ParakeetTranscriptionService::requiredScratchBytes(36, false), std::int64_t{32} << 20);
    EXPECT_GE(ParakeetScratchSpace::longestDictationBytes(),
              ParakeetTranscriptionService::requiredScratchBytes(36, false));
}

// The worker the application starts finds its thread policy already set,
// whatever this process's environment holds.
TEST(ParakeetWorkerConfiguration, TheCurrentSourcesCarryTheWorkersThreadPolicy) {
    // Both variables are cleared before the first reading, as values inherited from the shell that
    // runs the tests would change the policy under test.
    platform::testing::ScopedEnvironment environment;
    environment.unset("OMP_WAIT_POLICY");
    environment.unset("GOMP_SPINCOUNT");
    const auto sources = ParakeetConfigurationSources::current();
    EXPECT_EQ(sources.workerEnvironment, platform::coreml::ThreadPolicy::childEnvironment());
    EXPECT_EQ(sources.workerEnvironment.at("GOMP_SPINCOUNT"), "30000");
    // The environment is read anew at each call of current(). A wait policy set by the user leaves
    // the spin count out of the worker's environment, where the call before it gave 30000.
    environment.set("OMP_WAIT_POLICY", "PASSIVE");
    EXPECT_FALSE(ParakeetConfigurationSources::current().workerEnvironment.contains("GOMP_SPINCOUNT"));
}

TEST(ParakeetWorkerConfiguration, ReadyMarkersOfTheConfiguredVariantCurrentFirst) {
    ParakeetWorkerConfiguration configuration;
    configuration.modelDirectoryURL = "/m/parakeet-tdt-0.6b-v3";
    const auto markers = configuration.compatibleReadyMarkerURLs();
    // Stops the test here on an empty list, since front() on an empty vector is undefined.
    ASSERT_FALSE(markers.empty());
    EXPECT_EQ(markers.front(),
              std::filesystem::path("/m/parakeet-tdt-0.6b-v3") / ipc::ParakeetRuntimeContract::readyMarkerFileName);
    // No variant was set above, so the count also pins v3Int8 as the default: one path for each
    // marker name of that variant.
    EXPECT_EQ(markers.size(), ipc::readyMarkerFileNames(ipc::ParakeetModelVariant::v3Int8).size());
}

TEST(ParakeetTranscriptionError, Texts) {
    using E = ParakeetTranscriptionError;
    // Numbers are turned into whole ones in different ways: 1999999 bytes read as 1 MB and 126.9 s
    // as 126, both cut off, while the start limit of 4.2 s reads as 5, rounded up. A worker exit
    // with an empty detail and one with none share the short form with the status, and a worker's
    // own failure message passes through unchanged.
    const std::vector<std::pair<E, std::string>> cases = {
        {E::unsupportedLanguage("ja-JP"), "Parakeet v3 unterstützt ja-JP nicht."},
        {E::invalidAudio("zu kurz"), "Die Aufnahme konnte nicht sicher an Parakeet übergeben werden: zu kurz"},
        {E::insufficientScratchStorage(1999999, 0),
         "Für die speicherschonende Langtranskription werden vorübergehend 1 MB benötigt, verfügbar sind 0 MB. "
         "Audio bleibt erhalten."},
        {E::insufficientScratchStorage(1999999, std::nullopt),
         "Freier temporärer Speicher für die Langtranskription konnte nicht zuverlässig geprüft werden. Audio "
         "bleibt erhalten."},
        {E::workerStartupTimedOut(4.2), "Der Parakeet-Worker antwortete beim Start nicht innerhalb von 5 Sekunden. "
                                        "Audio bleibt erhalten und die Offline-Spracherkennung wird versucht."},
        {E::timedOut(126.9, false), "Parakeet wurde nach 126 Sekunden hart beendet. Audio bleibt erhalten und "
                                    "die Offline-Spracherkennung wird versucht."},
        {E::timedOut(21720, true),
         "Parakeet wurde nach 21720 Sekunden beendet. Der erstmalige Modell-Download war nicht rechtzeitig fertig. "
         "Internetverbindung und mindestens 1,5 GB freien Speicher prüfen; Audio bleibt erhalten."},
        {E::ipcSetup("Too many open files"),
         "Der sichere Worker-Kanal konnte nicht eingerichtet werden: Too many open files"},
        {E::workerExited(9, ""), "Der Parakeet-Worker endete unerwartet mit Status 9."},
        {E::workerExited(-1, std::nullopt), "Der Parakeet-Worker endete unerwartet mit Status -1."},
        {E::workerExited(20, "Modell fehlt"), "Der Parakeet-Worker endete unerwartet (20): Modell fehlt"},
        {E::invalidResponse("kaputt"), "Der Parakeet-Worker lieferte keine gültige Antwort: kaputt"},
        {E::workerFailure({ipc::ParakeetWorkerFailureKind::internalFailure, "Eigene Meldung."}), "Eigene Meldung."},
        {E::workerNotFound(), "Der isolierte Parakeet-Worker fehlt in dieser App-Version."},
        {E::cancelled(), "Die Parakeet-Transkription wurde abgebrochen."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.localizedDescription(), text);
}

TEST(PendingParakeetWork, ACancelledItemEndsItsCallWithCancelled) {
    PendingParakeetJob job;
    job.jobID = platform::foundation::Uuid::random();
    job.continuation = std::make_shared<std::promise<ipc::ParakeetTranscriptionResponse>>();
    auto answer = job.continuation->get_future();
    // The copy shares the promise through its shared pointer, so ending the item also answers the
    // future taken from the job.
    const PendingParakeetWork item = job;
    // The generic lambda has to compile for each kind of pending work, so a new kind without
    // resumeCancelled() breaks the build here.
    std::visit([](const auto& work) { work.resumeCancelled(); }, item);
    try {
        // Job and item both still hold the promise. If resumeCancelled() did not fulfil it, this
        // call would wait forever rather than report a broken promise.
        answer.get();
        FAIL() << "a cancelled job delivered a response";
    } catch (const ParakeetTranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), ParakeetTranscriptionError::Case::cancelled);
    }
}

} // namespace
} // namespace velmora
