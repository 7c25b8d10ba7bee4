// A stand-in for the Parakeet worker's first steps, for tests that need a
// real child process: it leads a new process group, checks its bootstrap as
// the worker does, writes "hello.v1.json" next to it, says "hello" on
// standard output and then stays alive until its standard input ends.
// A refused bootstrap ends it with status 20 and no hello.

#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"
#include "worker-protocol/ParakeetWorkerHello.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

using namespace velmora::ipc;

int main(int argc, char** argv) {
    constexpr int refused = 20;
    if (argc != 3 || argv[1] != ParakeetWorkerSessionLayout::bootstrapArgument) return 64;
    if (::setpgid(0, 0) != 0) return refused;
    try {
        const std::filesystem::path bootstrapLocation = argv[2];
        const auto bootstrap = ParakeetIPCJSON::read<ParakeetWorkerBootstrap>(bootstrapLocation);
        if (!bootstrap.isAcceptedByWorker(bootstrapLocation, ::getppid())) return refused;
        const auto identity = ParakeetProcessIdentity::capture(::getpid());
        if (!identity || ::getpgrp() != ::getpid()) return refused;

        const ParakeetWorkerHello hello{ParakeetWorkerHello::currentSchemaVersion,
                                        bootstrap.sessionID,
                                        platform::foundation::Uuid::random(),
                                        *identity,
                                        ::getpgrp(),
                                        ParakeetTranscriptionRequest::currentSchemaVersion};
        ParakeetIPCJSON::writeAtomically(hello,
                                         bootstrapLocation.parent_path() / ParakeetWorkerSessionLayout::helloFileName);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return refused;
    }
    std::fputs("hello\n", stdout);
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
