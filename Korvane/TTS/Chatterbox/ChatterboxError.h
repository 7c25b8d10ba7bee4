#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <string>

namespace korvane {

// The one error type of Chatterbox synthesis, Chatterbox Nano included.
// Every kind renders one fixed English message.
class ChatterboxError : public Error {
public:
    enum class Kind {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed,
    };

    static ChatterboxError downloadFailed(std::string text);
    static ChatterboxError modelNotFound(std::string text);
    static ChatterboxError malformedAsset(std::string text);
    // `code` as raised; the synthesizer passes it lower-cased.
    static ChatterboxError unsupportedLanguage(std::string code);
    static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max);
    static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max);
    static ChatterboxError processingFailed(std::string text);

    Kind kind() const { return kind_; }
    // The text payload (the language code for unsupportedLanguage); empty
    // for the two kinds that carry numbers.
    const std::string& text() const { return text_; }
    std::int64_t tokens() const { return tokens_; }
    std::int64_t max() const { return max_; }

    std::string_view typeName() const noexcept override { return "ChatterboxError"; }

private:
    ChatterboxError(Kind kind, std::string text, std::int64_t tokens, std::int64_t max);
    static std::string describe(Kind kind, const std::string& text, std::int64_t tokens, std::int64_t max);

    Kind kind_;
    std::string text_;
    std::int64_t tokens_ = 0;
    std::int64_t max_ = 0;
};

} // namespace korvane
