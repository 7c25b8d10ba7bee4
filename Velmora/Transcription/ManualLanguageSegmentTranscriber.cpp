/*
 * Cuts a recording into one audio file per planned language segment and runs the caller's
 * operation on them in order, collecting the results in a batch. The plan comes from
 * RecordingLanguageTimeline in frames of the open reader, and that one reader serves the copies of
 * the whole recording. A plan of a single segment covering everything skips the cutting and uses
 * the original file. A segment whose operation reports an empty result is left out of the batch,
 * while other errors end the run.
 */
#include "Velmora/Transcription/ManualLanguageSegmentTranscriber.h"

#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIDWorkerConfiguration.h"
#include "Velmora/LanguageWorker/WorkerSessionFolders.h"
#include "Velmora/Transcription/RecordingLanguageTimeline.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

// Bounds the memory of a copy whatever the segment's length: 150000 frames go through as 65536,
// 65536 and 18928.
constexpr uint32_t kCopyChunkFrames = 65536;

// Removes the segment folder on every way out.
class FolderRemoval {
public:
    explicit FolderRemoval(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~FolderRemoval() {
        // The error_code overload doesn't report failures by throwing. The destructor may run
        // while another exception unwinds, and an exception leaving it would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // A copy would delete the same folder when it goes out of scope, while segment files may still
    // be in use.
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;

private:
    std::filesystem::path folder_;
};

// Index 0 gives "0000.caf". Longer indexes widen the name instead of being cut, and 32 bytes hold
// even a 20-digit one.
std::string segmentFileName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu.caf", index);
    return name;
}

platform::audio::AudioFileSettings settingsOf(const platform::audio::AudioFormat& format) {
    // The copy keeps the recording's rate and channels; its samples are
    // stored as 32-bit floats, the format they are read in, so nothing is lost.
    return {platform::audio::CommonFormat::pcmFloat32, format.sampleRate, format.channelCount};
}

void copyFrames(platform::audio::AudioFileReader& recording, int64_t startFrame, uint32_t frameCount,
                const std::filesystem::path& target) {
    using namespace platform::audio;
    // The reader is shared by all segments and stands wherever the previous copy stopped.
    recording.seek(startFrame);
    const auto& format = recording.processingFormat();
    AudioFileWriter writer(target, settingsOf(format), format.commonFormat, format.interleaved);
    uint32_t remaining = frameCount;
    while (remaining > 0) {
        const uint32_t chunk = std::min(remaining, kCopyChunkFrames);
        auto buffer = PcmBuffer::make(format, chunk);
        if (!buffer) throw AudioRecorderError::audioBufferAllocationFailed();
        recording.read(*buffer, chunk);
        // A read without frames would leave the remaining count unchanged and the loop would never
        // end, so a recording that stops early becomes an error.
        if (buffer->frameLength() == 0) {
            throw AudioRecorderError::writeFailed("Sprachsegment endet vor der gespeicherten Grenze.");
        }
        writer.write(*buffer);
        // Subtracts what was really read, so a short read just leads to another round.
        remaining -= buffer->frameLength();
    }
}

} // namespace

ManualLanguageSegmentTranscriber::ManualLanguageSegmentTranscriber(std::filesystem::path temporaryRoot)
    : temporaryRoot_(std::move(temporaryRoot)) {}

std::filesystem::path ManualLanguageSegmentTranscriber::defaultTemporaryRoot() {
    return AutomaticLanguageIDWorkerConfiguration::privateRuntimeFolder() / "LanguageSegments";
}

ManualLanguageTranscriptionBatch ManualLanguageSegmentTranscriber::transcribe(
    const std::filesystem::path& audioURL, const std::optional<std::vector<RecordingLanguageSegment>>& segments,
    const std::string& fallbackLocaleIdentifier, const std::vector<std::string>& vocabulary, const Operation& operation,
    std::stop_token stop) const {
    platform::audio::AudioFileReader recording(audioURL);
    const auto totalFrames = recording.length();
    const auto plan = RecordingLanguageTimeline::plannedSegments(segments, fallbackLocaleIdentifier,
                                                                 recording.processingFormat().sampleRate, totalFrames);
    if (plan.empty()) throw TranscriptionError::emptyResult();
    // No folder is created here, and an empty result of the operation reaches the caller directly.
    if (plan.size() == 1 && plan.front().startFrame == 0 && plan.front().endFrame == totalFrames) {
        auto result = operation(audioURL, plan.front().localeIdentifier, vocabulary);
        return {{{plan.front().localeIdentifier, 0, totalFrames, std::move(result)}}};
    }

    // Segment files hold the user's speech: they go into a folder only this
    // user can enter, never a predictable name in the shared temporary folder.
    WorkerSessionFolders::secureRoot(temporaryRoot_);
    // The random name keeps calls that share a root apart, since each of them starts again at
    // "0000.caf".
    const auto folder = WorkerSessionFolders::createSession(
        temporaryRoot_, "Velmora-Language-Segments-" + platform::foundation::Uuid::random().uuidString());
    FolderRemoval removal(folder);

    ManualLanguageTranscriptionBatch batch;
    for (size_t index = 0; index < plan.size(); ++index) {
        // Checked before each segment only. The operation isn't given the token, so it has to
        // notice a stop during its own work by other means.
        if (stop.stop_requested()) throw CancellationError();
        const auto& segment = plan[index];
        const auto file = folder / segmentFileName(index);
        // Clamped at both ends so that the conversion to 32 bits below can't wrap around.
        const auto length = std::max<int64_t>(segment.endFrame - segment.startFrame, 0);
        copyFrames(recording, segment.startFrame, static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX)), file);
        std::error_code ignored;
        try {
            auto result = operation(file, segment.localeIdentifier, vocabulary);
            batch.segments.push_back(
                {segment.localeIdentifier, segment.startFrame, segment.endFrame, std::move(result)});
        } catch (const TranscriptionError& error) {
            // A silent stretch must not discard the text of the other segments.
            if (error.errorCase() != TranscriptionError::Case::emptyResult) throw;
        }
        // Deleting at once avoids piling up copies during a long recording. A failure can be
        // ignored because the folder removal tries again at the end.
        std::filesystem::remove(file, ignored);
    }
    if (batch.segments.empty()) throw TranscriptionError::emptyResult();
    return batch;
}

} // namespace velmora
