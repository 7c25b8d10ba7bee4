#pragma once

#include "Velmora/LanguageWorker/AutomaticLanguageIDStderrBuffer.h"
#include "platform/foundation/Subprocess.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One running language worker: a one-line command channel on its standard
// input, its standard error in a bounded tail, and its exit status published
// once by a thread of its own. A signal reaches the worker only while that
// status is absent, so an id the system has handed on is never signalled.
// Dropping the object neither signals nor waits: its owner ends the worker
// with `terminate`.
class ManagedAutomaticLanguageIDProcess {
public:
    // Throws platform::foundation::PosixError when the worker cannot be
    // started.
    static std::unique_ptr<ManagedAutomaticLanguageIDProcess>
    launch(const std::filesystem::path& executableURL, const std::vector<std::string>& arguments,
           const std::map<std::string, std::string>& environmentOverrides);

    pid_t processID() const { return process_->pid(); }

    // Writes `line` and a line feed in one write; throws PosixError when the
    // worker has closed its input or ended (no SIGPIPE reaches us).
    void send(const std::string& line);
    // The worker reads end of file. Never fails.
    void closeParentPipe();
    // To the worker's group when it leads one, then to the worker; nothing
    // once it has ended.
    void signal(int signalNumber);
    // The exit status (exit code or signal number) within `timeout` seconds,
    // absent when it still runs. A stop request ends the wait early.
    std::optional<std::int32_t> waitForExit(double timeout, std::stop_token stop = {});
    // Closes the input, SIGTERM, `grace` seconds, SIGKILL if needed; returns
    // once the exit status is published.
    void terminate(double grace);

    std::optional<std::int32_t> exitStatus() const;
    // The error tail once the worker has ended: waits up to a quarter second
    // for the drain to read what the worker wrote last.
    std::optional<std::string> stderrTailAfterExit() const;
    const AutomaticLanguageIDStderrBuffer& stderrBuffer() const { return *stderrBuffer_; }

private:
    ManagedAutomaticLanguageIDProcess(std::unique_ptr<platform::foundation::Subprocess> process,
                                      std::shared_ptr<AutomaticLanguageIDStderrBuffer> stderrBuffer);

    std::unique_ptr<platform::foundation::Subprocess> process_;
    std::shared_ptr<AutomaticLanguageIDStderrBuffer> stderrBuffer_;
};

} // namespace velmora
