#pragma once

#include "Korvane/Shared/OperatingSystemVersion.h"

#include <functional>

namespace korvane {

// The platform gates of the model loaders, each answered in this one
// place. Where a model family would ask for a newer system release or for a
// particular processor, it asks these instead. Every answer can be replaced
// (tests cover each); replacing one while loaders run is not supported.
struct PlatformSupport {
    PlatformSupport() = delete;

    using Predicate = std::function<bool()>;

    // Stands for "macOS 15 or later": the ML runtime runs programs written
    // for the iOS 18 operation set and lists the functions of multifunction
    // bundles. Ours does on every host.
    static bool hasIOS18Runtime();
    // Stands for "Apple Silicon": the ML runtime can run models on this
    // host, which it can on x86-64 and arm64.
    static bool canRunModelsOnThisHost();
    // The system release that per-release choices (such as where a model's
    // stages run) follow. Ours answers 15.0: below every release those
    // choices single out, so the long-standing behaviour applies.
    static OperatingSystemVersion operatingSystemVersion();

    // An empty function restores the built-in answer.
    static void setHasIOS18Runtime(Predicate predicate);
    static void setCanRunModelsOnThisHost(Predicate predicate);
    static void setOperatingSystemVersion(std::function<OperatingSystemVersion()> answer);
};

} // namespace korvane
