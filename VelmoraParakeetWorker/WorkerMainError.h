#pragma once

#include "worker-protocol/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::worker {

// The Parakeet worker's own failures. The description is the German text
// that reaches the user through a failure record and the standard-error tail.
class WorkerMainError : public velmora::Error {
public:
    enum class Kind {
        unsupportedSchema,
        unsupportedModelVariant,
        invalidPath,
        invalidSequence,
        insufficientStorage,
        invalidModelArtifact,
        modelDownloadHTTP,
        modelDownloadIgnoredRange,
        unsafePartialDownload,
        scratchCleanup,
        invalidArguments,
        invalidBootstrap,
        workerAlreadyRunning,
        sourceAudioChanged,
        modelDownloadOversizedAnswer,
        modelDownloadStalled,
    };

    static WorkerMainError unsupportedSchema(std::int64_t schemaVersion);
    // A variant's raw value, or "language-" and a language code.
    static WorkerMainError unsupportedModelVariant(std::string name);
    static WorkerMainError invalidPath(std::string path);
    static WorkerMainError invalidSequence(std::uint64_t expected, std::uint64_t received);
    // The bytes the volume offers, or nothing when they could not be learnt.
    static WorkerMainError insufficientStorage(std::optional<std::int64_t> availableBytes);
    static WorkerMainError invalidModelArtifact(std::string relativePath);
    static WorkerMainError modelDownloadHTTP(int status, std::string path);
    static WorkerMainError modelDownloadIgnoredRange(std::string relativePath);
    static WorkerMainError unsafePartialDownload(std::string path);
    static WorkerMainError scratchCleanup(std::string path);
    static WorkerMainError invalidArguments();
    static WorkerMainError invalidBootstrap();
    static WorkerMainError workerAlreadyRunning();
    static WorkerMainError sourceAudioChanged();
    // The server sent more for a range than was asked for.
    static WorkerMainError modelDownloadOversizedAnswer(std::string relativePath);
    // The server sent fewer than `minimumBytes` of a range in a window of
    // `windowSeconds`.
    static WorkerMainError modelDownloadStalled(std::string relativePath, std::int64_t minimumBytes,
                                                double windowSeconds);

    Kind kind() const { return kind_; }
    // The path, name or relative path of the cases that carry one.
    const std::string& text() const { return text_; }
    // unsupportedSchema: the version; modelDownloadHTTP: the status;
    // insufficientStorage: the available bytes when known;
    // modelDownloadStalled: the minimum bytes of a window.
    const std::optional<std::int64_t>& number() const { return number_; }
    std::uint64_t expectedSequence() const { return expectedSequence_; }
    std::uint64_t receivedSequence() const { return receivedSequence_; }

    std::string_view typeName() const noexcept override { return "WorkerMainError"; }

private:
    WorkerMainError(Kind kind, const std::string& description) : velmora::Error(description), kind_(kind) {}

    Kind kind_;
    std::string text_;
    std::optional<std::int64_t> number_;
    std::uint64_t expectedSequence_ = 0;
    std::uint64_t receivedSequence_ = 0;
};

} // namespace velmora::worker
