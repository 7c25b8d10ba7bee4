#pragma once

#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceData.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Helpers the PocketTTS test programs share: their sources are compiled
// together, so each helper exists once.
namespace korvane::pockettts::testing {

// The repository the tests' loopback hub serves the packs under.
inline const std::string repository = "Brellwick/pocket-tts-coreml";

// What `body` threw, or "no error".
template <class Body>
std::string failureText(Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Every frame a stream hands out, and the error that ended it, if any.
struct CollectedFrames {
    std::vector<PocketTtsSynthesizer::AudioFrame> frames;
    std::optional<std::string> error;
};

inline CollectedFrames collect(const PocketTtsSynthesizer::FrameStream& stream) {
    CollectedFrames result;
    try {
        while (auto frame = stream.next()) result.frames.push_back(std::move(*frame));
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

// Whether a session is released within a generous bound: its generation
// loop holds it until the loop has ended.
template <class Session>
bool releasedInTime(const std::weak_ptr<Session>& session) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!session.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return session.expired();
}

// What reaches a consumer of `session` (its input finished) that drops the
// session once the first frame has arrived: the frames after the first, and
// whether the session was released when they had ended.
struct DroppedSession {
    CollectedFrames rest;
    bool released = false;
};
template <class Session>
DroppedSession readAfterDropping(std::shared_ptr<Session> session) {
    const auto frames = session->frames();
    if (!frames.next()) return {{{}, "no first frame"}, false};
    const std::weak_ptr<Session> watched = session;
    session.reset();
    auto rest = collect(frames);
    return {std::move(rest), releasedInTime(watched)};
}

// The table of a flow model that signals the end of speech first at
// `position`, every earlier step scoring `before`.
inline std::vector<float> eosAt(std::int64_t position, float before = -10.0f) {
    std::vector<float> table(static_cast<std::size_t>(position) + 1, before);
    table.back() = 0.0f;
    return table;
}

// A voice whose `layers` cache layers all end at `offset`.
inline PocketTtsVoiceData snapshotVoice(std::int64_t offset, int layers = 6) {
    auto snapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>();
    for (int layer = 0; layer < layers; ++layer) snapshot->layers.push_back({{}, offset});
    PocketTtsVoiceData voice;
    voice.cacheSnapshot = snapshot;
    return voice;
}

}  // namespace korvane::pockettts::testing
