/*
 * Maps a chunk length in milliseconds to its enumerator, model repository and folder name, so that
 * 560 gives "nemotron_coreml_560ms".
 */
#include "Korvane/Streaming/NemotronChunkSize.h"

namespace korvane {

std::optional<NemotronChunkSize> nemotronChunkSize(std::int64_t value) {
    for (NemotronChunkSize size : allNemotronChunkSizes)
        if (rawValue(size) == value) return size;
    // A length between the published ones, such as 1000, is not rounded to a neighbour.
    return std::nullopt;
}

Repo repo(NemotronChunkSize size) {
    switch (size) {
    case NemotronChunkSize::ms2240:
        return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120:
        return Repo::nemotronStreaming1120;
    // Leaves the switch for the final return, which gives the function a value on every path.
    case NemotronChunkSize::ms560:
        break;
    }
    return Repo::nemotronStreaming560;
}

std::string subdirectory(NemotronChunkSize size) {
    return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms";
}

} // namespace korvane
