#pragma once

#include <string_view>

namespace korvane {

// Where a live stream's audio comes from; the streaming recognizers keep one
// stream per origin.
enum class AudioSource { microphone, system };

// "microphone" or "system", as log lines and error texts print a source.
constexpr std::string_view caseName(AudioSource source) {
    return source == AudioSource::system ? "system" : "microphone";
}

} // namespace korvane
