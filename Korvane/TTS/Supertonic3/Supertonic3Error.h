/*
 * Defines an error that carries both a readable message and the structured data behind it. Each
 * failure is a small struct, and the variant over these structs is what an error stores. Code that
 * raises an error uses a static factory; code that catches one branches on `kind()` and reads the
 * fields through `errorCase()`, with no need to parse the message. `Kind` mirrors the variant
 * position by position, so the two must change together.
 */
#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

// The one error type of every Supertonic3 operation. Each case renders one
// fixed English message; integer lists read as "[1, 50, 256]".
class Supertonic3Error : public Error {
public:
    struct ModelFileNotFound {
        std::string fileName;
    };
    struct CorruptedModel {
        std::string fileName;
        std::string underlying;
    };
    struct DownloadFailed {
        std::string text;
    };
    struct UnsupportedLanguage {
        std::string code;
    };
    struct VoiceStyleLoadFailed {
        std::string path;
        std::string underlying;
    };
    // Keeps both shapes as integers, so a handler can compare them dimension by dimension.
    struct VoiceStyleShapeMismatch {
        std::string component;
        std::vector<std::int64_t> expected;
        std::vector<std::int64_t> got;
    };
    struct UnicodeIndexerLoadFailed {
        std::string text;
    };
    struct ConfigLoadFailed {
        std::string text;
    };
    struct TextTooLong {
        std::int64_t charCount = 0;
        std::int64_t maxLength = 0;
    };
    struct InferenceFailed {
        std::string stage;
        std::string underlying;
    };
    struct InvalidTensorShape {
        std::string stage;
        std::string expected;
        std::string got;
    };
    // Cases without data still need a type of their own, so that the variant can tell them apart.
    struct NotInitialized {};
    struct EmptyText {};

    using Case = std::variant<ModelFileNotFound, CorruptedModel, DownloadFailed, UnsupportedLanguage,
                              VoiceStyleLoadFailed, VoiceStyleShapeMismatch, UnicodeIndexerLoadFailed, ConfigLoadFailed,
                              TextTooLong, InferenceFailed, InvalidTensorShape, NotInitialized, EmptyText>;
    // In the order of `Case`.
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    // Renders the message at once from the given case; the factories below all end here.
    explicit Supertonic3Error(Case errorCase);

    static Supertonic3Error modelFileNotFound(std::string fileName);
    static Supertonic3Error corruptedModel(std::string fileName, std::string underlying);
    static Supertonic3Error downloadFailed(std::string text);
    static Supertonic3Error unsupportedLanguage(std::string code);
    static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying);
    static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                    std::vector<std::int64_t> got);
    static Supertonic3Error unicodeIndexerLoadFailed(std::string text);
    static Supertonic3Error configLoadFailed(std::string text);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(std::string stage, std::string underlying);
    static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    // The reference points into this error, so it is valid only as long as the error object is.
    const Case& errorCase() const { return case_; }
    // The cast relies on equal positions: a TextTooLong sits at index 8 and becomes
    // `Kind::textTooLong`. An entry added to only one of the two lists would shift every later
    // kind without a compile error.
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    // The view refers to a string literal, so it outlives the error.
    std::string_view typeName() const noexcept override { return "Supertonic3Error"; }

    // "[1, 8, 16]": how shapes read in these messages.
    static std::string listText(const std::vector<std::int64_t>& values);

private:
    // Static because the constructor calls it to build the base class, before any member exists.
    static std::string describe(const Case& errorCase);

    Case case_;
};

} // namespace korvane
