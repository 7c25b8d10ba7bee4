/*
 * Turns an error kind and an optional detail into the finished text of the exception. The
 * factories fix the kind, the constructor hands the text from describe to the base class, and the
 * bare detail is kept beside it for message().
 */
#include "Korvane/Diarizer/Sortformer/SortformerError.h"

#include <utility>

namespace korvane {

namespace {
// Must agree with describe: a new kind whose sentence ignores the detail belongs here too, or
// message() would return text that what() never shows.
bool carriesMessage(SortformerError::Kind kind) {
    return kind != SortformerError::Kind::notInitialized && kind != SortformerError::Kind::invalidAudioData;
}
} // namespace

// The base is initialised before the members, so describe reads the message before it is moved
// from. An inferenceFailed with "x" yields "Inference failed: x" as text and "x" as message().
SortformerError::SortformerError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind), message_(carriesMessage(kind) ? std::move(message) : "") {}

std::string SortformerError::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::modelLoadFailed:
        return "Failed to load Sortformer model: " + message;
    case Kind::preprocessorFailed:
        return "Preprocessor failed: " + message;
    case Kind::inferenceFailed:
        return "Inference failed: " + message;
    case Kind::invalidState:
        return "Invalid state: " + message;
    case Kind::configurationError:
        return "Configuration error: " + message;
    case Kind::insufficientChunkLength:
        return "Insufficient chunk length: " + message;
    case Kind::insufficientPredsLength:
        return "Insufficient preds length: " + message;
    case Kind::notInitialized:
        return "Sortformer diarizer not initialized. Call initialize() first.";
    // Breaking to the final return also covers a value outside the enumerators, while the absence
    // of a default lets compilers warn about an unhandled kind.
    case Kind::invalidAudioData:
        break;
    }
    return "Invalid audio data provided.";
}

SortformerError SortformerError::modelLoadFailed(std::string message) {
    return {Kind::modelLoadFailed, std::move(message)};
}
SortformerError SortformerError::preprocessorFailed(std::string message) {
    return {Kind::preprocessorFailed, std::move(message)};
}
SortformerError SortformerError::inferenceFailed(std::string message) {
    return {Kind::inferenceFailed, std::move(message)};
}
SortformerError SortformerError::invalidState(std::string message) {
    return {Kind::invalidState, std::move(message)};
}
SortformerError SortformerError::configurationError(std::string message) {
    return {Kind::configurationError, std::move(message)};
}
SortformerError SortformerError::insufficientChunkLength(std::string message) {
    return {Kind::insufficientChunkLength, std::move(message)};
}
SortformerError SortformerError::insufficientPredsLength(std::string message) {
    return {Kind::insufficientPredsLength, std::move(message)};
}
SortformerError SortformerError::notInitialized() {
    return {Kind::notInitialized, ""};
}
SortformerError SortformerError::invalidAudioData() {
    return {Kind::invalidAudioData, ""};
}

} // namespace korvane
