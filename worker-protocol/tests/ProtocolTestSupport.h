#pragma once

#include "platform/foundation/Uuid.h"

#include <cctype>
#include <string>
#include <string_view>

namespace velmora::ipc::testsupport {

// The identities of one exchange between the application and a worker.
inline const platform::foundation::Uuid sessionID =
    *platform::foundation::Uuid::parse("11111111-2222-4333-8444-555555555555");
inline const platform::foundation::Uuid instanceID =
    *platform::foundation::Uuid::parse("66666666-7777-4888-9999-AAAAAAAAAAAA");
inline const platform::foundation::Uuid requestID =
    *platform::foundation::Uuid::parse("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");

// Whether `text` is `length` lower-case hexadecimal digits.
inline bool isLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

inline std::string upperCased(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

} // namespace velmora::ipc::testsupport
