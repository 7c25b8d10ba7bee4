#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonValue.h"
#include "worker-protocol/ParakeetLanguageCode.h"

#include <optional>
#include <string_view>

namespace velmora::ipc {

// The language a transcription request asks for: a fixed Parakeet language,
// or automatic selection by the recognizer.
//
// JSON: {"kind":"automatic"} or {"kind":"fixed","languageCode":"de"}.
class ParakeetTranscriptionLanguageMode {
public:
    enum class Kind { fixed, automatic };

    // Stands for automatic selection wherever the application passes a
    // locale identifier; never a real locale.
    static constexpr std::string_view automaticLocaleIdentifier = "velmora-auto";

    ParakeetTranscriptionLanguageMode() = default; // automatic

    static ParakeetTranscriptionLanguageMode fixed(ParakeetLanguageCode code) {
        return ParakeetTranscriptionLanguageMode(code);
    }
    static ParakeetTranscriptionLanguageMode automatic() { return {}; }

    // Automatic for the pseudo-locale (any letter case), the fixed language
    // of an identifier whose language Parakeet covers, nothing otherwise.
    static std::optional<ParakeetTranscriptionLanguageMode> fromLocaleIdentifier(std::string_view localeIdentifier);

    Kind kind() const { return languageCode_ ? Kind::fixed : Kind::automatic; }
    // The fixed language; nothing for automatic selection.
    std::optional<ParakeetLanguageCode> languageCode() const { return languageCode_; }

    bool operator==(const ParakeetTranscriptionLanguageMode&) const = default;

    platform::foundation::JsonValue toJson() const;
    static ParakeetTranscriptionLanguageMode fromJson(const platform::foundation::JsonValue& json,
                                                      platform::foundation::JsonDecodingContext& context);

private:
    explicit ParakeetTranscriptionLanguageMode(ParakeetLanguageCode code) : languageCode_(code) {}

    std::optional<ParakeetLanguageCode> languageCode_;
};

} // namespace velmora::ipc
