#include "Korvane/ModelHub/ModelCachePreservingError.h"

#include "platform/coreml/MLModelError.h"

#include <new>

namespace korvane {

bool preservesModelCache(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ModelCachePreservingError& preserving) {
        return preserving.shouldPreserveModelCache();
    } catch (const platform::coreml::MLModelError& runtimeError) {
        // The same files fail the same way after a fresh download; deleting
        // gigabytes of models would only cost the user the next download.
        return runtimeError.code() == platform::coreml::MLModelError::Code::unsupportedOperation;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace korvane
