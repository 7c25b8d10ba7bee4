/*
 * Runs the analyzer's cancellation on its own thread and records it in one shared future; a valid
 * future means the clean-up has already been started.
 */
#include "Velmora/Transcription/AnalyzerCancellationCoordinator.h"

namespace velmora {

AnalyzerCancellationCoordinator::AnalyzerCancellationCoordinator(std::shared_ptr<SpeechAnalyzer> analyzer)
    : analyzer_(std::move(analyzer)) {}

void AnalyzerCancellationCoordinator::startCleanupIfNeeded() {
    if (cleanupTask_.valid()) return;
    cleanupTask_ = std::async(std::launch::async, [analyzer = analyzer_] { analyzer->cancelAndFinishNow(); }).share();
}

void AnalyzerCancellationCoordinator::cancelUnlessFinished() {
    std::lock_guard guard(lock_);
    if (!operationFinished_) startCleanupIfNeeded();
}

void AnalyzerCancellationCoordinator::finishOperation(bool cancelled) {
    std::shared_future<void> cleanup;
    {
        std::lock_guard guard(lock_);
        if (cancelled) startCleanupIfNeeded();
        operationFinished_ = true;
        // Copied under the lock but waited on outside it, so cancelUnlessFinished is not blocked
        // meanwhile; wait does not rethrow a clean-up error.
        cleanup = cleanupTask_;
    }
    if (cleanup.valid()) cleanup.wait();
}

} // namespace velmora
