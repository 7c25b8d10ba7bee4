// The spoken-language identification with the real language worker program
// on its scripted engine, and with small shell workers that answer wrongly,
// late, or not at all.
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationError.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationService.h"
#include "language-worker/tests/LanguageWorkerTestSupport.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/AutomaticLanguageIDResponse.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using langworker::testing::describeModel;
using langworker::testing::scriptedWorkerProgram;
using langworker::testing::voicedSamples;
using langworker::testing::writeRecording;
using langworker::testing::writeScript;
using Case = AutomaticLanguageIdentificationError::Case;

// Both ids parse as UUIDs, which responseTemplate needs because it dereferences the parsed value
// unchecked. They differ, so useShellWorker can find each of them in the JSON text.
constexpr const char* placeholderSession = "00000000-0000-0000-0000-0000000000A1";
constexpr const char* placeholderRequest = "00000000-0000-0000-0000-0000000000B2";
constexpr std::int32_t placeholderPID = 424242;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would find a match everywhere and never
// end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

class LanguageIdentification : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself lie behind a symbolic link, and the service refuses a
        // session root with a link anywhere on its path.
        base = fs::canonical(scratch.path());
        writeRecording(audio, voicedSamples(2.0, 16000), 16000);
        // German far ahead in every window.
        writeScript(model, R"({"detections": [[0.05, 0.05, 0.9]]})");
        configuration.executableURL = scriptedWorkerProgram();
        configuration.modelURL = model;
        // Must follow writeScript, as the contract describes the file just written; validateModel
        // compares its size and digest.
        configuration.model = describeModel(model);
        // The root's parent gets mode 0700 as well, so a folder between base and the root takes
        // that change.
        configuration.ipcRootURL = base / "Velmora" / "LanguageIDWorkerIPC";
        // With the recommended contract required, validateModel would refuse the scripted model.
        configuration.requiresRecommendedModelContract = false;
        configuration.decisionPolicy = AutomaticLanguageIDWorkerConfiguration::live().decisionPolicy;
    }

    // Returns the identification's error for closer checks. An exception of another type is not
    // caught and fails the test by itself.
    AutomaticLanguageIdentificationError failure(AutomaticLanguageIdentificationService& service,
                                                 std::stop_token stop = {}) {
        try {
            service.identifyLanguage(audio, "en_US", stop);
        } catch (const AutomaticLanguageIdentificationError& error) {
            return error;
        }
        ADD_FAILURE() << "the identification succeeded";
        // Reached only after a failure has been recorded; the function just needs a value to
        // return.
        return AutomaticLanguageIdentificationError::cancelled();
    }
    // The service copies the configuration when it is built, so a new one is made here to pick up
    // what the test has changed since.
    AutomaticLanguageIdentificationError failure() {
        AutomaticLanguageIdentificationService service(configuration);
        return failure(service);
    }

    // The response a well-behaved worker gives for `result`, with
    // placeholders where the request's identifiers and the worker's id go.
    ipc::AutomaticLanguageIDResponse responseTemplate(const ipc::AutomaticLanguageIDWorkerResult& result) {
        using Contract = ipc::AutomaticLanguageIDRuntimeContract;
        // Of the worker's identity the service compares the process id alone, so the 1 and 2
        // beside it have no effect on the match. Model and audio identity are the real ones and
        // match the request as they are.
        return ipc::AutomaticLanguageIDResponse(1, *platform::foundation::Uuid::parse(placeholderSession),
                                                *platform::foundation::Uuid::parse(placeholderRequest),
                                                {placeholderPID, 1, 2}, std::string(Contract::whisperCPPVersion),
                                                std::string(Contract::whisperFrameworkArtifactSHA256),
                                                configuration.model, ipc::AudioFileIdentity::capture(audio), 0.5,
                                                ipc::AutomaticLanguageIDWorkerSuccess{result});
    }

    // A shell worker that answers with `response` (its placeholders filled
    // from the request and its own id), padded with spaces to `size` bytes
    // when given, and then runs `after`.
    void useShellWorker(const ipc::AutomaticLanguageIDResponse& response, const std::string& after,
                        std::optional<std::size_t> size = std::nullopt) {
        std::string json = platform::foundation::writeJson(platform::foundation::encodeJson(response));
        replaceAll(json, placeholderSession, "@SESSION@");
        replaceAll(json, placeholderRequest, "@REQUEST@");
        // Searched together with its key, so the same digits elsewhere in the text stay untouched.
        // A test that sets another process id keeps it, since the pattern is then not found.
        replaceAll(json, "\"processID\":" + std::to_string(placeholderPID), "\"processID\":@PID@");
        if (size) json.resize(*size - 64, ' '); // the substitutions grow it by 64 bytes
        std::ofstream(base / "response.template") << json;
        // The service passes "--session" and the folder, so the folder is "$2". The script takes
        // both ids from the request and its own process id from "$$", then renames the finished
        // file, so the response appears in one step.
        useShellScript(R"SH(dir="$2"
session=$(sed -n 's/.*"sessionID":"\([^"]*\)".*/\1/p' "$dir/request.v1.json")
request=$(sed -n 's/.*"requestID":"\([^"]*\)".*/\1/p' "$dir/request.v1.json")
sed -e "s/@PID@/$$/" -e "s/@SESSION@/$session/" -e "s/@REQUEST@/$request/" ")SH" +
                       (base / "response.template").string() + R"SH(" > "$dir/response.tmp"
mv "$dir/response.tmp" "$dir/response.v1.json"
)SH" + after);
    }

    // Replaces the worker in the configuration, so the scripted program is out of use for services
    // built afterwards. The unnamed stream closes the file at the end of its statement; the script
    // is complete before it can be launched.
    void useShellScript(const std::string& body) {
        const fs::path worker = base / "worker.sh";
        std::ofstream(worker) << "#!/bin/sh\n" << body << "\n";
        // The service demands that the worker be both readable and executable.
        fs::permissions(worker, fs::perms::owner_all);
        configuration.executableURL = worker;
    }

    // Runs the configured worker, so it has to be called before useShellWorker puts a shell script
    // in its place.
    ipc::AutomaticLanguageIDWorkerResult realResult() {
        AutomaticLanguageIdentificationService service(configuration);
        return service.identifyLanguage(audio, "en_US").evidence;
    }

    // is_empty throws when the folder is missing, so this needs an earlier run that got as far as
    // creating the session root.
    bool noSessionLeft() const { return fs::is_empty(configuration.ipcRootURL); }

    // Declared before audio and model, whose initial values are built from it.
    platform::testing::TemporaryDirectory scratch;
    fs::path base;
    fs::path audio = scratch / "recording.wav";
    fs::path model = scratch / "model.json";
    AutomaticLanguageIDWorkerConfiguration configuration;
};

TEST_F(LanguageIdentification, RealWorkerIdentifiesTheLanguageAndLeavesNothingBehind) {
    AutomaticLanguageIdentificationService service(configuration);
    const auto identification = service.identifyLanguage(audio, "en_US");
    EXPECT_EQ(identification.decision.resolvedLanguageCode, "de");
    EXPECT_FALSE(identification.decision.usedSystemFallback);
    ASSERT_FALSE(identification.evidence.aggregateTopProbabilities.empty());
    EXPECT_EQ(identification.evidence.aggregateTopProbabilities.front().languageCode, "de");
    EXPECT_TRUE(noSessionLeft());
    // The root and its parent are the user's alone.
    struct stat status {};
    ASSERT_EQ(::lstat(configuration.ipcRootURL.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so any bit
    // beyond 0700 fails.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(configuration.ipcRootURL.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    // Weak evidence falls back to the caller's locale.
    writeScript(model, R"({"detections": [[0.4, 0.3, 0.3]]})");
    // The script has changed, so its size and digest must be described anew. The first service
    // keeps its old configuration, hence a second one.
    configuration.model = describeModel(model);
    AutomaticLanguageIdentificationService weak(configuration);
    const auto fallback = weak.identifyLanguage(audio, "fr_CA");
    // The best candidate has just 0.4 against 0.3, so the locale "fr_CA" decides and gives "fr".
    EXPECT_EQ(fallback.decision.resolvedLanguageCode, "fr");
    EXPECT_TRUE(fallback.decision.usedSystemFallback);
}

// The live session root follows the session's runtime folder only where
// that is a private folder of the user's; a runtime variable naming a file,
// nothing, or a folder others may enter costs no identification and puts
// nothing into the shared temporary folder or the open one.
TEST_F(LanguageIdentification, TheLiveSessionRootIsPrivateWhateverTheRuntimeVariableNames) {
    // Hides the alias Case of the error cases within this test.
    struct Case {
        const char* name;
        // XDG_RUNTIME_DIR, made by the case; nothing to unset it.
        std::function<std::optional<fs::path>()> runtime;
    };
    // The functions run when their case's turn comes, so a file or folder does not exist before
    // its own case. The open folder is made by the last one.
    const Case cases[] = {
        {"a regular file",
         [&]() -> std::optional<fs::path> {
             std::ofstream(base / "run-file") << "x";
             return base / "run-file";
         }},
        {"unset", []() -> std::optional<fs::path> { return std::nullopt; }},
        {"a missing folder", [&]() -> std::optional<fs::path> { return base / "missing-run"; }},
        {"a folder others may enter",
         [&]() -> std::optional<fs::path> {
             fs::create_directories(base / "open-run");
             fs::permissions(base / "open-run", fs::perms::all);
             return base / "open-run";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::ScopedEnvironment environment;
        // A home of its own for each case, so no case finds a session root that an earlier one
        // created.
        const fs::path home = base / ("home-" + std::string(c.name));
        fs::create_directories(home);
        environment.set("HOME", home.string());
        // Otherwise a cache folder from the surrounding environment could draw the root away from
        // the test's home.
        environment.unset("XDG_CACHE_HOME");
        const fs::path temporary = base / ("tmp-" + std::string(c.name));
        fs::create_directories(temporary);
        environment.set("TMPDIR", temporary.string());
        const auto runtime = c.runtime();
        if (runtime) {
            environment.set("XDG_RUNTIME_DIR", runtime->string());
        } else {
            environment.unset("XDG_RUNTIME_DIR");
        }

        // Asked for after the environment has been set, so the root is chosen under this case's
        // variables.
        configuration.ipcRootURL = AutomaticLanguageIDWorkerConfiguration::live().ipcRootURL;
        AutomaticLanguageIdentificationService service(configuration);
        try {
            EXPECT_EQ(service.identifyLanguage(audio, "en_US").decision.resolvedLanguageCode, "de");
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        // rfind from position 0 can match at the very start alone, so this tests that the root
        // begins with the home folder.
        EXPECT_EQ(configuration.ipcRootURL.string().rfind(home.string(), 0), 0u) << configuration.ipcRootURL;
        EXPECT_TRUE(fs::is_empty(temporary));
        // True in the last case alone; the earlier ones have no such folder to look into.
        if (fs::is_directory(base / "open-run")) {
            EXPECT_TRUE(fs::is_empty(base / "open-run"));
        }
    }
}

// Any home a user can have will do: the recording, the model and the
// worker's session folders may lie in a folder whose name is no UTF-8.
TEST_F(LanguageIdentification, TheRealWorkerIdentifiesUnderAnyHome) {
    // Three ways to break UTF-8: 0xFF never occurs in it, 0xC3 needs a continuation byte that a
    // line feed is not, and 0xC0 0xAF is an overlong form of "/".
    for (const std::string home : {"caf\xff", "caf\xc3\nhome", "\xc0\xafhome"}) {
        // PrintToString escapes the raw bytes, so the trace stays readable.
        SCOPED_TRACE(::testing::PrintToString(home));
        const fs::path folder = base / home;
        fs::create_directory(folder);
        // Changes the fixture's own fields, because later helpers read audio and model from there.
        // The configuration keeps copies and has to be set again below.
        audio = folder / "recording.wav";
        model = folder / "model.json";
        writeRecording(audio, voicedSamples(2.0, 16000), 16000);
        writeScript(model, R"({"detections": [[0.05, 0.05, 0.9]]})");
        configuration.modelURL = model;
        configuration.model = describeModel(model);
        configuration.ipcRootURL = folder / "Velmora" / "LanguageIDWorkerIPC";
        AutomaticLanguageIdentificationService service(configuration);
        EXPECT_EQ(service.identifyLanguage(audio, "en_US").decision.resolvedLanguageCode, "de");
        EXPECT_TRUE(noSessionLeft());
    }
}

TEST_F(LanguageIdentification, ResponseSizeLimits) {
    // Taken while the real worker is still configured; the scripts below replace it.
    const auto result = realResult();
    struct SizeCase {
        std::string writer;
        std::optional<std::string> message;
    } cases[] = {
        {": > \"$2/response.tmp\"", "Antwortgröße 0 ist unzulässig."},
        {"head -c 262145 /dev/zero | tr '\\0' ' ' > \"$2/response.tmp\"", "Antwortgröße 262145 ist unzulässig."},
    };
    // An empty file fails the lower bound of 1, and 262145 bytes are one more than the limit of
    // 262144. Neither file holds JSON, so the message about the size shows that the size was
    // judged before any parsing.
    for (const auto& sizeCase : cases) {
        // Published whole, as the worker does, so the service never sees
        // the file half written.
        useShellScript(sizeCase.writer + "\nmv \"$2/response.tmp\" \"$2/response.v1.json\"\nexit 0");
        const auto error = failure();
        EXPECT_EQ(error.errorCase(), Case::invalidResponse);
        EXPECT_EQ(error.detail(), sizeCase.message);
        EXPECT_TRUE(noSessionLeft());
    }
    // Exactly at the limit the response is read.
    useShellWorker(responseTemplate(result), "exit 0", 262144);
    AutomaticLanguageIdentificationService service(configuration);
    EXPECT_EQ(service.identifyLanguage(audio, "en_US").evidence, result);
}

TEST_F(LanguageIdentification, WorkerThatEndsWithoutAnswerIsReportedWithItsLastLine) {
    // No response file is ever written, so the service leaves its loop through the exit status and
    // takes the message from the worker's standard error.
    useShellScript("echo 'Modell kaputt' >&2\nexit 3");
    auto error = failure();
    EXPECT_EQ(error.errorCase(), Case::workerExited);
    EXPECT_EQ(error.status(), 3);
    EXPECT_STREQ(error.what(), "Der Sprach-Worker endete unerwartet (3): Modell kaputt");

    // A line of blanks counts as no message, so the text gives the status alone.
    useShellScript("echo '   ' >&2\nexit 3");
    error = failure();
    EXPECT_STREQ(error.what(), "Der Sprach-Worker endete unerwartet mit Status 3.");
    EXPECT_TRUE(noSessionLeft());
}

TEST_F(LanguageIdentification, SilentWorkerIsTimedOutAndKilledAfterTheGracePeriod) {
    const fs::path marker = base / "signals";
    // The trap makes the shell survive SIGTERM, so SIGKILL has to end it. The naps are short
    // because a shell runs a trap only after its current command has finished.
    useShellScript("trap 'echo TERM >> " + marker.string() + "' TERM\nwhile :; do sleep 0.02; done");
    configuration.deadlineSeconds = 0.3;
    const auto started = std::chrono::steady_clock::now();
    const auto error = failure();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error.errorCase(), Case::timedOut);
    // The message shows whole seconds, so a deadline of 0.3 reads 0. The check below uses 30 to
    // see a larger number in the text.
    EXPECT_STREQ(error.what(), "Die lokale Spracherkennung wurde nach 0 Sekunden beendet.");
    EXPECT_EQ(AutomaticLanguageIdentificationError::timedOut(30).localizedDescription(),
              "Die lokale Spracherkennung wurde nach 30 Sekunden beendet.");
    // Deadline, then 0.25 s of grace before SIGKILL.
    EXPECT_GE(elapsed, 550ms);
    // The worker wrote this from its trap, which proves that SIGTERM came before the kill.
    EXPECT_NE(langworker::testing::readFile(marker).find("TERM"), std::string::npos);
    EXPECT_TRUE(noSessionLeft());
}

TEST_F(LanguageIdentification, ResponseForAnotherProcessRequestOrRecordingIsRefused) {
    const auto result = realResult();
    auto foreignProcess = responseTemplate(result);
    // The text now holds 1 where useShellWorker looks for 424242, so the worker's own id is not
    // filled in and the foreign one stays.
    foreignProcess.workerIdentity.processID = 1;
    auto foreignAudio = responseTemplate(result);
    foreignAudio.audioIdentity.byteCount += 1;
    auto foreignModel = responseTemplate(result);
    foreignModel.model.identifier = "another-model";
    // Each response differs from a good one in a single field, and the worker exits with 0, so the
    // refusal comes from that field.
    for (const auto& response : {foreignProcess, foreignAudio, foreignModel}) {
        useShellWorker(response, "exit 0");
        const auto error = failure();
        EXPECT_EQ(error.errorCase(), Case::invalidResponse);
        EXPECT_EQ(error.detail(), "Identität oder Runtime-Vertrag stimmt nicht.");
    }
    // Another request id: the template keeps an id of its own.
    useShellWorker(responseTemplate(result), "exit 0");
    // The script reads the template when it runs, so changing the file is enough. With the mark
    // gone, sed has nothing to replace and the foreign request id reaches the service.
    std::string json = langworker::testing::readFile(base / "response.template");
    replaceAll(json, "@REQUEST@", placeholderRequest);
    std::ofstream(base / "response.template", std::ios::trunc) << json;
    EXPECT_EQ(failure().detail(), "Identität oder Runtime-Vertrag stimmt nicht.");
}

TEST_F(LanguageIdentification, SixAggregateCandidatesAreRefused) {
    auto result = realResult();
    result.aggregateTopProbabilities.clear();
    // One more than the five that withinCandidateBounds accepts. Identity and exit status are in
    // order, so the error comes from the result itself.
    for (const char* code : {"de", "en", "fr", "es", "it", "nl"}) {
        result.aggregateTopProbabilities.push_back({code, 0.1});
    }
    useShellWorker(responseTemplate(result), "exit 0");
    const auto error = failure();
    EXPECT_EQ(error.errorCase(), Case::invalidResponse);
    EXPECT_EQ(error.detail(), "Wahrscheinlichkeiten oder Analysegrenzen sind ungültig.");
}

TEST_F(LanguageIdentification, WorkerThatAnswersButKeepsRunningIsRefusedAndEnded) {
    // exec turns the shell into sleep under the same process id, so the response still names the
    // right process and passes the identity check. sleep does not read its input, so closing the
    // pipe does not end it.
    useShellWorker(responseTemplate(realResult()), "exec sleep 30");
    const auto started = std::chrono::steady_clock::now();
    const auto error = failure();
    EXPECT_EQ(error.errorCase(), Case::invalidResponse);
    EXPECT_EQ(error.detail(), "Worker schrieb eine Antwort, beendete sich aber nicht.");
    // The service first waits out the time it allows for the exit, then refuses.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(noSessionLeft());
}

TEST_F(LanguageIdentification, WorkerThatAnswersAndExitsAtOnceSucceeds) {
    const auto result = realResult();
    useShellWorker(responseTemplate(result), "exit 0");
    // Serves the whole test although the script changes: its configuration holds the path of
    // worker.sh, and useShellWorker rewrites that same file.
    AutomaticLanguageIdentificationService service(configuration);
    EXPECT_EQ(service.identifyLanguage(audio, "en_US").evidence, result);

    // A failure outcome with status 0 carries the worker's own message.
    auto failed = responseTemplate(result);
    // A failure carries no result, so the bounds check is skipped and the worker's message becomes
    // the error's text.
    failed.outcome = ipc::AutomaticLanguageIDWorkerFailed{
        {ipc::AutomaticLanguageIDWorkerFailureKind::inference, "Inferenz fehlgeschlagen."}};
    useShellWorker(failed, "exit 0");
    const auto error = failure(service);
    EXPECT_EQ(error.errorCase(), Case::workerFailure);
    EXPECT_STREQ(error.what(), "Inferenz fehlgeschlagen.");

    // A success with another status is an unexpected end.
    useShellWorker(responseTemplate(result), "echo 'spät' >&2; exit 5");
    EXPECT_STREQ(failure(service).what(), "Der Sprach-Worker endete unerwartet (5): spät");
}

// One service throughout, because the identity of the checked model is kept in the service and a
// new one would start without it.
TEST_F(LanguageIdentification, ModelIsHashedOnceAndAgainAfterASameSizeReplacement) {
    AutomaticLanguageIdentificationService service(configuration);
    service.identifyLanguage(audio, "en_US");
    service.identifyLanguage(audio, "en_US");

    std::string contents = langworker::testing::readFile(model);
    // Swaps the last byte for another blank, so the size stays and the digest changes. The size
    // check then passes and the error has to come from the digest.
    contents.back() = contents.back() == ' ' ? '\n' : ' ';
    // Sets the modification time of the new file apart from the old one, as the service hashes
    // again only when the file's identity has changed.
    std::this_thread::sleep_for(10ms);
    std::ofstream(model, std::ios::trunc) << contents;
    const auto error = failure(service);
    EXPECT_EQ(error.errorCase(), Case::invalidModel);
    EXPECT_STREQ(error.what(), "Das lokale Sprachmodell ist ungültig: SHA-256 stimmt nicht.");

    // One byte more, so the size check refuses the file before the digest is computed.
    std::ofstream(model, std::ios::app) << "x";
    EXPECT_EQ(failure(service).detail(), "Dateigröße stimmt nicht.");
    // Capturing the identity now fails, which is reported as a missing model and not as an invalid
    // one.
    fs::remove(model);
    EXPECT_EQ(failure(service).errorCase(), Case::modelUnavailable);
}

TEST_F(LanguageIdentification, UnsafeSessionRootsAreRefused) {
    const fs::path real = base / "real";
    // The folders behind the links are real and belong to this user, so the links are the sole
    // reason for the refusals below.
    fs::create_directories(real / "LanguageIDWorkerIPC");
    fs::create_directory_symlink(real / "LanguageIDWorkerIPC", base / "linked");
    configuration.ipcRootURL = base / "linked";
    auto error = failure();
    EXPECT_EQ(error.errorCase(), Case::ipcSetup);
    EXPECT_EQ(error.detail(), "Unsicherer IPC-Ordner: " + (base / "linked").string());

    // A link further up the path is refused as well.
    fs::create_directory_symlink(real, base / "linkedParent");
    configuration.ipcRootURL = base / "linkedParent" / "LanguageIDWorkerIPC";
    // The message names the linked parent and not the whole root, since the components are tested
    // from the top and the first link ends the search.
    EXPECT_EQ(failure().detail(), "Unsicherer IPC-Ordner: " + (base / "linkedParent").string());

    // A folder whose name is no UTF-8 is named readably.
    fs::create_directory_symlink(real, base / "caf\xff");
    configuration.ipcRootURL = base / "caf\xff" / "LanguageIDWorkerIPC";
    // The byte 0xFF appears as the replacement character U+FFFD in the text.
    EXPECT_EQ(failure().detail(), "Unsicherer IPC-Ordner: " + (base / "caf\uFFFD").string());

    // Giving a folder to another user takes root's rights, so other users skip this part.
    if (::geteuid() == 0) {
        // A parent that another user made first.
        fs::create_directories(base / "foreign" / "root");
        ASSERT_EQ(::chown((base / "foreign").c_str(), 65534, 65534), 0);
        configuration.ipcRootURL = base / "foreign" / "root";
        // The root still belongs to the test's user, but its parent is checked first and named.
        EXPECT_EQ(failure().detail(), "Unsicherer IPC-Ordner: " + (base / "foreign").string());
    }
}

TEST_F(LanguageIdentification, WorkerAndAudioChecks) {
    configuration.executableURL = base / "missing";
    EXPECT_EQ(failure().errorCase(), Case::workerNotFound);
    // Leads to the existing recording by a detour through "..", so it is found and refused as
    // invalid, unlike the missing file above.
    configuration.executableURL = base / ".." / base.filename() / "recording.wav";
    EXPECT_EQ(failure().errorCase(), Case::invalidWorker);
    configuration.executableURL = audio; // not executable
    EXPECT_EQ(failure().errorCase(), Case::invalidWorker);
    // A program whose path is no UTF-8 is named readably.
    std::ofstream(base / "worker\xff");
    configuration.executableURL = base / "worker\xff";
    EXPECT_EQ(failure().localizedDescription(),
              "Der Spracherkennungs-Worker ist ungültig: " + (base / "worker\uFFFD").string());
    // A usable worker again, so the checks get past it and reach the recording.
    configuration.executableURL = scriptedWorkerProgram();
    fs::remove(audio);
    EXPECT_EQ(failure().errorCase(), Case::invalidAudio);
    // Each of these calls failed before the session folder was due, so not even the root was
    // created.
    EXPECT_FALSE(fs::exists(configuration.ipcRootURL));
}

TEST_F(LanguageIdentification, CancellationEndsTheWorkerAtOnce) {
    // Sets no trap, so SIGTERM ends it at once; it never answers, so nothing but the stop can
    // finish the call early.
    useShellScript("while :; do sleep 0.02; done");
    AutomaticLanguageIdentificationService service(configuration);
    std::stop_source stop;
    std::thread canceller([&] {
        // Leaves the call time to start the worker, so the stop arrives while the service is
        // waiting for the response.
        std::this_thread::sleep_for(100ms);
        // Runs the service's stop callback on this thread, which signals the worker while the main
        // thread is woken from its pause.
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto error = failure(service, stop.get_token());
    canceller.join();
    EXPECT_EQ(error.errorCase(), Case::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(noSessionLeft());

    // Cancelled before it starts: nothing is created.
    std::stop_source early;
    early.request_stop();
    // The stop callback fires while it is being set up, and the first check in identify throws
    // before the worker is looked at.
    EXPECT_EQ(failure(service, early.get_token()).errorCase(), Case::cancelled);
}

} // namespace
} // namespace velmora
