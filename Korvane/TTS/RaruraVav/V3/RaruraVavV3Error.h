#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// The error of the v3 pipeline, its native harmonic source and the store's v3
// synthesis: a case and the one text it carries (a message, an output name or
// a model name).
class RaruraVavV3Error : public Error {
public:
    enum class Kind { invalidInput, missingOutput, missingModel };

    static RaruraVavV3Error invalidInput(std::string message) {
        return RaruraVavV3Error(Kind::invalidInput, std::move(message));
    }
    static RaruraVavV3Error missingOutput(std::string featureName) {
        return RaruraVavV3Error(Kind::missingOutput, std::move(featureName));
    }
    static RaruraVavV3Error missingModel(std::string modelName) {
        return RaruraVavV3Error(Kind::missingModel, std::move(modelName));
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string_view typeName() const noexcept override { return "RaruraVavV3Error"; }

    bool operator==(const RaruraVavV3Error& other) const { return kind_ == other.kind_ && text_ == other.text_; }

    // No prose of its own: the case and its text, as in `invalidInput("...")`.
    static std::string describe(Kind kind, const std::string& text);

private:
    RaruraVavV3Error(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
};

} // namespace korvane
