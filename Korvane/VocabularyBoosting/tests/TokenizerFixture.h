#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace korvane::testing {

// Writes `content` as the "tokenizer.json" of `folder`, creating the folder.
inline void writeTokenizerJson(const std::filesystem::path& folder, std::string_view content) {
    std::filesystem::create_directories(folder);
    std::ofstream stream(folder / "tokenizer.json", std::ios::binary | std::ios::trunc);
    stream << content;
}

// A small BPE description: single letters, the word-start mark, a few merged
// pieces and "<unk>" in the vocabulary.
inline constexpr std::string_view smallBpeTokenizerJson = R"({
  "model": {
    "type": "BPE",
    "vocab": {"<unk>": 0, "\u2581": 1, "a": 2, "b": 3, "c": 4, "d": 5,
              "ab": 6, "bc": 7, "\u2581c": 8, "cd": 9, "\u2581ab": 10},
    "merges": ["a b", "b c", "\u2581 c", "\u2581 ab"]
  },
  "normalizer": {"type": "Lowercase"}
})";

} // namespace korvane::testing
