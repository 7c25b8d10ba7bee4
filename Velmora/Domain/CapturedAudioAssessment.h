#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <string>
#include <variant>

namespace velmora {

// The judgement of a finished recording.
struct CapturedAudioAssessment {
    // Readable audio shorter than 0.3 s.
    struct TooShort {
        double duration = 0;
        bool operator==(const TooShort&) const = default;
    };
    // Readable audio of at least 0.3 s; its duration as far as it was read.
    struct Usable {
        double duration = 0;
        bool operator==(const Usable&) const = default;
    };
    // Missing file, no frames, or no valid sample rate.
    struct NoAudio {
        bool operator==(const NoAudio&) const = default;
    };
    // The file exists but does not open as audio.
    struct Unreadable {
        bool operator==(const Unreadable&) const = default;
    };

    std::variant<TooShort, Usable, NoAudio, Unreadable> value;

    static CapturedAudioAssessment tooShort(double duration) { return {TooShort{duration}}; }
    static CapturedAudioAssessment usable(double duration) { return {Usable{duration}}; }
    static CapturedAudioAssessment noAudio() { return {NoAudio{}}; }
    static CapturedAudioAssessment unreadable() { return {Unreadable{}}; }

    // What the user is told; the empty text for usable audio.
    std::string userMessage(InterfaceLanguage language) const;

    bool operator==(const CapturedAudioAssessment&) const = default;
};

} // namespace velmora
