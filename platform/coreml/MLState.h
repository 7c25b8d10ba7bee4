#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {

namespace program {
struct StateStorage;
}

// The buffers a stateful model keeps between predictions (key/value caches,
// streaming buffers), made by MLModel::makeState(). Each state object owns
// its own buffers, zero when made; predictions with it read and write them.
// Predictions with one state object run one at a time; different state
// objects are independent. A state made by one function of a bundle serves
// every function of it that declares the same state buffers.
class MLState {
public:
    ~MLState();
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    // The buffer names, sorted.
    std::vector<std::string> bufferNames() const;

    // Runs `body` with a multi-array over the named buffer's own memory (of
    // the buffer's data type, dense row-major): reads see the state as it
    // is and writes change it. No prediction with this state runs
    // meanwhile; the array must not be kept after `body` returns. Throws
    // MLModelError (featureType) for a name the state does not have.
    void withMultiArray(std::string_view bufferName, const std::function<void(MLMultiArray&)>& body);

private:
    friend class MLModel;
    explicit MLState(std::shared_ptr<program::StateStorage> storage);
    std::shared_ptr<program::StateStorage> storage_;
};

} // namespace platform::coreml
