/*
 * Feeds a stateful model fixed-size blocks of microphone and reference audio and returns the
 * enhanced signal lined up with its input. Public calls go through `exclusive`, which admits one
 * operation at a time and queues the rest in arrival order. Samples short of a full block wait in
 * the pending buffers, and each call's state outputs become the next call's state inputs. A clip
 * lasts until `flush` returns its tail and clears everything; an operation that throws midway
 * clears it too.
 */
#include "Korvane/Enhancement/LocalVqeStream.h"

#include "Korvane/Enhancement/LocalVqeError.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace korvane {

namespace {

using platform::coreml::MLFeatureType;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Enhanced samples trail the input by this many: a clip drops them at its start, and `flush` feeds
// extra zeros to get the end out.
constexpr std::size_t outputDelay = 256;
constexpr std::string_view statePrefix = "in_";

std::int64_t product(const std::vector<std::int64_t>& shape) {
    std::int64_t total = 1;
    for (std::int64_t size : shape) total *= size;
    return total;
}

void throwIfStopped(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

// n floats, zero-filled, with the first min(n, count) elements of `array`.
std::vector<float> floats(const MLMultiArray& array, std::size_t count) {
    std::vector<float> values(count, 0.0f);
    const std::size_t available = std::min(count, static_cast<std::size_t>(array.count()));
    // A raw copy is right only for gapless float32 storage; other types or strided layouts are
    // read and converted one element at a time.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), available * sizeof(float));
    } else {
        for (std::size_t i = 0; i < available; ++i)
            values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return values;
}

// Reads as many floats as the array holds, so `samples` must point to at least that many. The raw
// copy also relies on the array being float32, as both input arrays are.
void copyIn(const float* samples, MLMultiArray& array) {
    if (array.isContiguous()) {
        std::memcpy(array.dataPointer(), samples, static_cast<std::size_t>(array.count()) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, samples[i]);
}

} // namespace

LocalVqeStream::LocalVqeStream(std::shared_ptr<const platform::coreml::MLModel> model, int samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    const auto& description = model_->modelDescription();
    const auto& inputs = description.inputDescriptionsByName;
    const auto micFound = inputs.find("mic");
    const auto refFound = inputs.find("ref");
    if (micFound == inputs.end() || refFound == inputs.end() || micFound->second.type != MLFeatureType::multiArray ||
        refFound->second.type != MLFeatureType::multiArray)
        throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    const std::vector<std::int64_t>& micShape = micFound->second.multiArrayConstraint.shape;
    const std::vector<std::int64_t>& refShape = refFound->second.multiArrayConstraint.shape;
    // `copyIn` fills a whole array from one block, so both inputs must hold exactly one block; a
    // shape of {1, 256} has the product 256.
    if (product(micShape) != samplesPerCall_ || refShape != micShape)
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(product(micShape)) +
                                                " samples per call, expected " + std::to_string(samplesPerCall_));
    micInput_ = std::make_shared<MLMultiArray>(micShape, MLMultiArrayDataType::float32);
    refInput_ = std::make_shared<MLMultiArray>(refShape, MLMultiArrayDataType::float32);

    // The map is ordered by name, so the state names come out sorted.
    for (const auto& [name, input] : inputs) {
        if (!name.starts_with(statePrefix) || input.type != MLFeatureType::multiArray) continue;
        const std::string state = name.substr(statePrefix.size());
        // Each state must come back out of the model, or there would be nothing to feed into the
        // next call.
        if (!description.outputDescriptionsByName.contains("out_" + state))
            throw LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output");
        stateNames_.push_back(state);
        stateShapes_[state] = input.multiArrayConstraint.shape;
    }
    if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    zeroStates();
}

void LocalVqeStream::zeroStates() {
    states_.clear();
    for (const std::string& name : stateNames_) {
        // New arrays are made instead of clearing the old ones, because `states_` may be holding
        // arrays that the model returned. All-zero bytes are 0.0 in float32.
        auto state = std::make_shared<MLMultiArray>(stateShapes_.at(name), MLMultiArrayDataType::float32);
        const auto bytes = state->storageBytes();
        std::fill(bytes.begin(), bytes.end(), std::byte{0});
        states_[name] = std::move(state);
    }
}

void LocalVqeStream::acquireOperation(const std::stop_token& stopToken) {
    throwIfStopped(stopToken);
    std::unique_lock lock(mutex_);
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    // The waiter lives on this stack frame while the queue keeps a pointer to it, so each way out
    // must have it removed: `releaseOperation` pops it on a hand-over, and the stop path erases
    // it.
    OperationWaiter waiter;
    operationWaiters_.push_back(&waiter);
    // The flag is set under the same mutex, so after the wait this caller either owns the stream
    // or is still queued, even when a stop and a hand-over coincide.
    handOver_.wait(lock, stopToken, [&] { return waiter.handedOver; });
    if (waiter.handedOver) return; // the stream passed straight to us
    // Stopped while queued: leave the queue; the others keep their places.
    std::erase(operationWaiters_, &waiter);
    throw CancellationError();
}

void LocalVqeStream::releaseOperation() {
    std::lock_guard lock(mutex_);
    if (operationWaiters_.empty()) {
        operationInProgress_ = false;
        return;
    }
    // `operationInProgress_` stays true across a hand-over, so a newcomer cannot slip in ahead of
    // the queue. Waiters share one condition variable, so all are woken and each checks its own
    // flag.
    operationWaiters_.front()->handedOver = true;
    operationWaiters_.pop_front();
    handOver_.notify_all();
}

template <class Body>
auto LocalVqeStream::exclusive(const std::stop_token& stopToken, Body&& body) {
    acquireOperation(stopToken);
    if (stopToken.stop_requested()) {
        // Handed the stream after the stop: leave the clip as it was.
        releaseOperation();
        throw CancellationError();
    }
    try {
        // A void body, such as that of `reset`, has no result to hold while the stream is
        // released.
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            releaseOperation();
        } else {
            auto result = body();
            releaseOperation();
            return result;
        }
    } catch (...) {
        // A body that throws may have advanced the model state without removing the samples it
        // used, so the clip cannot be continued. It is cleared before the release, while no other
        // operation can see it.
        clearClip();
        releaseOperation();
        throw;
    }
}

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stopToken) {
    // Checked before queueing, so a mismatch neither waits nor disturbs the current clip.
    if (mic.size() != reference.size()) throw LocalVqeError::lengthMismatch(mic.size(), reference.size());
    return exclusive(stopToken, [&] { return enhanceExclusive(mic, reference, stopToken); });
}

std::vector<float> LocalVqeStream::flush(std::stop_token stopToken) {
    return exclusive(stopToken, [&] { return flushExclusive(stopToken); });
}

// Waits its turn like the others, so it cannot clear buffers that a running call is reading.
void LocalVqeStream::reset(std::stop_token stopToken) {
    exclusive(stopToken, [&] { clearClip(); });
}

// Must run while the stream is held. State names and shapes stay, as they belong to the model and
// not to the clip.
void LocalVqeStream::clearClip() {
    // Zero states are made again by the next call.
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    leadingSamplesToDrop_ = outputDelay;
    samplesIn_ = 0;
    samplesOut_ = 0;
}

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                    const std::stop_token& stopToken) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += mic.size();
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> output;
    std::size_t consumed = 0;
    // With 300 samples pending, 500 new ones and blocks of 256, three calls use 768 and 32 stay
    // for later. The used part is erased once after the loop, so the pointers into the buffers
    // stay valid during it.
    while (pendingMic_.size() - consumed >= n) {
        const std::vector<float> enhanced =
            runCall(pendingMic_.data() + consumed, pendingRef_.data() + consumed, stopToken);
        output.insert(output.end(), enhanced.begin(), enhanced.end());
        consumed += n;
    }
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(consumed));
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(consumed));
    // Empty when no full block has gathered yet, or when the whole output fell within the initial
    // delay.
    return emit(std::move(output));
}

std::vector<float> LocalVqeStream::flushExclusive(const std::stop_token& stopToken) {
    if (samplesIn_ <= samplesOut_) {
        clearClip();
        return {};
    }
    // Taken before the calls below, because `emit` raises `samplesOut_`. With 904 samples pending,
    // 1160 owed and blocks of 4096, (904 + 256 + 4095) / 4096 gives one block, whose output is
    // then cut to 1160.
    const std::size_t remaining = samplesIn_ - samplesOut_;
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    // The extra hop pushes the delayed tail through the model.
    const std::size_t padded = n * ((pendingMic_.size() + outputDelay + n - 1) / n);
    pendingMic_.resize(padded, 0.0f);
    pendingRef_.resize(padded, 0.0f);
    std::vector<float> output;
    for (std::size_t offset = 0; offset < padded; offset += n) {
        const std::vector<float> enhanced =
            runCall(pendingMic_.data() + offset, pendingRef_.data() + offset, stopToken);
        output.insert(output.end(), enhanced.begin(), enhanced.end());
    }
    output = emit(std::move(output));
    // Cuts off what came from the zero padding, so the clip's total output matches its input;
    // `min` keeps the resize from adding samples.
    output.resize(std::min(output.size(), remaining));
    clearClip();
    return output;
}

std::vector<float> LocalVqeStream::emit(std::vector<float> output) {
    // The count carries over between calls, so the delay is dropped once per clip even if it spans
    // several outputs. Only samples left after the drop count as out, which keeps `samplesOut_`
    // comparable with `samplesIn_`.
    if (leadingSamplesToDrop_ > 0) {
        const std::size_t dropped = std::min(leadingSamplesToDrop_, output.size());
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(dropped));
        leadingSamplesToDrop_ -= dropped;
    }
    samplesOut_ += output.size();
    return output;
}

std::vector<float> LocalVqeStream::runCall(const float* mic, const float* reference, const std::stop_token& stopToken) {
    throwIfStopped(stopToken);
    // After `clearClip` there are no states, so the first call of the next clip starts from zeros.
    if (states_.empty()) zeroStates();
    // The two input arrays are reused for each call, which works because only the operation
    // holding the stream gets here.
    copyIn(mic, *micInput_);
    copyIn(reference, *refInput_);
    std::unique_ptr<platform::coreml::MLFeatureProvider> result;
    try {
        std::map<std::string, std::shared_ptr<MLMultiArray>> features = {{"mic", micInput_}, {"ref", refInput_}};
        for (const std::string& name : stateNames_) features["in_" + name] = states_.at(name);
        result = model_->prediction(platform::coreml::MLDictionaryFeatureProvider(features));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // A prediction that fails after a stop was requested counts as cancelled, not as a model
        // failure.
        if (stopToken.stop_requested()) throw CancellationError();
        throw LocalVqeError::modelProcessingFailed(error.what());
    }
    throwIfStopped(stopToken);
    for (const std::string& name : stateNames_) {
        const auto value = result->featureValue("out_" + name);
        // States are replaced one by one, so a missing output can leave old and new ones mixed;
        // the throw makes `exclusive` discard them all.
        if (!value || value->multiArrayValue() == nullptr)
            throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        // The output array becomes the next state as it is, without a copy.
        states_[name] = value->multiArrayValue();
    }
    const auto enhanced = result->featureValue("enhanced");
    if (!enhanced || enhanced->multiArrayValue() == nullptr)
        throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    return floats(*enhanced->multiArrayValue(), static_cast<std::size_t>(samplesPerCall_));
}

} // namespace korvane
