#pragma once

#include "Velmora/Domain/DictationTargetFieldAssessment.h"
#include "Velmora/Domain/PasteKey.h"
#include "platform/foundation/Date.h"

#include <any>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The application and field that are to receive a dictation, captured when
// the recording starts.
struct TargetSnapshot {
    std::optional<int32_t> processIdentifier;
    std::optional<std::string> bundleIdentifier;
    std::optional<platform::foundation::Date> processLaunchDate;
    // The application's start in ticks since boot; where known, it tells
    // the process apart in place of the launch date, which a step of the
    // wall clock moves.
    std::optional<std::uint64_t> processStartTicks;
    std::optional<std::string> applicationName;
    // The accessibility element that had the focus, as the insertion
    // service's own handle type; it checks the type before use. Empty when
    // none was captured.
    std::any focusedElement;
    DictationTargetFieldAssessment originFieldAssessment = DictationTargetFieldAssessment::unknown;
    // The application's window that had the keyboard focus and its class,
    // as the window system names them; absent where it cannot tell.
    std::optional<std::uint64_t> windowIdentifier;
    std::optional<std::string> windowClass;
    // The key the program pastes with, known by its window's class or its
    // focused element's role.
    PasteKey pasteKey = PasteKey::controlV;
};

} // namespace velmora
