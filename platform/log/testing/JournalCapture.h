#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::log::testing {

// One journal entry as the journal receives it: field name to value.
using JournalEntry = std::map<std::string, std::string>;

struct JournalCapture {
    std::vector<JournalEntry> entries;
    // Everything the body wrote to standard error.
    std::string standardError;
};

// Runs `body` in a forked child that has a private mount namespace in which
// the journal's socket is a datagram socket of this helper's own; every entry
// the body sends is decoded from the journal's native protocol and returned,
// together with the child's standard error. Nothing reaches the machine's real
// journal. Gives nothing when the namespace cannot be made (no privilege for
// it), or when the child could not start its reader thread (under
// ThreadSanitizer, while this process runs other threads: see
// platform::testing::forkedChildMayStartThreads), so callers can skip.
std::optional<JournalCapture> captureJournal(const std::function<void()>& body);

} // namespace platform::log::testing
