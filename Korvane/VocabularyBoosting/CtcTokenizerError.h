#pragma once

#include "Korvane/Error.h"

#include <exception>
#include <filesystem>
#include <string>
#include <variant>

namespace korvane {

// Why the CTC model folder's tokenizer could not be loaded.
class CtcTokenizerError : public Error {
public:
    struct TokenizerNotFound {
        std::filesystem::path folder;
    };
    struct MissingFile {
        std::string name;
        std::filesystem::path location;
    };
    struct InitializationFailed {
        // The wrapped failure, and its description as it was when caught.
        std::exception_ptr underlying;
        std::string underlyingDescription;
    };
    struct ApplicationSupportNotFound {};

    using Case = std::variant<TokenizerNotFound, MissingFile, InitializationFailed, ApplicationSupportNotFound>;
    // In the order of `Case`.
    enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

    explicit CtcTokenizerError(Case errorCase);

    static CtcTokenizerError tokenizerNotFound(std::filesystem::path folder);
    static CtcTokenizerError missingFile(std::string name, std::filesystem::path location);
    // Wraps the exception being handled; call from inside a catch block.
    static CtcTokenizerError initializationFailed(std::exception_ptr underlying);
    static CtcTokenizerError applicationSupportNotFound();

    const Case& errorCase() const { return case_; }
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string_view typeName() const noexcept override { return "CtcTokenizer.Error"; }

    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

} // namespace korvane
