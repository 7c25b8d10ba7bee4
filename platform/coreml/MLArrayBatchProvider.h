/*
 * Holds a batch as a vector of shared providers and checks each index before it reaches the
 * vector.
 */
#pragma once

#include "platform/coreml/MLBatchProvider.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml {

// A batch held as a list of providers, shared with whoever built them.
class MLArrayBatchProvider : public MLBatchProvider {
public:
    MLArrayBatchProvider() = default;
    explicit MLArrayBatchProvider(std::vector<std::shared_ptr<const MLFeatureProvider>> array)
        : array_(std::move(array)) {}

    std::int64_t count() const override { return static_cast<std::int64_t>(array_.size()); }
    const MLFeatureProvider& features(std::int64_t index) const override {
        // The index is signed, so a negative one is refused here; the cast below would turn -1
        // into a huge position. An empty batch refuses every index, since 0 is already equal to
        // count().
        if (index < 0 || index >= count())
            throw std::out_of_range("batch index " + std::to_string(index) + " outside a batch of " +
                                    std::to_string(count()));
        return *array_[static_cast<std::size_t>(index)];
    }

    const std::vector<std::shared_ptr<const MLFeatureProvider>>& array() const { return array_; }

private:
    std::vector<std::shared_ptr<const MLFeatureProvider>> array_;
};

} // namespace platform::coreml
