#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// The one error type of the Cohere family: a fixed prefix per case followed
// directly by the message the throwing step chose.
class CohereAsrError : public Error {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    CohereAsrError(Kind kind, std::string message);

    static CohereAsrError modelNotFound(std::string message);
    static CohereAsrError encodingFailed(std::string message);
    static CohereAsrError decodingFailed(std::string message);
    static CohereAsrError invalidInput(std::string message);
    static CohereAsrError generationFailed(std::string message);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }
    std::string_view typeName() const noexcept override { return "CohereAsrError"; }

    static std::string describe(Kind kind, const std::string& message);

private:
    Kind kind_;
    std::string message_;
};

} // namespace korvane
