#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonValue.h"

#include <string>
#include <string_view>

namespace velmora::ipc {

// A file-system path in a message file. A path is bytes, and JSON text must
// be UTF-8: a path that is valid UTF-8 is written as the plain string it is,
// any other as an object {"base64": "<its bytes>"}, so that every path a
// user can have reaches the other side unchanged. Both forms are read.
struct ParakeetIPCPathCoding {
    static constexpr std::string_view bytesKey = "base64";

    static platform::foundation::JsonValue encode(const std::string& path);
    static std::string decode(const platform::foundation::JsonValue& json,
                              platform::foundation::JsonDecodingContext& context);
};

// Text meant for people (a failure's message), which may quote a path or a
// system message naming one: written as UTF-8 with every ill-formed sequence
// replaced by U+FFFD, so that such a message is never what fails its record.
struct ParakeetIPCMessageCoding {
    static platform::foundation::JsonValue encode(const std::string& text);
    static std::string decode(const platform::foundation::JsonValue& json,
                              platform::foundation::JsonDecodingContext& context);
};

// `text` as people may read it: unchanged when it is valid UTF-8, otherwise
// with every ill-formed sequence replaced by U+FFFD, never the raw bytes.
std::string readableText(std::string_view text);

} // namespace velmora::ipc
