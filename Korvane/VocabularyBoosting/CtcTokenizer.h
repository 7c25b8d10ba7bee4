#pragma once

#include "Korvane/VocabularyBoosting/BpeTokenizer.h"
#include "Korvane/VocabularyBoosting/CtcTokenizerError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace korvane {

// Encodes vocabulary terms and transcript words into the token ids of the
// CTC model set, with and without the word-start mark in front. Made only by
// loading; immutable, so one instance may be shared.
class CtcTokenizer {
public:
    using Error = CtcTokenizerError;

    // The tokenizer of the 110M CTC model folder in the user's application
    // data, whichever model set the caller works with.
    static std::shared_ptr<CtcTokenizer> load();
    // The tokenizer of `folder`; every failure is a CtcTokenizerError.
    static std::shared_ptr<CtcTokenizer> load(const std::filesystem::path& folder);

    // For a word or term that starts a word.
    std::vector<std::int64_t> encode(std::string_view text) const;
    std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
    // Both encodings, the marked one first, or only it when the two agree.
    std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

private:
    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);

    static std::filesystem::path getCtcModelDirectory();

    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

} // namespace korvane
