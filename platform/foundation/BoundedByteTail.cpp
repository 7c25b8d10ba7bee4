/*
 * Keeps the newest bytes of a stream by appending each chunk whole, then cutting the excess from
 * the front under the mutex.
 */
#include "platform/foundation/BoundedByteTail.h"

namespace platform::foundation {

void BoundedByteTail::append(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    data_.append(chunk);
    if (data_.size() > limit_) data_.erase(0, data_.size() - limit_);
}

std::string BoundedByteTail::bytes() const {
    std::lock_guard lock(mutex_);
    return data_;
}

} // namespace platform::foundation
