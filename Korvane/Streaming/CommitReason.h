#pragma once

#include <string>
#include <utility>

namespace korvane {

// Why the punctuation commit layer committed text.
struct CommitReason {
    enum class Kind {
        // Up to and including `mark`.
        punctuation,
        // No new hypothesis came within the debounce timeout.
        debounceTimeout,
        manualCommit,
        endOfUtterance,
    };

    Kind kind = Kind::manualCommit;
    // The punctuation mark (one user-perceived character); empty for the
    // other kinds.
    std::string mark;

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    bool operator==(const CommitReason&) const = default;
};

} // namespace korvane
