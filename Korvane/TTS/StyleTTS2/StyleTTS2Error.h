/*
 * Holds one of ten failure cases in a variant, each a small struct with the values its message
 * needs. Throwers use the static functions, which fill the struct and pass it to the constructor,
 * where the message is rendered. Catchers can read the message, branch on the kind, or visit the
 * case for its values.
 */
#pragma once

#include "Korvane/Error.h"

#include <string>
#include <variant>

namespace korvane {

// The one error type of the StyleTTS2 family; every case renders one fixed
// English message.
class StyleTTS2Error : public Error {
public:
    struct ModelFileNotFound {
        std::string name;
    };
    // The underlying text appears in parentheses after the name.
    struct CorruptedModel {
        std::string name;
        std::string underlying;
    };
    struct DownloadFailed {
        std::string message;
    };
    struct UnsupportedReferenceAudio {
        std::string message;
    };
    // The thrower supplies the limit here, whereas NoBucketAvailable carries only the count and
    // has its limit looked up when the message is rendered.
    struct TextTooLong {
        int tokenCount = 0;
        int maxLength = 0;
    };
    struct NoBucketAvailable {
        int tokenCount = 0;
    };
    struct PhonemizationFailed {
        std::string message;
    };
    // The stage is set into the sentence, so it should be a short noun: "decoder" gives "StyleTTS2
    // decoder inference failed: " and then the underlying text.
    struct InferenceFailed {
        std::string stage;
        std::string underlying;
    };
    // Shapes are texts the thrower has already formatted, such as "[1, 80]"; they go into the
    // message as they are.
    struct InvalidTensorShape {
        std::string stage;
        std::string expected;
        std::string got;
    };
    // Holds nothing, as its message has no varying part, but the variant still needs a type of its
    // own for it.
    struct NotInitialized {};

    using Case =
        std::variant<ModelFileNotFound, CorruptedModel, DownloadFailed, UnsupportedReferenceAudio, TextTooLong,
                     NoBucketAvailable, PhonemizationFailed, InferenceFailed, InvalidTensorShape, NotInitialized>;
    // In the order of `Case`.
    enum class Kind {
        // The first entry must stay 0 and the rest must follow without gaps, because kind()
        // converts the variant's index directly. A case inserted in only one of the two lists
        // would shift the kinds after it.
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    // Explicit, so that a bare case struct does not turn into an error unnoticed.
    explicit StyleTTS2Error(Case errorCase);

    static StyleTTS2Error modelFileNotFound(std::string name) {
        return StyleTTS2Error(ModelFileNotFound{std::move(name)});
    }
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying) {
        return StyleTTS2Error(CorruptedModel{std::move(name), std::move(underlying)});
    }
    static StyleTTS2Error downloadFailed(std::string message) {
        return StyleTTS2Error(DownloadFailed{std::move(message)});
    }
    static StyleTTS2Error unsupportedReferenceAudio(std::string message) {
        return StyleTTS2Error(UnsupportedReferenceAudio{std::move(message)});
    }
    // For 300 tokens and a limit of 256 the message reads "Text produced 300 tokens; StyleTTS2 max
    // bucket holds 256."
    static StyleTTS2Error textTooLong(int tokenCount, int maxLength) {
        return StyleTTS2Error(TextTooLong{tokenCount, maxLength});
    }
    static StyleTTS2Error noBucketAvailable(int tokenCount) { return StyleTTS2Error(NoBucketAvailable{tokenCount}); }
    static StyleTTS2Error phonemizationFailed(std::string message) {
        return StyleTTS2Error(PhonemizationFailed{std::move(message)});
    }
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying) {
        return StyleTTS2Error(InferenceFailed{std::move(stage), std::move(underlying)});
    }
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got) {
        return StyleTTS2Error(InvalidTensorShape{std::move(stage), std::move(expected), std::move(got)});
    }
    static StyleTTS2Error notInitialized() { return StyleTTS2Error(NotInitialized{}); }

    // Refers to the member, so it is valid only as long as the error object lives.
    const Case& errorCase() const { return case_; }
    // A TextTooLong sits at index 4 of the variant, which is the value of textTooLong.
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string_view typeName() const noexcept override { return "StyleTTS2Error"; }

    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

} // namespace korvane
