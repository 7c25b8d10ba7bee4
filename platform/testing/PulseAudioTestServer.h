#pragma once

#include "platform/testing/TemporaryDirectory.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

// A private PulseAudio daemon for one test: its own runtime folder and
// socket, and a sine wave as the default input, delivered in real time.
// Runs as root too (in user mode, with anonymous access on its socket).
// Stopped when the object goes away, and killed with the test process
// should that die first.
class PulseAudioTestServer {
public:
    // Throws std::runtime_error when the daemon does not come up.
    explicit PulseAudioTestServer(int sineFrequency = 440, int sineRate = 48000);
    ~PulseAudioTestServer();
    PulseAudioTestServer(const PulseAudioTestServer&) = delete;
    PulseAudioTestServer& operator=(const PulseAudioTestServer&) = delete;

    // The address clients connect to ("unix:" + socket path).
    const std::string& address() const { return address_; }
    // A second socket of the same daemon that admits only clients of the
    // daemon's own user: any other user is refused ("Access denied").
    const std::string& refusingAddress() const { return refusingAddress_; }
    // Runs pactl against this daemon and answers its exit status.
    int pactl(const std::vector<std::string>& arguments) const;
    // Pauses or resumes the input: no audio flows while it is suspended.
    bool suspendSource(bool suspended) const;
    // Mutes or unmutes the input: audio flows, but only as silence.
    bool muteSource(bool muted) const;
    // Takes the input away, as when a microphone is unplugged.
    bool removeSource() const;
    // Stops the daemon in its tracks, as a sound server that hangs: its
    // socket still takes connections, and nothing answers; false lets it run
    // on.
    bool freeze(bool frozen) const;
    // Makes a named pipe the default input: the server captures exactly what
    // is written to it, as 16-bit mono samples at `rate`. Answers the
    // pipe's path; empty when the input could not be made.
    std::filesystem::path addPipeSource(int rate) const;
    // What the daemon wrote to its log so far, for failure messages.
    std::string log() const;

private:
    TemporaryDirectory folder_;
    std::string address_;
    std::string refusingAddress_;
    pid_t daemon_ = -1;
};

} // namespace platform::testing
