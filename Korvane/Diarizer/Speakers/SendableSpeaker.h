#pragma once

#include "platform/foundation/Date.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

class Speaker;

// A snapshot of a speaker with a numeric id, for other threads and callers.
// Equal when id and name are equal; hashed by id.
struct SendableSpeaker {
    // The id is the speaker's id read as a decimal number; any other id gives
    // a non-negative number from the id text's hash, stable within one run.
    explicit SendableSpeaker(const Speaker& speaker);
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    platform::foundation::Date createdAt, platform::foundation::Date updatedAt);

    std::int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    platform::foundation::Date createdAt;
    platform::foundation::Date updatedAt;

    // The name, or "Speaker #<id>" when the name is empty.
    std::string label() const;

    bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

} // namespace korvane

template <>
struct std::hash<korvane::SendableSpeaker> {
    std::size_t operator()(const korvane::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
