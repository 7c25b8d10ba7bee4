/*
 * Declares one exception type whose variant payload tells which failure occurred. Factories build
 * the cases, the message is composed once at construction, and handlers can branch on kind() or
 * read the payload through errorCase(). The wrapping cases hold an exception_ptr, which keeps the
 * original exception alive for as long as the error or a copy of it exists.
 */
#pragma once

#include "Korvane/Audio/AudioSource.h"
#include "Korvane/Error.h"

#include <exception>
#include <string>
#include <variant>

namespace korvane {

// Failures of the sliding-window recognizer and its session, each with its
// fixed English description.
class SlidingWindowAsrError : public Error {
public:
    struct StreamAlreadyExists {
        AudioSource source;
    };
    struct AudioBufferProcessingFailed {
        std::exception_ptr underlying;
    };
    struct AudioConversionFailed {
        std::exception_ptr underlying;
    };
    struct ModelProcessingFailed {
        std::exception_ptr underlying;
    };
    struct InvalidConfiguration {
        std::string message;
    };
    struct ModelsNotLoaded {};
    struct BufferOverflow {};

    using Case = std::variant<StreamAlreadyExists, AudioBufferProcessingFailed, AudioConversionFailed,
                              ModelProcessingFailed, InvalidConfiguration, ModelsNotLoaded, BufferOverflow>;
    // In the order of `Case`.
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    explicit SlidingWindowAsrError(Case errorCase);

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError invalidConfiguration(std::string message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    const Case& errorCase() const { return case_; }
    // The cast works only while Kind lists its values in the variant's order:
    // ModelProcessingFailed has index 3 and so does modelProcessingFailed. Inserting or moving an
    // entry on one side alone makes kind() report the wrong failure without a compile error.
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "SlidingWindowAsrError"; }

    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

} // namespace korvane
