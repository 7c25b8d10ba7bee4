#pragma once

#include <filesystem>

namespace korvane {

// Where the classic diarizer's two compiled models lie.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

} // namespace korvane
