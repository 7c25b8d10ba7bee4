#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace velmora::ipc {

// Pins one whisper model file by name, exact size and SHA-256.
struct AutomaticLanguageIDModelDescriptor {
    std::string identifier;
    // One path component.
    std::string fileName;
    std::int64_t byteCount = 0;
    // 64 lower-case hexadecimal digits.
    std::string sha256;

    AutomaticLanguageIDModelDescriptor() = default;
    // Lower-cases the digest so that one copied in upper case still
    // compares equal; decoding keeps the text as written.
    AutomaticLanguageIDModelDescriptor(std::string identifier, std::string fileName, std::int64_t byteCount,
                                       std::string sha256);

    // Whether the descriptor is well formed; says nothing about any file.
    bool isStructurallyValid() const;

    bool operator==(const AutomaticLanguageIDModelDescriptor&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("identifier", &AutomaticLanguageIDModelDescriptor::identifier),
            jsonField("fileName", &AutomaticLanguageIDModelDescriptor::fileName),
            jsonField("byteCount", &AutomaticLanguageIDModelDescriptor::byteCount),
            jsonField("sha256", &AutomaticLanguageIDModelDescriptor::sha256),
        };
    }
};

} // namespace velmora::ipc
