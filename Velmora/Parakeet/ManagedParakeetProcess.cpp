/*
 * Starts a worker program and passes commands, signals and exit queries on to the platform's
 * Subprocess. The stderr buffer is made before the launch and shared with it, so its tail can
 * still be read through this handle after the worker has ended. Start failures become
 * ParakeetTranscriptionError here, while a failed write reaches the caller as it is. After
 * construction the one field that changes is the verified flag, which a mutex guards and which
 * decides how far a signal reaches.
 */
#include "Velmora/Parakeet/ManagedParakeetProcess.h"

#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "platform/unicode/UnicodeText.h"

#include <chrono>

namespace velmora {

using platform::foundation::Subprocess;

std::shared_ptr<ManagedParakeetProcess>
ManagedParakeetProcess::launch(const std::filesystem::path& executableURL, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environmentOverrides) {
    auto buffer = std::make_shared<BoundedStderrBuffer>();
    Subprocess::Options options;
    options.executable = executableURL;
    options.arguments = arguments;
    options.environmentOverrides = environmentOverrides;
    options.standardErrorTail = buffer;
    std::unique_ptr<Subprocess> process;
    try {
        process = Subprocess::launch(std::move(options));
    } catch (const platform::foundation::SubprocessStartError& error) {
        throw ParakeetTranscriptionError::workerExited(-1, error.localizedDescription());
    } catch (const platform::foundation::PosixError& error) {
        throw ParakeetTranscriptionError::ipcSetup(error.localizedDescription());
    }
    // The constructor is private, so std::make_shared cannot reach it; hence the plain new.
    return std::shared_ptr<ManagedParakeetProcess>(new ManagedParakeetProcess(std::move(process), std::move(buffer)));
}

ManagedParakeetProcess::ManagedParakeetProcess(std::unique_ptr<Subprocess> process,
                                               std::shared_ptr<BoundedStderrBuffer> stderrBuffer)
    : process_(std::move(process)), stderrBuffer_(std::move(stderrBuffer)) {}

void ManagedParakeetProcess::send(const std::string& command) {
    const std::string line = command + "\n";
    if (!platform::unicode::scalars(line))
        throw ParakeetTranscriptionError::invalidResponse("Worker-Kommando konnte nicht codiert werden.");
    process_->writeToStandardInput(line);
}

void ManagedParakeetProcess::signal(int signalNumber) {
    // The flag is read under the lock and the lock is released before the signal goes out, so
    // sending holds up no caller of markProcessGroupVerified.
    const bool toGroup = processGroupWasVerified();
    process_->signal(signalNumber,
                     toGroup ? Subprocess::SignalScope::groupWhenLeading : Subprocess::SignalScope::processOnly);
}

bool ManagedParakeetProcess::processGroupWasVerified() const {
    std::lock_guard lock(mutex_);
    return processGroupWasVerified_;
}

void ManagedParakeetProcess::markProcessGroupVerified() {
    std::lock_guard lock(mutex_);
    processGroupWasVerified_ = true;
}

std::optional<std::int32_t> ManagedParakeetProcess::exitStatus() const {
    const auto ended = process_->termination();
    if (!ended) return std::nullopt;
    return ended->status;
}

std::optional<std::int32_t> ManagedParakeetProcess::waitForExit(double timeout) const {
    // A negative or NaN timeout fails the comparison and becomes a wait of zero seconds.
    const auto ended = process_->waitForExit(std::chrono::duration<double>(timeout > 0 ? timeout : 0));
    if (!ended) return std::nullopt;
    return ended->status;
}

std::int32_t ManagedParakeetProcess::waitForExit() const {
    return process_->waitForExit().status;
}

std::optional<std::string> ManagedParakeetProcess::stderrTailAfterExit() const {
    // The outcome of the wait is not looked at: after 250 ms the tail is taken with whatever has
    // arrived by then.
    process_->waitForStandardErrorDrained(std::chrono::milliseconds(250));
    return stderrBuffer_->tail();
}

} // namespace velmora
