#include "Velmora/Languages/AppleLocaleDiscovery.h"

namespace velmora {

AppleLocaleDiscovery::AppleLocaleDiscovery(Query query) : query_(std::move(query)) {}

AppleLocaleDiscovery& AppleLocaleDiscovery::shared() {
    static AppleLocaleDiscovery discovery(&AppleLocaleDiscovery::platformSupport);
    return discovery;
}

AppleLocaleSupportSnapshot AppleLocaleDiscovery::platformSupport() {
    return {{platform::foundation::Locale("en-US")}, {}};
}

AppleLocaleSupportSnapshot AppleLocaleDiscovery::snapshot() {
    std::shared_future<AppleLocaleSupportSnapshot> operation;
    {
        std::lock_guard guard(lock_);
        if (!operation_) {
            // Runs on its own thread so that a caller that gives up waiting
            // still leaves a finished result for the next one.
            operation_ = std::async(std::launch::async, [query = query_]() -> AppleLocaleSupportSnapshot {
                             try {
                                 return query();
                             } catch (...) {
                                 return {};
                             }
                         }).share();
        }
        operation = *operation_;
    }
    return operation.get();
}

} // namespace velmora
