#pragma once

// Small helpers the corrector's sources share, for those sources only.

#include "Velmora/Cleanup/CustomVocabularyCorrector.h"
#include "platform/unicode/UnicodeText.h"

#include <string_view>
#include <vector>

namespace velmora::correctorsupport {

inline bool beginsUpperCase(std::string_view text) {
    namespace unicode = platform::unicode;
    return !text.empty() && unicode::isUppercaseCharacter(unicode::firstGraphemeCluster(text));
}

inline bool isVowel(std::string_view c) {
    return c == "a" || c == "e" || c == "i" || c == "o" || c == "u";
}

// The fuzzy entries filed under one initial bucket, or null.
inline const std::vector<CustomVocabularyCorrector::Entry>* bucketEntries(
    const CustomVocabularyCorrector::CompiledVocabulary& vocabulary,
    const CustomVocabularyCorrector::InitialBucket& bucket) {
    const auto found = vocabulary.fuzzyEntries.find(bucket);
    return found == vocabulary.fuzzyEntries.end() ? nullptr : &found->second;
}

} // namespace velmora::correctorsupport
