#pragma once

#include <string>
#include <vector>

namespace velmora {

// The recognizer's word hints from the user's custom vocabulary: entries
// normalised as the vocabulary stores them, the earliest of entries that
// differ only in letter case kept, and at most the last 100.
std::vector<std::string> speechContextualStrings(const std::vector<std::string>& vocabulary);

} // namespace velmora
