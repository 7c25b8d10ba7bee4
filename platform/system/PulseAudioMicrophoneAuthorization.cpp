/*
 * Finds out whether the microphone may be used by connecting to the sound server and counting its
 * sources. A ServerProbe is built, run once and destroyed for each question, so no connection is
 * kept between questions. Its constructor begins connecting; run() then drives the main loop until
 * the connection is settled and the source list complete, or the deadline passes.
 * authorizationStatus() does this on the caller's thread and blocks it, while requestAccess()
 * hands the same work to `probes_`.
 */
#include "platform/system/PulseAudioMicrophoneAuthorization.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <thread>

namespace platform::system {

namespace {

// One short-lived connection to the sound server, driven by a private
// main loop on the calling thread.
class ServerProbe {
public:
    // The deadline is fixed before connecting and covers the whole probe: with 5 seconds, a
    // connection that takes 2 leaves 3 for the source list. When a step fails, the later members
    // keep their null or false values, which run() and the destructor test.
    ServerProbe(const std::optional<std::string>& server, double timeout)
        : deadline_(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(timeout))) {
        mainloop_ = pa_mainloop_new();
        if (!mainloop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(mainloop_), "Velmora");
        if (!context_) return;
        // NOAUTOSPAWN keeps a mere question from starting a sound server. The call only begins
        // connecting; the state moves on as run() turns the loop.
        connected_ =
            pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    ~ServerProbe() {
        if (context_) {
            // The context works through the main loop's API, so it must go before the loop is
            // freed.
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (mainloop_) pa_mainloop_free(mainloop_);
    }

    AuthorizationStatus run() {
        if (!context_) return AuthorizationStatus::notDetermined;
        if (connected_) {
            iterateUntil([this] {
                const pa_context_state_t state = pa_context_get_state(context_);
                // A failed or terminated connection ends the wait too, which would otherwise last
                // until the deadline.
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            });
        }
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state != PA_CONTEXT_READY) {
            const int error = pa_context_errno(context_);
            // The server answered and turned this client away.
            if (error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY) return AuthorizationStatus::denied;
            return AuthorizationStatus::notDetermined;
        }

        struct Listing {
            bool finished = false;
            int sources = 0;
        } listing;
        // libpulse calls back once per source, then once more with a non-zero `eol`, negative on
        // an error. The calls come while iterateUntil() dispatches on this thread, so `listing`
        // needs no lock.
        pa_operation* operation = pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                auto* result = static_cast<Listing*>(userdata);
                if (eol != 0) {
                    result->finished = true;
                } else if (info) {
                    ++result->sources;
                }
            },
            &listing);
        if (!operation) return AuthorizationStatus::notDetermined;
        iterateUntil([&] { return listing.finished || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
        pa_operation_unref(operation);
        // A list cut short by the deadline or a lost connection does not count, even if some
        // sources had arrived.
        if (listing.finished && listing.sources > 0) return AuthorizationStatus::authorized;
        return AuthorizationStatus::notDetermined;
    }

private:
    template <typename Predicate>
    void iterateUntil(Predicate done) {
        while (!done()) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
            if (remaining.count() <= 0) return;
            // The time left, in microseconds, caps the poll, so a silent server cannot hold it
            // past the deadline.
            if (pa_mainloop_prepare(mainloop_, static_cast<int>(remaining.count())) < 0) return;
            if (pa_mainloop_poll(mainloop_) < 0) return;
            if (pa_mainloop_dispatch(mainloop_) < 0) return;
        }
    }

    std::chrono::steady_clock::time_point deadline_;
    pa_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool connected_ = false;
};

} // namespace

PulseAudioMicrophoneAuthorization::PulseAudioMicrophoneAuthorization(std::optional<std::string> server, double timeout)
    : server_(std::move(server)), timeout_(timeout) {}

AuthorizationStatus PulseAudioMicrophoneAuthorization::authorizationStatus() {
    ServerProbe probe(server_, timeout_);
    return probe.run();
}

void PulseAudioMicrophoneAuthorization::requestAccess(std::function<void(bool granted)> completion) {
    // The task holds copies of the server name and time-out, so it reads no member of this object.
    probes_.start(platform::dispatch::TaskPriority::medium,
                  [server = server_, timeout = timeout_, completion = std::move(completion)] {
                      ServerProbe probe(server, timeout);
                      completion(probe.run() == AuthorizationStatus::authorized);
                  });
}

} // namespace platform::system
