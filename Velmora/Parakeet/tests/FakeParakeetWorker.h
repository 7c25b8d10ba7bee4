#pragma once

// Scripted stand-ins for the Parakeet worker, shared by the client's tests:
// a shell script that does the worker's handshake as the test tells it, and
// helpers to look at its process and its folders.
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetRuntimeContract.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetTranscriptionResponse.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora {

inline bool isRunning(pid_t pid) {
    try {
        const std::string stat = platform::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    } catch (...) {
        return false;
    }
}

inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The ready marker an installation of `variant` leaves, under `name` in
// `folder`.
inline void writeReadyMarker(const std::filesystem::path& folder, ipc::ParakeetModelVariant variant,
                             std::string_view name) {
    using Variant = ipc::ParakeetModelVariant;
    std::filesystem::create_directories(folder);
    ipc::ParakeetModelReadyMarker marker;
    marker.modelVariant = variant;
    marker.korvaneVersion = variant == Variant::ultraInt8
                                ? *ipc::ParakeetRuntimeContract::ultraCompatibleKorvaneVersions().begin()
                                : *ipc::ParakeetRuntimeContract::compatibleKorvaneVersions().begin();
    marker.modelRepositoryRevision = ipc::modelRepositoryRevision(variant);
    marker.artifactManifestID = ipc::artifactManifestID(variant);
    ipc::ParakeetIPCJSON::writeAtomically(marker, folder / std::string(name));
}

// A worker made of a shell script: it leads its own process group (setsid
// keeps its process id), reads its session from the bootstrap and has
// helpers to write the worker's records. Its process id goes to "pid".
inline const char* const fakeWorkerPrelude = R"SH(#!/bin/sh
[ "$FAKE_LEADER" = 1 ] || FAKE_LEADER=1 exec /usr/bin/setsid "$0" "$@"
echo $$ > "$FAKE_PID_FILE"
session=$(dirname "$2")
sid=$(sed -n 's/.*"sessionID" *: *"\([^"]*\)".*/\1/p' "$2" | head -n 1)
wid=$(tr a-z A-Z < /proc/sys/kernel/random/uuid)
put() { printf '%s' "$2" > "$session/.$1.tmp" && mv "$session/.$1.tmp" "$session/$1"; }
hello() {
  put hello.v1.json "{\"schemaVersion\":1,\"sessionID\":\"$sid\",\"workerInstanceID\":\"$wid\",\"workerIdentity\":{\"processID\":$$,\"startTimeSeconds\":0,\"startTimeMicroseconds\":0},\"processGroupID\":${2:-$$},\"requestSchemaVersion\":${1:-3}}"
}
ready() {
  put ready.v1.json "{\"schemaVersion\":1,\"sessionID\":\"$sid\",\"workerInstanceID\":\"${1:-$wid}\",\"modelWasAlreadyInstalled\":true}"
}
progress() {
  put model-setup-progress.v1.json "{\"schemaVersion\":1,\"sessionID\":\"$sid\",\"workerInstanceID\":\"$1\",\"phase\":\"$2\",\"completedBytes\":$3,\"totalBytes\":$4}"
}
# Reads request names until "shutdown.v1" (or the end of its input), each
# line logged to $FAKE_LOG; ends $FAKE_SHUTDOWN_DELAY seconds after the
# shutdown command.
serve() {
  while read -r line; do
    [ -n "$FAKE_LOG" ] && echo "$line" >> "$FAKE_LOG"
    [ -n "$FAKE_ORDER_LOG" ] && echo "$(dirname "$session") $line" >> "$FAKE_ORDER_LOG"
    if [ "$line" = shutdown.v1 ]; then sleep "${FAKE_SHUTDOWN_DELAY:-0}"; exit 0; fi
  done
  exit 0
}
# Keeps a processor busy for $1 seconds of wall time, however long the
# machine takes: a worker starting on a crowded processor.
spin() {
  end=$(( $(date +%s) + $1 ))
  while [ "$(date +%s)" -lt "$end" ]; do i=0; while [ $i -lt 20000 ]; do i=$((i + 1)); done; done
}
failure() {
  put startup-failure.v1.json "{\"schemaVersion\":1,\"sessionID\":\"$1\",\"failure\":{\"kind\":\"internalFailure\",\"message\":\"Modell unbrauchbar.\"}}"
}
)SH";

struct FakeWorkerSetup {
    platform::testing::TemporaryDirectory folder;
    std::filesystem::path program = folder / "fake-worker";
    std::filesystem::path pidFile = folder / "pid";
    ParakeetWorkerConfiguration configuration;

    explicit FakeWorkerSetup(const std::string& body) {
        std::ofstream(program) << fakeWorkerPrelude << body << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        configuration.ipcRootURL = folder / "ipc";
        configuration.modelDirectoryURL = folder / "data" / "Velmora" / "Models" / "parakeet-tdt-0.6b-v3";
        configuration.pollIntervalSeconds = 0.005;
        configuration.terminationGraceSeconds = 0.3;
        // A script cannot give its start time; its process id is compared.
        configuration.validatesWorkerProcessIdentity = false;
        configuration.environmentOverrides["FAKE_PID_FILE"] = pidFile.string();
    }

    pid_t workerID() const {
        try {
            return static_cast<pid_t>(std::stol(platform::testing::readFile(pidFile)));
        } catch (...) {
            return 0;
        }
    }
};

// Plays the worker's request loop from inside the test: watches every
// session's "Inbox" under an IPC root and writes the answer that `answer`
// gives for each new request into the session's "Outbox" (none: the request
// stays unanswered). The scripted worker only does the handshake and reads
// its input.
class FakeWorkerResponder {
public:
    using Answer =
        std::function<std::optional<ipc::ParakeetTranscriptionResponse>(const ipc::ParakeetTranscriptionRequest&)>;

    FakeWorkerResponder(std::filesystem::path ipcRoot, Answer answer)
        : ipcRoot_(std::move(ipcRoot)), answer_(std::move(answer)),
          thread_([this](std::stop_token stop) { run(stop); }) {}

    // A success with `text` that keeps the worker.
    static ipc::ParakeetTranscriptionResponse success(const ipc::ParakeetTranscriptionRequest& request,
                                                      std::string text) {
        return ipc::ParakeetTranscriptionResponse::success(
            request.sessionID, request.workerInstanceID, request.sequence, request.requestID, std::move(text),
            {true, 0.01, request.sequence}, ipc::ParakeetWorkerDisposition::keepAlive);
    }

    // Where the worker serving `request` under `ipcRoot` puts its response.
    static std::filesystem::path responseFile(const std::filesystem::path& ipcRoot,
                                              const ipc::ParakeetTranscriptionRequest& request) {
        ipc::ParakeetTranscriptionResponse addressed;
        addressed.sequence = request.sequence;
        addressed.requestID = request.requestID;
        return ipcRoot / ipc::ParakeetWorkerSessionLayout::sessionFolderName(request.sessionID) / "Outbox" /
               addressed.fileName();
    }

    // The requests seen so far, with the names of their files.
    std::vector<std::pair<std::string, ipc::ParakeetTranscriptionRequest>> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void run(std::stop_token stop) {
        std::set<std::string> handled;
        while (!stop.stop_requested()) {
            // Sessions come and go meanwhile: never an iterator that throws.
            std::error_code error;
            for (std::filesystem::directory_iterator session(ipcRoot_, error), end; !error && session != end;
                 session.increment(error)) {
                std::error_code inboxError;
                for (std::filesystem::directory_iterator entry(session->path() / "Inbox", inboxError);
                     !inboxError && entry != end; entry.increment(inboxError)) {
                    const std::string name = entry->path().filename().string();
                    if (name.rfind("request-", 0) != 0 || handled.count(name)) continue;
                    std::optional<ipc::ParakeetTranscriptionRequest> request;
                    try {
                        request = ipc::ParakeetIPCJSON::read<ipc::ParakeetTranscriptionRequest>(entry->path());
                    } catch (...) {
                        continue;
                    }
                    handled.insert(name);
                    {
                        std::lock_guard lock(mutex_);
                        seen_.emplace_back(name, *request);
                    }
                    try {
                        if (const auto response = answer_(*request))
                            ipc::ParakeetIPCJSON::writeAtomically(*response,
                                                                  session->path() / "Outbox" / response->fileName());
                    } catch (...) {
                        // The session went away meanwhile.
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::filesystem::path ipcRoot_;
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, ipc::ParakeetTranscriptionRequest>> seen_;
    std::jthread thread_;
};

} // namespace velmora
