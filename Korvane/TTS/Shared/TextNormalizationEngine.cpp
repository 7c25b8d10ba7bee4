/*
 * Sends text to the normalization engine through two replaceable function pointers, which start
 * out as the engine's own. replace hands back the former pair, so a caller can restore it later.
 */
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"

#include "text_normalization.h"

#include <atomic>
#include <memory>
#include <string>

namespace korvane::TextNormalizationEngine {

namespace {

char* noEngine(const char*, const char*) {
    return nullptr;
}

// Stands in for a null freeString. normalize gets here only with a non-null result, since
// unique_ptr skips its deleter for null.
void freeNothing(char*) {}

std::atomic<char* (*)(const char*, const char*)> normalizeFunction{&nemo_tn_fst};
std::atomic<void (*)(char*)> freeFunction{&nemo_free_string};

} // namespace

Functions current() {
    return {normalizeFunction.load(), freeFunction.load()};
}

Functions replace(Functions functions) {
    const Functions previous = current();
    // Null is never stored, so the pointers can be called without a check.
    normalizeFunction.store(functions.normalize ? functions.normalize : &noEngine);
    freeFunction.store(functions.freeString ? functions.freeString : &freeNothing);
    return previous;
}

std::optional<std::string> normalize(std::string_view text, const char* language) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // Read once before the engine runs, so a replacement made during that call does not change
    // which function frees the result.
    const Functions functions = current();
    const std::string terminated(text);
    // The engine allocated the result; only its own function may free it.
    std::unique_ptr<char, void (*)(char*)> result(functions.normalize(terminated.c_str(), language),
                                                  functions.freeString);
    if (!result) return std::nullopt;
    return std::string(result.get());
}

} // namespace korvane::TextNormalizationEngine
