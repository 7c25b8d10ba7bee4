#pragma once

#include "Velmora/Cleanup/InsertionSurroundings.h"
#include "platform/unicode/Utf16Range.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace velmora {

// Reads the few units of text around the selection of a field through the
// field's own read operations, which the accessibility layer binds to one
// element. Positions and lengths are UTF-16 units. A field that answers
// slowly gives no surroundings rather than delaying the insertion.
struct InsertionSurroundingsReader {
    // The location a field reports for no selection.
    static constexpr std::int64_t notFound = std::numeric_limits<std::int64_t>::max();
    static constexpr double timeLimit = 0.15;

    using SelectedRange = std::function<std::optional<platform::unicode::Utf16Range>()>;
    using CharacterCount = std::function<std::optional<std::int64_t>()>;
    using StringForRange = std::function<std::optional<std::string>(platform::unicode::Utf16Range)>;
    using Value = std::function<std::optional<std::string>()>;
    // Seconds on a clock that only moves forward.
    using Now = std::function<double()>;

    // `now` defaults to the time since the system started.
    InsertionSurroundingsReader(SelectedRange selectedRange, CharacterCount characterCount,
                                StringForRange stringForRange, Value value, Now now = systemUptime);

    SelectedRange selectedRange;
    CharacterCount characterCount;
    StringForRange stringForRange;
    Value value;
    Now now;

    // Nothing when the field cannot tell, disagrees with itself or takes
    // more than 0.15 s.
    std::optional<InsertionSurroundings> read() const;

    static double systemUptime();

private:
    std::optional<InsertionSurroundings> readWithoutTimeLimit() const;
};

} // namespace velmora
