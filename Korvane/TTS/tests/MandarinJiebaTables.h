#pragma once

#include <filesystem>

namespace korvane::testing {

// The segmentation tables the build gives the Mandarin tests.
inline const std::filesystem::path jiebaTables = VELMORA_JIEBA_TEST_TABLES;

} // namespace korvane::testing
