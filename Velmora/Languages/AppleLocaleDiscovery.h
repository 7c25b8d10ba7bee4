#pragma once

#include "Velmora/Languages/AppleLocaleSupportSnapshot.h"

#include <functional>
#include <future>
#include <mutex>
#include <optional>

namespace velmora {

// Finds out once per run which locales the platform's speech services
// support. Concurrent first callers share one discovery; later callers get
// its stored result.
class AppleLocaleDiscovery {
public:
    using Query = std::function<AppleLocaleSupportSnapshot()>;

    // Asks `query` at the first snapshot. The query never fails: a service
    // that is not there contributes no locales.
    explicit AppleLocaleDiscovery(Query query);
    AppleLocaleDiscovery(const AppleLocaleDiscovery&) = delete;
    AppleLocaleDiscovery& operator=(const AppleLocaleDiscovery&) = delete;

    // The process-wide discovery of this build's platform services.
    static AppleLocaleDiscovery& shared();

    // What this build's platform services transcribe: the PocketSphinx
    // recognizer's American English model; there is no dictation service.
    static AppleLocaleSupportSnapshot platformSupport();

    AppleLocaleSupportSnapshot snapshot();

private:
    std::mutex lock_;
    Query query_;
    std::optional<std::shared_future<AppleLocaleSupportSnapshot>> operation_;
};

} // namespace velmora
