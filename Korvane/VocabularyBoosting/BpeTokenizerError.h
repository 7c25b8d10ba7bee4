/*
 * Carries the failure both as a message for people and as a typed case for code that wants to
 * react to it. The factories are the short way to build one, while `kind` and `errorCase` read it
 * back.
 */
#pragma once

#include "Korvane/Error.h"

#include <filesystem>
#include <string>
#include <variant>

namespace korvane {

// Why a "tokenizer.json" could not be turned into a BPE tokenizer.
class BpeTokenizerError : public Error {
public:
    struct FileNotFound {
        std::filesystem::path file;
    };
    struct InvalidJSON {
        std::string detail;
    };
    struct MissingField {
        // A dotted path such as "model.vocab", also given when the field is present but has the
        // wrong type.
        std::string field;
    };
    struct UnsupportedTokenizerType {
        std::string type;
    };

    using Case = std::variant<FileNotFound, InvalidJSON, MissingField, UnsupportedTokenizerType>;
    // In the order of `Case`.
    enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

    explicit BpeTokenizerError(Case errorCase);

    static BpeTokenizerError fileNotFound(std::filesystem::path file);
    static BpeTokenizerError invalidJSON(std::string detail);
    static BpeTokenizerError missingField(std::string field);
    static BpeTokenizerError unsupportedTokenizerType(std::string type);

    const Case& errorCase() const { return case_; }
    // The cast relies on matching order: `MissingField` has index 2, as does `Kind::missingField`.
    // Reorder or extend both together.
    Kind kind() const { return static_cast<Kind>(case_.index()); }
    std::string_view typeName() const noexcept override { return "BpeTokenizer.Error"; }

    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

} // namespace korvane
