#pragma once

#include <filesystem>

namespace velmora::worker {

// The session folder the application prepared for this worker: the folder
// that holds the bootstrap record. Everything the worker publishes lies in
// it or in its subfolders.
struct WorkerSessionLayout {
    std::filesystem::path rootURL;

    static WorkerSessionLayout containing(const std::filesystem::path& bootstrapURL);

    std::filesystem::path inboxURL() const;
    std::filesystem::path outboxURL() const;
    // The worker's TMPDIR, emptied around every piece of work.
    std::filesystem::path scratchURL() const;
    std::filesystem::path helloURL() const;
    std::filesystem::path modelSetupProgressURL() const;
    std::filesystem::path readyURL() const;
    std::filesystem::path startupFailureURL() const;

    bool operator==(const WorkerSessionLayout&) const = default;
};

} // namespace velmora::worker
