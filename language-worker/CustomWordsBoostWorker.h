#pragma once

#include "language-worker/WhisperEngine.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/PcmConverter.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"
#include "worker-protocol/CustomWordsBoostFailureKind.h"
#include "worker-protocol/CustomWordsBoostStartRequest.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::langworker {

// The custom-words mode: a long-lived session that loads one whisper model
// and re-decodes recordings with a glossary prompt, one job per line on its
// standard input.
struct CustomWordsBoostWorker {
    // A failure of this mode: its kind and German message, reported as they
    // are (it has no description of its own beyond the message).
    class WorkerError : public std::runtime_error {
    public:
        WorkerError(ipc::CustomWordsBoostFailureKind kind, const std::string& message)
            : std::runtime_error(message), kind_(kind) {}

        ipc::CustomWordsBoostFailureKind kind() const { return kind_; }
        std::string message() const { return what(); }

    private:
        ipc::CustomWordsBoostFailureKind kind_;
    };

    // What a session accepts beyond the record itself. The program takes the
    // contract's model; only the test flavour names a fixture model instead.
    struct Settings {
        ipc::AutomaticLanguageIDModelDescriptor model;
        static Settings standard();
    };

    static constexpr std::size_t maximumPendingLineBytes = 128;
    static constexpr std::size_t readChunkBytes = 256;

    // Never returns; the process ends inside.
    [[noreturn]] static void run(const std::string& sessionPath, WhisperEngine& engine,
                                 const Settings& settings = Settings::standard());

    // The job loop on standard input; returns when the session should end.
    static void serveJobs(WhisperEngine& engine, WhisperContext* context, const std::filesystem::path& sessionURL,
                          const platform::foundation::Uuid& sessionID, double idleSeconds);
    // Answers one job; every failure becomes a failure response.
    static void handleJob(const platform::foundation::Uuid& jobID, WhisperEngine& engine, WhisperContext* context,
                          const std::filesystem::path& sessionURL, const platform::foundation::Uuid& sessionID);
    // The start record's model file: safe path, name, size and SHA-256.
    static void validateModel(const ipc::CustomWordsBoostStartRequest& record);
    // Whether the start record fits the contract, with `settings.model` in
    // the contract model's place.
    static bool matchesRuntimeBounds(const ipc::CustomWordsBoostStartRequest& record, const Settings& settings);

    // The whole recording as 16 kHz mono samples. Throws WorkerError.
    static std::vector<float> loadMono16k(const std::filesystem::path& url);
    // The decoded text, trimmed. Throws WorkerError.
    static std::string transcribe(const std::vector<float>& samples, WhisperEngine& engine, WhisperContext* context,
                                  const std::string& languageCode, const std::string& prompt);

    // The number of active processors, between 1 and 8.
    static int decoderThreadCount(int activeProcessors);
    // Milliseconds for poll: idleSeconds × 1000 within 1 … 2147483647.
    static int idleTimeoutMilliseconds(double idleSeconds);
    // The current and peak physical footprint in bytes, -1 when unknown.
    static std::pair<std::int64_t, std::int64_t> footprint();
};

// The converter's input for one whole recording: the buffer once, then the
// end of the stream.
class OneShotConverterInput {
public:
    explicit OneShotConverterInput(const platform::audio::PcmBuffer& buffer) : buffer_(buffer) {}

    const platform::audio::PcmBuffer* provide(platform::audio::PcmConverter::InputStatus& status) {
        if (delivered_) {
            status = platform::audio::PcmConverter::InputStatus::endOfStream;
            return nullptr;
        }
        delivered_ = true;
        status = platform::audio::PcmConverter::InputStatus::haveData;
        return &buffer_;
    }

private:
    const platform::audio::PcmBuffer& buffer_;
    bool delivered_ = false;
};

} // namespace velmora::langworker
