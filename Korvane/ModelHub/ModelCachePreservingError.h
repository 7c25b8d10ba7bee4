#pragma once

#include <exception>

namespace korvane {

// A load failure that is not the model cache's fault. Loading with recovery
// deletes and fetches cached files again after a failed load unless the
// failure conforms to this and answers true. Model families add conforming
// errors of their own.
class ModelCachePreservingError {
public:
    virtual ~ModelCachePreservingError() = default;

    virtual bool shouldPreserveModelCache() const = 0;
};

// Whether a load failure keeps the model cache. A conforming error answers
// for itself. The ML runtime's failures that no download can mend count as
// conforming and answering true: an operation the runtime does not run, and
// running out of memory.
bool preservesModelCache(const std::exception_ptr& error);

} // namespace korvane
