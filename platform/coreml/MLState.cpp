/*
 * Gives callers the buffer names of a state and direct access to the buffers' memory. The storage
 * is held through a shared pointer, and withMultiArray keeps its mutex locked from the lookup
 * until the callback has finished.
 */
#include "platform/coreml/MLState.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/program/StateStorage.h"

namespace platform::coreml {

MLState::MLState(std::shared_ptr<program::StateStorage> storage) : storage_(std::move(storage)) {}

MLState::~MLState() = default;

std::vector<std::string> MLState::bufferNames() const {
    std::vector<std::string> names;
    for (const auto& buffer : storage_->buffers) names.push_back(buffer.name);
    return names;
}

void MLState::withMultiArray(std::string_view bufferName, const std::function<void(MLMultiArray&)>& body) {
    // Released when the scope ends, also when `body` or the lookup failure throws.
    const std::lock_guard lock(storage_->mutex);
    program::StateStorage::Buffer* buffer = storage_->find(bufferName);
    if (buffer == nullptr)
        throw MLModelError(MLModelError::Code::featureType,
                           "The state has no buffer named \"" + std::string(bufferName) + "\".");
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    switch (buffer->tensor.scalar_type()) {
    case at::kHalf:
        dataType = MLMultiArrayDataType::float16;
        break;
    case at::kInt:
        dataType = MLMultiArrayDataType::int32;
        break;
    case at::kDouble:
        dataType = MLMultiArrayDataType::float64;
        break;
    default:
        break;
    }
    std::vector<std::int64_t> shape(buffer->tensor.sizes().begin(), buffer->tensor.sizes().end());
    // No deallocator is passed, so the array only borrows the tensor's memory. Strides are derived
    // from the shape: 2, 3, 4 gives 12, 4, 1.
    MLMultiArray array(buffer->tensor.data_ptr(), shape, dataType, MLMultiArray::contiguousStrides(shape));
    body(array);
}

} // namespace platform::coreml
