#pragma once

#include "platform/dispatch/TaskThreads.h"
#include "platform/system/PrivacyAuthorization.h"

#include <optional>
#include <string>

namespace platform::system {

// The microphone as the sound server grants it. There is no privacy prompt
// on the desktop: the microphone may be used when the PulseAudio (or
// PipeWire-Pulse) server accepts this client and has a source to capture
// from. A server that refuses the client (access control, a missing
// cookie) is a denial; a server that cannot be reached, or one without any
// source, leaves the question open, and a request tries again.
class PulseAudioMicrophoneAuthorization final : public PrivacyAuthorization {
public:
    // `server` as libpulse names servers; none for the user's own server.
    // `timeout` bounds one probe of the server, in seconds.
    explicit PulseAudioMicrophoneAuthorization(std::optional<std::string> server = std::nullopt, double timeout = 5.0);

    AuthorizationStatus authorizationStatus() override;
    // Probes the server on a thread of its own, which this object waits for
    // when it goes (a probe takes no longer than the time-out).
    void requestAccess(std::function<void(bool granted)> completion) override;

private:
    std::optional<std::string> server_;
    double timeout_;
    platform::dispatch::TaskThreads probes_;
};

} // namespace platform::system
