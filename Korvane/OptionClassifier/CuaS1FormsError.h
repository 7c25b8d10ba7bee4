/*
 * Declares an error that keeps its kind and data beside the message, so callers can branch on the
 * cause or compare whole errors. Instances start from the named factories, which pair each kind
 * with the data it needs.
 */
#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// Failures of the option classifier.
class CuaS1FormsError : public Error {
public:
    enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    static CuaS1FormsError invalidOptionCount(int count);
    // The index counts from 0, in the order the options were given.
    static CuaS1FormsError emptyOption(int index);
    static CuaS1FormsError invalidModel(std::string detail);
    static CuaS1FormsError invalidOutput(std::string detail);
    static CuaS1FormsError emptyContext();

    Kind kind() const { return kind_; }
    // The count or index the case carries; 0 otherwise.
    int number() const { return number_; }
    const std::string& detail() const { return detail_; }
    std::string_view typeName() const noexcept override { return "CuaS1FormsError"; }

    // The message is derived from these three fields, so equal errors also read the same.
    bool operator==(const CuaS1FormsError& other) const {
        return kind_ == other.kind_ && number_ == other.number_ && detail_ == other.detail_;
    }

private:
    CuaS1FormsError(Kind kind, int number, std::string detail);

    Kind kind_;
    int number_ = 0;
    std::string detail_;
};

} // namespace korvane
