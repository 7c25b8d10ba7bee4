#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
// it), so callers can skip.
std::optional<JournalCapture> captureJournal(const std::function<void()>& body);

// A journal of the test's own for programs it starts: a datagram socket in
// `folder`, read on a thread of its own while they run. `command()` runs a
// program with this socket in place of the journal's, in a private mount
// namespace, so that nothing reaches the machine's journal and what the
// program logs can be read while it runs.
class ProgramJournal {
public:
    explicit ProgramJournal(const std::filesystem::path& folder);
    ~ProgramJournal();
    ProgramJournal(const ProgramJournal&) = delete;
    ProgramJournal& operator=(const ProgramJournal&) = delete;

    // `program` (its arguments, led by the program) made to log here;
    // nothing where no mount namespace can be made (no privilege for it),
    // and then the caller starts the program as it is.
    std::optional<std::vector<std::string>> command(const std::vector<std::string>& program) const;
    // Every entry received so far, in the order of their arrival.
    std::vector<JournalEntry> entries() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform::log::testing
