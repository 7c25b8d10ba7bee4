#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// The one error type of the Sortformer family: a fixed prefix per case
// followed directly by the text the throwing step chose.
class SortformerError : public Error {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    SortformerError(Kind kind, std::string message);

    static SortformerError modelLoadFailed(std::string message);
    static SortformerError preprocessorFailed(std::string message);
    static SortformerError inferenceFailed(std::string message);
    static SortformerError invalidState(std::string message);
    static SortformerError configurationError(std::string message);
    static SortformerError insufficientChunkLength(std::string message);
    static SortformerError insufficientPredsLength(std::string message);
    static SortformerError notInitialized();
    static SortformerError invalidAudioData();

    Kind kind() const { return kind_; }
    // Empty for the two cases that carry no text.
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "SortformerError"; }

    static std::string describe(Kind kind, const std::string& message);

private:
    Kind kind_;
    std::string message_;
};

} // namespace korvane
