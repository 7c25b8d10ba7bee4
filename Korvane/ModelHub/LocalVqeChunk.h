/*
 * Names the two chunk lengths and gives each its text form, so callers can loop over the array and
 * print "16ms" or "256ms".
 */
#pragma once

#include <array>
#include <string_view>

namespace korvane {

// Processing chunk of the speech enhancer.
enum class LocalVqeChunk { realtime16ms, batch256ms };

inline constexpr std::array<LocalVqeChunk, 2> allLocalVqeChunks = {LocalVqeChunk::realtime16ms,
                                                                   LocalVqeChunk::batch256ms};

constexpr std::string_view rawValue(LocalVqeChunk chunk) {
    return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms";
}

} // namespace korvane
