/*
 * Loads a BPE tokenizer from a model folder and turns text into token ids through it. Both load
 * overloads end in the private constructor, which takes over a tokenizer whose loading did not
 * throw. The two encoders differ only in the last flag they pass on, and encodeVariants runs both
 * and compares the results.
 */
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"

#include "platform/foundation/StandardDirectories.h"

#include <utility>

namespace korvane {

CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer) : bpeTokenizer_(std::move(bpeTokenizer)) {}

std::filesystem::path CtcTokenizer::getCtcModelDirectory() {
    std::filesystem::path applicationSupport;
    try {
        applicationSupport = platform::foundation::applicationSupportDirectory();
    } catch (const platform::foundation::StandardDirectoryError&) {
        throw Error::applicationSupportNotFound();
    }
    return applicationSupport / "Korvane" / "Models" / "parakeet-ctc-110m-coreml";
}

std::shared_ptr<CtcTokenizer> CtcTokenizer::load() {
    return load(getCtcModelDirectory());
}

std::shared_ptr<CtcTokenizer> CtcTokenizer::load(const std::filesystem::path& folder) {
    // With an error_code, exists() returns false instead of throwing when the folder cannot be
    // examined, so that case is reported as tokenizerNotFound too.
    std::error_code ignored;
    // The message names the folder that was searched, not the file.
    if (!std::filesystem::exists(folder / "tokenizer.json", ignored)) throw Error::tokenizerNotFound(folder);
    std::shared_ptr<const BpeTokenizer> bpeTokenizer;
    try {
        bpeTokenizer = BpeTokenizer::load(folder);
    } catch (...) {
        throw Error::initializationFailed(std::current_exception());
    }
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<CtcTokenizer>(new CtcTokenizer(std::move(bpeTokenizer)));
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
    return bpeTokenizer_->encode(text, true, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, true, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    auto marked = encode(text);
    auto unmarked = encodeWithoutBoundary(text);
    // The comparison has to come before either list is moved from.
    if (marked == unmarked) return {std::move(marked)};
    return {std::move(marked), std::move(unmarked)};
}

} // namespace korvane
