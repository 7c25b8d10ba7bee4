#pragma once

namespace korvane {

// Where a live stream's audio comes from; the streaming recognizers keep one
// stream per origin.
enum class AudioSource { microphone, system };

} // namespace korvane
