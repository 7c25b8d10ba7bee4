#pragma once

#include "platform/log/testing/JournalCapture.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

// The messages `body` sends to the journal, in order; nothing when the
// journal cannot be captured here. The body runs in a child process, so it
// can only be observed through what it logs.
inline std::optional<std::vector<std::string>> loggedMessages(const std::function<void()>& body) {
    auto capture = platform::log::testing::captureJournal(body);
    if (!capture) return std::nullopt;
    std::vector<std::string> messages;
    for (auto& entry : capture->entries) messages.push_back(entry["MESSAGE"]);
    return messages;
}

// Whether one of `messages` is `text`.
inline bool contains(const std::vector<std::string>& messages, const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

} // namespace korvane::testing
