#pragma once

#include "Velmora/Transcription/SpeechAnalyzerPlatform.h"

#include <future>
#include <memory>
#include <mutex>

namespace velmora {

// Starts an analyzer's clean-up (cancel and finish now) at most once, and
// lets the end of a recognition wait for it, so the service's gate is freed
// only once the analyzer has really stopped.
class AnalyzerCancellationCoordinator {
public:
    explicit AnalyzerCancellationCoordinator(std::shared_ptr<SpeechAnalyzer> analyzer);

    // The operation was cancelled or failed: clean up unless the recognition
    // has already ended.
    void cancelUnlessFinished();
    // The recognition's end step: a cancelled operation is cleaned up; then
    // no later clean-up starts, and a running one is waited for.
    void finishOperation(bool cancelled);

private:
    // Called with `lock_` held.
    void startCleanupIfNeeded();

    std::shared_ptr<SpeechAnalyzer> analyzer_;
    std::mutex lock_;
    std::shared_future<void> cleanupTask_;
    bool operationFinished_ = false;
};

} // namespace velmora
