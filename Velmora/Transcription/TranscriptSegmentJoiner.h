#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Joins the texts of consecutive transcript pieces with punctuation-aware
// spacing: one space between words, none before closing punctuation or
// where white space is already there.
namespace TranscriptSegmentJoiner {

std::string join(const std::vector<std::string>& texts);
// Whether every scalar of the character is punctuation and none is an
// opening mark (brackets, guillemet, opening quotes, the straight double
// quote).
bool isClosingPunctuation(std::string_view character);

} // namespace TranscriptSegmentJoiner

} // namespace velmora
