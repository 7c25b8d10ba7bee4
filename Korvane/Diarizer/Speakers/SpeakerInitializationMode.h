#pragma once

namespace korvane {

// How loading known speakers treats a speaker whose id is already stored.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

} // namespace korvane
