/*
 * Builds the error for each way a load can fail, with its message. The named factories wrap their
 * argument in the matching alternative, and the constructor derives the text from it through
 * `describe`.
 */
#include "Korvane/VocabularyBoosting/BpeTokenizerError.h"

#include "Korvane/Shared/Overloaded.h"

#include <utility>

namespace korvane {

// The base is initialized before `case_`, so the message is made from `errorCase` while it is
// still whole, and only then is it moved.
BpeTokenizerError::BpeTokenizerError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

BpeTokenizerError BpeTokenizerError::fileNotFound(std::filesystem::path file) {
    return BpeTokenizerError(FileNotFound{std::move(file)});
}

BpeTokenizerError BpeTokenizerError::invalidJSON(std::string detail) {
    return BpeTokenizerError(InvalidJSON{std::move(detail)});
}

BpeTokenizerError BpeTokenizerError::missingField(std::string field) {
    return BpeTokenizerError(MissingField{std::move(field)});
}

BpeTokenizerError BpeTokenizerError::unsupportedTokenizerType(std::string type) {
    return BpeTokenizerError(UnsupportedTokenizerType{std::move(type)});
}

// The visit compiles only if each alternative of `Case` has a handler, so a new one needs its
// message here.
std::string BpeTokenizerError::describe(const Case& errorCase) {
    return std::visit(Overloaded{
                          [](const FileNotFound& c) { return "tokenizer.json not found at " + c.file.string(); },
                          [](const InvalidJSON& c) { return "Invalid JSON: " + c.detail; },
                          [](const MissingField& c) { return "Missing required field: " + c.field; },
                          [](const UnsupportedTokenizerType& c) {
                              return "Unsupported tokenizer type: " + c.type + ". Only 'BPE' is supported.";
                          },
                      },
                      errorCase);
}

} // namespace korvane
