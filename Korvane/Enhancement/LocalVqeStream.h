#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace korvane {

// Streams two time-aligned 16 kHz signals (microphone and reference)
// through the recurrent enhancement model in fixed-size calls, carrying its
// states from call to call and removing its output delay, so that enhanced
// sample i belongs to microphone sample i and a clip's output (every
// `enhance` result followed by `flush`) is exactly as long as its input.
//
// `enhance`, `flush` and `reset` are exclusive and served in arrival order;
// a caller whose stop token fires while it waits leaves the queue with
// CancellationError and nobody else is disturbed.
class LocalVqeStream {
public:
    // Throws LocalVqeError::modelLoadingFailed when the model does not fit.
    LocalVqeStream(std::shared_ptr<const platform::coreml::MLModel> model, int samplesPerCall);

    LocalVqeStream(const LocalVqeStream&) = delete;
    LocalVqeStream& operator=(const LocalVqeStream&) = delete;

    // The enhanced samples that became available; fails with
    // lengthMismatch, before waiting, when the counts differ. A failure
    // after the stream was taken starts a new clip.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                               std::stop_token stopToken = {});
    // The rest of the clip; starts a new one.
    std::vector<float> flush(std::stop_token stopToken = {});
    // Discards the clip and starts a new one.
    void reset(std::stop_token stopToken = {});

    int samplesPerCall() const { return samplesPerCall_; }
    std::size_t stateCount() const { return stateNames_.size(); }

private:
    // Tests hold the exclusive section to park callers in its queue.
    friend struct LocalVqeStreamTestAccess;

    struct OperationWaiter {
        bool handedOver = false;
    };

    void acquireOperation(const std::stop_token& stopToken);
    void releaseOperation();
    // Takes the stream and runs `body`; a failure inside clears the clip.
    template <class Body>
    auto exclusive(const std::stop_token& stopToken, Body&& body);

    void clearClip();
    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                        const std::stop_token& stopToken);
    std::vector<float> flushExclusive(const std::stop_token& stopToken);
    std::vector<float> emit(std::vector<float> output);
    std::vector<float> runCall(const float* mic, const float* reference, const std::stop_token& stopToken);
    void zeroStates();

    std::shared_ptr<const platform::coreml::MLModel> model_;
    int samplesPerCall_;
    std::shared_ptr<platform::coreml::MLMultiArray> micInput_;
    std::shared_ptr<platform::coreml::MLMultiArray> refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, std::vector<std::int64_t>> stateShapes_;
    std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::size_t leadingSamplesToDrop_ = 256;
    std::size_t samplesIn_ = 0;
    std::size_t samplesOut_ = 0;

    std::mutex mutex_;
    std::condition_variable_any handOver_;
    bool operationInProgress_ = false;
    std::deque<OperationWaiter*> operationWaiters_;
};

} // namespace korvane
