/*
 * Tests the bootstrap record a worker gets at startup, from its default contract id and JSON form
 * to the conditions under which a worker accepts it. The acceptance test starts from one valid
 * record, location and parent id, shows that they pass, then spoils one thing at a time and
 * expects a refusal. Real process identities are used there, because acceptance also depends on
 * whether the named parent is still running.
 */
#include "worker-protocol/ParakeetWorkerBootstrap.h"

#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetRuntimeContract.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using platform::foundation::Uuid;

// The identity of a child that has ended and been reaped.
ParakeetProcessIdentity endedProcess() {
    // The pipe holds the child alive until its identity has been captured; the byte written
    // afterwards lets it exit.
    int gate[2];
    EXPECT_EQ(::pipe(gate), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // Blocks until the parent writes. The child then leaves through _exit, so the exit
        // handlers and stdio buffers inherited from the test process are not run or flushed twice.
        char byte;
        (void)!::read(gate[0], &byte, 1);
        ::_exit(0);
    }
    auto identity = ParakeetProcessIdentity::capture(child);
    EXPECT_TRUE(identity);
    EXPECT_EQ(::write(gate[1], "x", 1), 1);
    // Reaping matters here: an exited child that nobody has waited for still occupies its process
    // id as a zombie.
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    ::close(gate[0]);
    ::close(gate[1]);
    return *identity;
}

TEST(ParakeetWorkerBootstrap, TheContractDefaultsToTheVariantsManifest) {
    const Uuid session = Uuid::random();
    const ParakeetProcessIdentity parent{42, 1, 2};
    ParakeetWorkerBootstrap v3(1, session, parent, "/m", ParakeetModelVariant::v3Int8);
    ParakeetWorkerBootstrap ultra(1, session, parent, "/m", ParakeetModelVariant::ultraInt8);
    EXPECT_EQ(v3.runtimeContractID, ParakeetRuntimeContract::artifactManifestID());
    EXPECT_EQ(ultra.runtimeContractID, ParakeetRuntimeContract::ultraArtifactManifestID());
    // A contract id passed as the last argument is kept as it is, even if it matches no variant.
    ParakeetWorkerBootstrap explicitContract(1, session, parent, "/m", ParakeetModelVariant::v3Int8, "other");
    EXPECT_EQ(explicitContract.runtimeContractID, "other");

    // The exact text pins the format: keys are sorted, slashes are escaped, ü stays unescaped, and
    // a session id parsed from lower case is written in upper case.
    EXPECT_EQ(ParakeetIPCJSON::encode(ParakeetWorkerBootstrap(1, *Uuid::parse("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"),
                                                              parent, "/a b/ü", ParakeetModelVariant::ultraInt8, "c")),
              R"({"modelDirectoryPath":"\/a b\/ü","modelVariant":"parakeet-ultra-int8",)"
              R"("parentIdentity":{"processID":42,"startTimeMicroseconds":2,"startTimeSeconds":1},)"
              R"("runtimeContractID":"c","schemaVersion":1,"sessionID":"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetWorkerBootstrap>(platform::foundation::encodeJson(v3)), v3);
}

TEST(ParakeetWorkerBootstrap, WhatTheWorkerRefuses) {
    // Here the test process plays the worker's parent and the worker alike.
    const pid_t parentID = ::getpid();
    const auto parent = ParakeetProcessIdentity::capture(parentID);
    ASSERT_TRUE(parent);
    const Uuid session = Uuid::random();
    const fs::path sessionFolder = fs::path("/run/velmora") / ParakeetWorkerSessionLayout::sessionFolderName(session);
    const fs::path location = sessionFolder / "bootstrap.v1.json";
    const ParakeetWorkerBootstrap valid(1, session, *parent, "/models/parakeet", ParakeetModelVariant::v3Int8);
    // The unchanged record has to pass first; otherwise the refusals below would prove nothing
    // about the single change each case makes.
    ASSERT_TRUE(valid.isAcceptedByWorker(location, parentID));
    ASSERT_TRUE(sessionFolder.filename().string().starts_with("session-"));

    const ParakeetProcessIdentity ended = endedProcess();

    // One refusal: change edits a copy of the valid record, while location and parentProcessID are
    // the arguments passed alongside it.
    struct Case {
        const char* what;
        std::function<void(ParakeetWorkerBootstrap&)> change;
        fs::path location;
        pid_t parentProcessID;
    };
    auto unchanged = [](ParakeetWorkerBootstrap&) {};
    const std::vector<Case> cases = {
        {"schema 2", [](auto& b) { b.schemaVersion = 2; }, location, parentID},
        {"another contract id", [](auto& b) { b.runtimeContractID = "parakeet-v3-int8-0000000-sha256-v1"; }, location,
         parentID},
        {"the other variant's contract",
         [](auto& b) { b.runtimeContractID = ParakeetRuntimeContract::ultraArtifactManifestID(); }, location, parentID},
        {"a relative model path", [](auto& b) { b.modelDirectoryPath = "models/parakeet"; }, location, parentID},
        {"an empty model path", [](auto& b) { b.modelDirectoryPath = ""; }, location, parentID},
        {"a folder of another session", unchanged,
         fs::path("/run/velmora") / ParakeetWorkerSessionLayout::sessionFolderName(Uuid::random()) /
             "bootstrap.v1.json",
         parentID},
        {"a lower-case session folder", unchanged,
         fs::path("/run/velmora/session-" +
                  [&] {
                      std::string id = session.uuidString();
                      // The cast to unsigned char is needed because std::tolower is undefined for
                      // negative char values.
                      for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                      return id;
                  }()) /
             "bootstrap.v1.json",
         parentID},
        {"no session folder", unchanged, fs::path("bootstrap.v1.json"), parentID},
        {"a parent that is not ours", unchanged, location, ::getppid()},
        {"a parent that has ended", [&](auto& b) { b.parentIdentity = ended; }, location, ended.processID},
        {"a parent whose id was reused",
         [&](auto& b) {
             // Moves the start time by one microsecond and wraps at a million, so 999999 becomes
             // 0: always different, yet still a valid microsecond count. The process id stays
             // right, so only the start time gives the mismatch away.
             b.parentIdentity.startTimeMicroseconds = (b.parentIdentity.startTimeMicroseconds + 1) % 1000000;
         },
         location, parentID},
    };
    for (const auto& c : cases) {
        ParakeetWorkerBootstrap bootstrap = valid;
        c.change(bootstrap);
        EXPECT_FALSE(bootstrap.isAcceptedByWorker(c.location, c.parentProcessID)) << c.what;
    }
}

} // namespace
} // namespace velmora::ipc
