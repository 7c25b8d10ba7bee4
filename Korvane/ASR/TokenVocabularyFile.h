#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A token vocabulary file ("vocab.json") as the offline recognizers ship it:
// either an array of token texts (the id is the position) or an object from
// decimal ids to texts, whose keys that are no decimal number are skipped.
namespace korvane::TokenVocabularyFile {

using Vocabulary = std::map<std::int64_t, std::string>;

// The vocabulary in the text, or nothing when it is neither form (malformed
// JSON included); each caller reports that with its own message.
std::optional<Vocabulary> parse(std::string_view json);

// The file's vocabulary; a read failure is thrown, as is `onMalformed()`
// when the contents are neither form.
template <class OnMalformed>
Vocabulary read(const std::filesystem::path& file, OnMalformed&& onMalformed);

std::string readContents(const std::filesystem::path& file);

template <class OnMalformed>
Vocabulary read(const std::filesystem::path& file, OnMalformed&& onMalformed) {
    auto vocabulary = parse(readContents(file));
    if (!vocabulary) throw onMalformed();
    return std::move(*vocabulary);
}

} // namespace korvane::TokenVocabularyFile
