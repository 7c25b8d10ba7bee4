#pragma once

#include "Velmora/Parakeet/ManagedParakeetProcess.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace velmora {

// One live Parakeet worker session: its folders, its worker and the
// sequence number of the next request.
struct PersistentWorkerSession {
    platform::foundation::Uuid sessionID;
    // From the worker's hello; every later record of the worker carries it.
    platform::foundation::Uuid workerInstanceID;
    std::filesystem::path rootURL;
    std::filesystem::path inboxURL;
    std::filesystem::path outboxURL;
    std::filesystem::path scratchURL;
    std::shared_ptr<ManagedParakeetProcess> process;
    // The worker found a verified model and downloaded nothing.
    bool modelWasAlreadyInstalled = false;
    std::uint64_t nextSequence = 1;
};

} // namespace velmora
