#pragma once

namespace korvane {

// Every speech-synthesis family of the package, by name.
enum class TtsBackend {
    pocketTts,
    pocketTtsSmall,
    raruraVav,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    morrant,
    chatterbox,
    chatterboxNano,
    quillet,
};

} // namespace korvane
