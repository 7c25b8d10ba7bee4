/*
 * Builds the Cohere errors, each carrying its kind, the bare message and a prefixed text for
 * display. The named factories only pick the kind and pass the message on to the constructor,
 * which lets describe() put the prefix in front.
 */
#include "Korvane/ASR/Cohere/CohereAsrError.h"

#include <utility>

namespace korvane {

// The base class is initialised first, so describe() reads the message before the last initialiser
// moves it away.
CohereAsrError::CohereAsrError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

std::string CohereAsrError::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::modelNotFound:
        return "Model not found: " + message;
    case Kind::encodingFailed:
        return "Encoding failed: " + message;
    case Kind::decodingFailed:
        return "Decoding failed: " + message;
    case Kind::invalidInput:
        return "Invalid input: " + message;
    // Leaves the switch for the shared return below, so the function ends in a return for any kind
    // value.
    case Kind::generationFailed:
        break;
    }
    return "Generation failed: " + message;
}

CohereAsrError CohereAsrError::modelNotFound(std::string message) {
    return {Kind::modelNotFound, std::move(message)};
}
CohereAsrError CohereAsrError::encodingFailed(std::string message) {
    return {Kind::encodingFailed, std::move(message)};
}
CohereAsrError CohereAsrError::decodingFailed(std::string message) {
    return {Kind::decodingFailed, std::move(message)};
}
CohereAsrError CohereAsrError::invalidInput(std::string message) {
    return {Kind::invalidInput, std::move(message)};
}
CohereAsrError CohereAsrError::generationFailed(std::string message) {
    return {Kind::generationFailed, std::move(message)};
}

} // namespace korvane
