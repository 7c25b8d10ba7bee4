/*
 * Wraps one Subprocess as a language worker: launch connects its standard error to a buffer, and
 * the other methods pass lines, signals and waits on to it. Callers see an exit status as a plain
 * number, absent while there is none.
 */
#include "Velmora/LanguageWorker/ManagedAutomaticLanguageIDProcess.h"

#include <signal.h>

#include <chrono>

namespace velmora {

std::unique_ptr<ManagedAutomaticLanguageIDProcess>
ManagedAutomaticLanguageIDProcess::launch(const std::filesystem::path& executableURL,
                                          const std::vector<std::string>& arguments,
                                          const std::map<std::string, std::string>& environmentOverrides) {
    // Held by both the subprocess options and the new object, so the tail can still be read
    // through this object after the worker has ended.
    auto buffer = std::make_shared<AutomaticLanguageIDStderrBuffer>();
    platform::foundation::Subprocess::Options options;
    options.executable = executableURL;
    options.arguments = arguments;
    options.environmentOverrides = environmentOverrides;
    options.standardErrorTail = buffer;
    auto process = platform::foundation::Subprocess::launch(std::move(options));
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ManagedAutomaticLanguageIDProcess>(
        new ManagedAutomaticLanguageIDProcess(std::move(process), std::move(buffer)));
}

ManagedAutomaticLanguageIDProcess::ManagedAutomaticLanguageIDProcess(
    std::unique_ptr<platform::foundation::Subprocess> process,
    std::shared_ptr<AutomaticLanguageIDStderrBuffer> stderrBuffer)
    : process_(std::move(process)), stderrBuffer_(std::move(stderrBuffer)) {}

void ManagedAutomaticLanguageIDProcess::send(const std::string& line) {
    process_->writeToStandardInput(line + "\n");
}

void ManagedAutomaticLanguageIDProcess::closeParentPipe() {
    process_->closeStandardInput();
}

void ManagedAutomaticLanguageIDProcess::signal(int signalNumber) {
    process_->signal(signalNumber);
}

std::optional<std::int32_t> ManagedAutomaticLanguageIDProcess::waitForExit(double timeout, std::stop_token stop) {
    // A negative or NaN timeout fails the comparison and becomes 0.
    const auto ended = process_->waitForExit(std::chrono::duration<double>(timeout > 0 ? timeout : 0), std::move(stop));
    if (!ended) return std::nullopt;
    return ended->status;
}

void ManagedAutomaticLanguageIDProcess::terminate(double grace) {
    process_->terminate(std::chrono::duration<double>(grace > 0 ? grace : 0));
}

std::optional<std::int32_t> ManagedAutomaticLanguageIDProcess::exitStatus() const {
    const auto ended = process_->termination();
    if (!ended) return std::nullopt;
    return ended->status;
}

std::optional<std::string> ManagedAutomaticLanguageIDProcess::stderrTailAfterExit() const {
    // The result of the wait is not looked at: after 250 ms the tail is returned as far as it has
    // been read, so a slow drain cannot hold up the error report.
    process_->waitForStandardErrorDrained(std::chrono::milliseconds(250));
    return stderrBuffer_->tail();
}

} // namespace velmora
