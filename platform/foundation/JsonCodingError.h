#pragma once

#include <stdexcept>
#include <string>

namespace platform::foundation {

// A value that cannot be written as JSON (a non-finite number, text that is
// not UTF-8).
class JsonEncodingError : public std::runtime_error {
public:
    explicit JsonEncodingError(const std::string& description) : std::runtime_error(description) {}
    std::string localizedDescription() const { return what(); }
};

// A document that is not JSON, or JSON of the wrong shape for the record
// being read. No partly filled record ever escapes a decoding error.
class JsonDecodingError : public std::runtime_error {
public:
    explicit JsonDecodingError(std::string debugDescription, std::string codingPath = {});

    // What is wrong, without the location.
    const std::string& debugDescription() const { return debugDescription_; }
    // Where in the document, as dot-separated keys; empty at the top level.
    const std::string& codingPath() const { return codingPath_; }
    std::string localizedDescription() const { return what(); }

private:
    std::string debugDescription_;
    std::string codingPath_;
};

} // namespace platform::foundation
