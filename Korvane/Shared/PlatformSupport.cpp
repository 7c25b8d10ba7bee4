/*
 * Answers the model loaders' platform questions from built-in values that can be overridden. The
 * overrides sit in one process-wide set of functions behind a mutex, where an empty function means
 * the built-in answer. Getters copy the function under the lock and call it after release; setters
 * replace it under the same lock.
 */
#include "Korvane/Shared/PlatformSupport.h"

#include <mutex>

namespace korvane {

namespace {

struct Gates {
    std::mutex lock;
    PlatformSupport::Predicate hasIOS18Runtime;
    PlatformSupport::Predicate canRunModels;
    std::function<OperatingSystemVersion()> operatingSystemVersion;
};

// Built on first use, so it is ready even for a caller that runs during static initialization.
Gates& gates() {
    static Gates instance;
    return instance;
}

constexpr bool runtimeRunsOnThisArchitecture() {
#if defined(__x86_64__) || defined(__aarch64__)
    return true;
#else
    return false;
#endif
}

bool answer(PlatformSupport::Predicate Gates::*member, bool builtIn) {
    PlatformSupport::Predicate predicate;
    {
        std::lock_guard guard(gates().lock);
        predicate = gates().*member;
    }
    // Called with the lock released: std::mutex is not recursive, so a predicate that itself asks
    // another gate would otherwise deadlock.
    return predicate ? predicate() : builtIn;
}

void replace(PlatformSupport::Predicate Gates::*member, PlatformSupport::Predicate predicate) {
    std::lock_guard guard(gates().lock);
    gates().*member = std::move(predicate);
}

} // namespace

bool PlatformSupport::hasIOS18Runtime() {
    return answer(&Gates::hasIOS18Runtime, true);
}

bool PlatformSupport::canRunModelsOnThisHost() {
    return answer(&Gates::canRunModels, runtimeRunsOnThisArchitecture());
}

// Copies and then calls as answer() does, which handles only bool predicates.
OperatingSystemVersion PlatformSupport::operatingSystemVersion() {
    std::function<OperatingSystemVersion()> answer;
    {
        std::lock_guard guard(gates().lock);
        answer = gates().operatingSystemVersion;
    }
    return answer ? answer() : OperatingSystemVersion{15, 0};
}

void PlatformSupport::setHasIOS18Runtime(Predicate predicate) {
    replace(&Gates::hasIOS18Runtime, std::move(predicate));
}

void PlatformSupport::setCanRunModelsOnThisHost(Predicate predicate) {
    replace(&Gates::canRunModels, std::move(predicate));
}

void PlatformSupport::setOperatingSystemVersion(std::function<OperatingSystemVersion()> answer) {
    std::lock_guard guard(gates().lock);
    gates().operatingSystemVersion = std::move(answer);
}

} // namespace korvane
