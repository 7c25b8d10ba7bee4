#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"
#include "worker-protocol/Error.h"

#include <string>
#include <string_view>

namespace velmora {

// A permission that a dictation needs and did not get. The generic
// description is the German text.
class PermissionError : public velmora::Error {
public:
    enum class Kind {
        microphoneDenied,
        microphoneRequestTimedOut,
        // Nothing was refused, but there is no microphone to grant: no sound
        // server answers, or it has no input.
        microphoneUnavailable,
        speechRecognitionDenied,
        speechRecognitionRequestTimedOut,
    };

    static PermissionError microphoneDenied() { return PermissionError(Kind::microphoneDenied); }
    static PermissionError microphoneRequestTimedOut() { return PermissionError(Kind::microphoneRequestTimedOut); }
    static PermissionError microphoneUnavailable() { return PermissionError(Kind::microphoneUnavailable); }
    static PermissionError speechRecognitionDenied() { return PermissionError(Kind::speechRecognitionDenied); }
    static PermissionError speechRecognitionRequestTimedOut() {
        return PermissionError(Kind::speechRecognitionRequestTimedOut);
    }

    Kind kind() const { return kind_; }

    static std::string_view localizationKey(Kind kind);
    using velmora::Error::localizedDescription;
    std::string localizedDescription(InterfaceLanguage language) const;

    std::string_view typeName() const noexcept override { return "PermissionError"; }
    bool operator==(const PermissionError& other) const { return kind_ == other.kind_; }

private:
    explicit PermissionError(Kind kind);

    Kind kind_;
};

} // namespace velmora
