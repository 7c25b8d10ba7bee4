/*
 * Builds the tokenizer's load errors together with their messages. Each factory wraps its data in
 * one alternative of Case, and the constructor has describe render the message from it before
 * storing it.
 */
#include "Korvane/VocabularyBoosting/CtcTokenizerError.h"

#include "Korvane/Shared/Overloaded.h"

#include <utility>

namespace korvane {

namespace {

std::string describeException(const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered before the try.
    if (!failure) return "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

// The base class is initialised before case_, so describe still reads a complete errorCase; the
// move happens afterwards.
CtcTokenizerError::CtcTokenizerError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

CtcTokenizerError CtcTokenizerError::tokenizerNotFound(std::filesystem::path folder) {
    return CtcTokenizerError(TokenizerNotFound{std::move(folder)});
}

CtcTokenizerError CtcTokenizerError::missingFile(std::string name, std::filesystem::path location) {
    return CtcTokenizerError(MissingFile{std::move(name), std::move(location)});
}

CtcTokenizerError CtcTokenizerError::initializationFailed(std::exception_ptr underlying) {
    // Taken first, because the next line moves the pointer away.
    std::string description = describeException(underlying);
    return CtcTokenizerError(InitializationFailed{std::move(underlying), std::move(description)});
}

CtcTokenizerError CtcTokenizerError::applicationSupportNotFound() {
    return CtcTokenizerError(ApplicationSupportNotFound{});
}

std::string CtcTokenizerError::describe(const Case& errorCase) {
    // std::visit needs the same return type from each lambda, which is why the fixed message is
    // wrapped in std::string.
    return std::visit(
        Overloaded{
            [](const TokenizerNotFound& c) { return "tokenizer.json not found at " + c.folder.string(); },
            [](const MissingFile& c) { return "Missing required file '" + c.name + "' in " + c.location.string(); },
            [](const InitializationFailed& c) {
                return "Failed to initialize HuggingFace tokenizer: " + c.underlyingDescription;
            },
            [](const ApplicationSupportNotFound&) { return std::string("Application Support directory not found"); },
        },
        errorCase);
}

} // namespace korvane
