/*
 * Supplies the pinned model, its download address and the prompt for custom words, and checks
 * terms and language codes. The address takes its file name from the model descriptor, so the two
 * can't name different files. Building the prompt doesn't check the terms; callers do that
 * separately with the term check.
 */
#include "worker-protocol/CustomWordsBoostContract.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora::ipc {

namespace {

// What trimming white space and line breaks would take off an end.
bool isTrimmedAtEnds(char32_t scalar) {
    return platform::unicode::isSeparator(scalar) || (scalar >= U'\u0009' && scalar <= U'\u000D') ||
           scalar == U'\u0085';
}

} // namespace

// The local static is initialised once even when several threads call first, and the reference
// stays valid for later calls.
const AutomaticLanguageIDModelDescriptor& CustomWordsBoostContract::model() {
    static const AutomaticLanguageIDModelDescriptor descriptor("whisper-large-v3-turbo-q5_0",
                                                               "ggml-large-v3-turbo-q5_0.bin", 574'041'195,
                                                               std::string(LanguageModelPins::customWordsModelSHA256));
    return descriptor;
}

std::string CustomWordsBoostContract::downloadURL() {
    std::string url = "https://";
    url += LanguageModelPins::modelHubHost;
    url += "/";
    url += LanguageModelPins::whisperModelRepositoryOwner;
    url += "/whisper.cpp/resolve/";
    url += modelRepositoryRevision;
    url += "/";
    url += model().fileName;
    url += "?download=true";
    return url;
}

// An empty list gives "Glossar: .", and two terms "A" and "B" give "Glossar: A, B.".
std::string CustomWordsBoostContract::glossaryPrompt(const std::vector<std::string>& terms) {
    std::string prompt = "Glossar: ";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) prompt += ", ";
        prompt += terms[i];
    }
    prompt += ".";
    return prompt;
}

bool CustomWordsBoostContract::isValidTerm(std::string_view term) {
    if (term.empty()) return false;
    // No value means the bytes could not be decoded, and such a term is refused.
    std::optional<std::u32string> scalars = platform::unicode::scalars(term);
    if (!scalars) return false;
    std::optional<std::size_t> length = platform::unicode::graphemeCount(term);
    if (!length || *length > maximumTermLength) return false;
    // front() and back() need at least one scalar, which the empty check above ensures. Spaces
    // inside a term, as in "New York", are not tested here.
    if (isTrimmedAtEnds(scalars->front()) || isTrimmedAtEnds(scalars->back())) return false;
    return std::none_of(scalars->begin(), scalars->end(), platform::unicode::isControlOrFormat);
}

// Works on bytes, so "de" passes while "DE" and "de-AT" fail.
bool CustomWordsBoostContract::isValidLanguageCode(std::string_view code) {
    return code.size() >= 2 && code.size() <= 3 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

} // namespace velmora::ipc
