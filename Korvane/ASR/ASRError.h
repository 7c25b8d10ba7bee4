/*
 * Carries a failure in two forms: a variant that code can inspect for its data, and a text fixed
 * at construction for logs and users. Throwing code uses the static makers; catching code branches
 * on kind() or reads the details through errorCase().
 */
#pragma once

#include "Korvane/Error.h"

#include <exception>
#include <filesystem>
#include <string>
#include <variant>

namespace korvane {

// The recognizer's failures, each with its fixed English description.
class ASRError : public Error {
public:
    struct ProcessingFailed {
        std::string message;
    };
    struct UnsupportedPlatform {
        std::string message;
    };
    // The exception_ptr keeps the causing exception alive, so a handler can rethrow it to learn
    // its type.
    struct StreamingConversionFailed {
        std::exception_ptr underlying;
    };
    struct FileAccessFailed {
        std::filesystem::path url;
        std::exception_ptr underlying;
    };
    struct EncoderInstantiationFailed {
        std::string message;
    };
    // These four carry no data; the type alone tells them apart.
    struct NotInitialized {};
    struct InvalidAudioData {};
    struct ModelLoadFailed {};
    struct ModelCompilationFailed {};

    using Case = std::variant<ProcessingFailed, UnsupportedPlatform, StreamingConversionFailed, FileAccessFailed,
                              EncoderInstantiationFailed, NotInitialized, InvalidAudioData, ModelLoadFailed,
                              ModelCompilationFailed>;
    // In the order of `Case`.
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    explicit ASRError(Case errorCase);

    static ASRError processingFailed(std::string message);
    static ASRError unsupportedPlatform(std::string message);
    static ASRError streamingConversionFailed(std::exception_ptr underlying);
    static ASRError fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying);
    static ASRError encoderInstantiationFailed(std::string message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    const Case& errorCase() const { return case_; }
    // Casts the variant's index, so enumerators and alternatives must stay in step:
    // StreamingConversionFailed has index 2, as has streamingConversionFailed. Reordering one list
    // alone still compiles but reports wrong kinds.
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "ASRError"; }

    // Static because the constructor needs the text before the object's own members exist.
    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

} // namespace korvane
