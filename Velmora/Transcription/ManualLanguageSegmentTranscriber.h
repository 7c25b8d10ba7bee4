#pragma once

#include "Velmora/Domain/RecordingLanguageSegment.h"
#include "Velmora/Domain/TranscriptionResult.h"
#include "Velmora/Transcription/ManualLanguageTranscriptionBatch.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

// Transcribes a recording language by language: each planned segment is cut
// into a file of its own and handed to the operation with its locale, one
// after another. A recording in one language is transcribed from its own
// file, never copied.
class ManualLanguageSegmentTranscriber {
public:
    using Operation =
        std::function<TranscriptionResult(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                          const std::vector<std::string>& vocabulary)>;

    // Segment files go into a fresh private folder (0700, files 0600)
    // "Velmora-Language-Segments-<UUID>" under `temporaryRoot`, a folder of
    // this user's own; it is removed however the transcription ends.
    explicit ManualLanguageSegmentTranscriber(std::filesystem::path temporaryRoot = defaultTemporaryRoot());

    // This user's private temporary folder for segment files.
    static std::filesystem::path defaultTemporaryRoot();

    // Throws the audio file's errors, AudioRecorderError while copying,
    // TranscriptionError::emptyResult when no segment had speech, the
    // operation's other errors unchanged, and CancellationError when `stop`
    // fires between segments.
    ManualLanguageTranscriptionBatch transcribe(const std::filesystem::path& audioURL,
                                                const std::optional<std::vector<RecordingLanguageSegment>>& segments,
                                                const std::string& fallbackLocaleIdentifier,
                                                const std::vector<std::string>& vocabulary, const Operation& operation,
                                                std::stop_token stop = {}) const;

private:
    std::filesystem::path temporaryRoot_;
};

} // namespace velmora
