/*
 * Turns an audio file into a sample source on disk by one of two roads. A name ending in .wav is
 * first tried in readInPlace, where an empty result means taking the other road and not a failure.
 * The other road creates a temporary file, lets streamConvert write floats to it, syncs and closes
 * it, and only then maps it. A guard removes that file on every early exit until the finished
 * source takes it over. The public overloads meet in one private overload, which turns other
 * standard exceptions into AudioSourceError.
 */
#include "Korvane/Audio/AudioSourceFactory.h"

#include "Korvane/Audio/AudioFileWarnings.h"
#include "Korvane/Audio/AudioSourceError.h"
#include "Korvane/Audio/PcmWavLayout.h"
#include "Korvane/Shared/DecimalText.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/NonFiniteSamples.h"
#include "platform/audio/PcmConverter.h"
#include "platform/foundation/MappedData.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace korvane {

using platform::audio::AudioFileError;
using platform::audio::AudioFileReader;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PcmBuffer;
using platform::audio::PcmConverter;
using platform::foundation::MappedData;
using platform::foundation::PosixError;

namespace {

// Frames asked of the reader per step. It also sizes the output buffer in streamConvert: 44100 Hz
// to 16000 Hz needs ceil(16000 * 16384 / 44100) = 5945 output frames.
constexpr uint32_t inputBufferFrames = 16384;
// The most output frames one conversion step makes room for (1 MiB), so
// that a low input rate cannot size the output buffer in gigabytes.
constexpr uint32_t outputBufferFrameLimit = 262144;

// The conversion file, removed when the factory fails after creating it so
// that no failure leaves audio behind in the temporary folder.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    // Runs on every exit, thrown or not, so a finished file survives only if keep() was called
    // before. A failed unlink is ignored, since a destructor has nobody to report it to.
    ~TemporaryFileGuard() {
        if (!kept_) ::unlink(path_.c_str());
    }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

// Sole owner of one descriptor, where -1 stands for none. Copying is deleted because two owners
// would close the same number twice.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return fd_; }
    // The descriptor, no longer closed here.
    int release() { return std::exchange(fd_, -1); }
    // 0, or the error number of a failed close.
    int close() {
        // An explicit close() followed by the destructor ends here the second time, so callers may
        // close early to see the error.
        if (fd_ < 0) return 0;
        int result = ::close(fd_);
        // The number is given up even when the close failed. A second try could hit another file
        // that has been given the same number since.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes all `size` bytes or throws. write() may take only part of them, so the pointer and the
// remaining size advance by what was taken; an interrupted call is simply repeated.
void writeAllOrThrow(int fd, const void* bytes, size_t size) {
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t written = ::write(fd, at, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw PosixError::fromErrno();
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
}

// Compares without regard to case, so "Talk.WAV" matches. The name only decides whether reading in
// place is tried; the content still has to pass readInPlace.
bool hasWavExtension(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".wav";
}

} // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::filesystem::path AudioSourceFactory::makeTemporaryURL() {
    // An unset and an empty TMPDIR both fall back to /tmp. Only a name is made here; the file
    // comes into being with the exclusive open in makeDiskBackedSource.
    const char* configured = std::getenv("TMPDIR");
    const std::filesystem::path folder = configured && *configured ? configured : "/tmp";
    return folder / ("korvane-streaming-" + platform::foundation::Uuid::random().uuidString() + ".raw");
}

AudioSourceFactory::DiskBackedSource
AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate,
                                         platform::audio::AudioFileReadOptions readOptions) const {
    // Taken before the reader opens the file, so that the reported load duration includes the
    // opening.
    const auto started = std::chrono::steady_clock::now();
    try {
        // The reader decides on either road what the file holds, so that a
        // WAV file reads to the same samples, or fails with the same words
        // naming it, whichever road it takes; it refuses what is not a
        // regular file, where a FIFO would wait for a writer and a device
        // never end.
        AudioFileReader audioFile(url, readOptions);
        return makeDiskBackedSource(audioFile, url, targetSampleRate, started);
    } catch (const AudioSourceError&) {
        // The inner overload has already put its failures into this type. Wrapping them again
        // would repeat the "Streaming audio source creation failed" prefix.
        throw;
    } catch (const std::exception& error) {
        const std::string message = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

AudioSourceFactory::DiskBackedSource AudioSourceFactory::makeDiskBackedSource(AudioFileReader& audioFile,
                                                                              const std::filesystem::path& url,
                                                                              int targetSampleRate) const {
    // The reader was opened by the caller, so the clock starts here and the time spent opening the
    // file is not counted.
    return makeDiskBackedSource(audioFile, url, targetSampleRate, std::chrono::steady_clock::now());
}

AudioSourceFactory::DiskBackedSource
AudioSourceFactory::makeDiskBackedSource(AudioFileReader& audioFile, const std::filesystem::path& url,
                                         int targetSampleRate, std::chrono::steady_clock::time_point started) const {
    // Measured when called, which is while the result is being built, so it covers whichever road
    // was taken.
    const auto loadDuration = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    try {
        if (hasWavExtension(url)) {
            // Nothing has been read through `audioFile` at this point, and readInPlace takes it as
            // const, so the conversion below can still start from the beginning.
            if (auto source = readInPlace(url, audioFile, targetSampleRate))
                return {std::move(*source), loadDuration()};
        }

        const AudioFormat inputFormat = audioFile.processingFormat();
        const AudioFormat outputFormat{CommonFormat::pcmFloat32, static_cast<double>(targetSampleRate), 1, false};

        const std::filesystem::path temporaryURL = makeTemporaryURL();
        // Exclusive and private: the file holds the user's speech, and a name
        // planted in a shared folder must not be followed or reused.
        const int fd = ::open(temporaryURL.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Thrown before the guard exists. If the open failed because the name was taken, the file
        // under that name is not ours and must not be unlinked.
        if (fd < 0) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     temporaryURL.string());
        }
        // Declared before `handle`, so it is destroyed after it: on a failure the descriptor is
        // closed first and the name removed second.
        TemporaryFileGuard temporaryFile(temporaryURL);
        FileHandle handle(fd);

        auto converter = PcmConverter::make(inputFormat, outputFormat);
        // The temporary file already exists here, so this throw relies on the guard to remove it.
        if (!converter) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter");
        }
        logger_.debug("Streaming conversion " + decimalText(inputFormat.sampleRate) + "Hz×" +
                      std::to_string(inputFormat.channelCount) + "ch → " + decimalText(outputFormat.sampleRate) +
                      "Hz×" + std::to_string(outputFormat.channelCount) + "ch");

        int64_t written = 0;
        try {
            written = streamConvert(audioFile, url.string(), *converter, handle.fd());
        } catch (const std::exception& error) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            handle.close();
            // Rethrown as it is; the handlers at the end of the method decide whether it still
            // needs turning into an AudioSourceError.
            throw;
        }

        warnOfAudioFileRepairs(audioFile, url.string(), logger_);

        // Some file systems report a failed write only at fsync or close. Both are checked before
        // the file is mapped, so such an error fails the call and does not surface later as
        // missing samples.
        if (::fsync(handle.fd()) != 0) throw PosixError::fromErrno();
        if (int failure = handle.close(); failure != 0) throw PosixError(failure);

        struct stat status {};
        if (::stat(temporaryURL.c_str(), &status) != 0) throw PosixError::fromErrno();
        logger_.debug("Streaming audio temp file size=" + std::to_string(status.st_size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        DiskBackedAudioSampleSource source(MappedData::readMappedIfSafe(temporaryURL), temporaryURL);
        // `written` counts the samples streamConvert handed to write(). A difference is only
        // logged, and callers get the count of the source itself.
        if (source.sampleCount() != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        // From here on the file belongs to the returned source. This must stay behind the last
        // step that is meant to clean up on failure, as the guard does nothing afterwards.
        temporaryFile.keep();
        return {std::move(source), loadDuration()};
    } catch (const AudioSourceError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string message = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

std::optional<DiskBackedAudioSampleSource> AudioSourceFactory::readInPlace(const std::filesystem::path& url,
                                                                           const AudioFileReader& audioFile,
                                                                           int targetSampleRate) const {
    const AudioFormat& format = audioFile.processingFormat();
    // The samples are used as they lie, with no resampling or mixing down, so a 44100 Hz or stereo
    // file goes to the converter when 16000 Hz is wanted.
    if (format.sampleRate != targetSampleRate || format.channelCount != 1) return std::nullopt;
    // The samples are read through the very file the reader opened, so that
    // another put under its name since is never read in its place.
    FileHandle handle(audioFile.duplicateFileDescriptor());
    const int fd = handle.fd();
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
    // Fills `into` completely unless the file ends or a read fails, so a short count tells the
    // parser that the bytes are not there. pread takes its own offset and moves no file position,
    // so a reader sharing that position is not disturbed.
    const PcmWavLayout::ByteReader read = [fd](uint64_t offset, std::span<std::byte> into) -> size_t {
        size_t done = 0;
        while (done < into.size()) {
            const ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            // 0 is the end of the file and a negative value an error other than an interruption;
            // both stop with what has been gathered so far.
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    };
    const auto layout = PcmWavLayout::parse(read, static_cast<uint64_t>(status.st_size), targetSampleRate);
    // Where the reader and the layout disagree on where the samples end (the
    // file changed since the reader measured it), the reader's road is the
    // one rule.
    if (!layout || layout->sampleCount != audioFile.length()) return std::nullopt;
    logger_.debug("Mapped PCM wav in place: " + std::to_string(layout->sampleCount) + " samples");
    // A size read past is said here as on the conversion road.
    warnOfAudioFileRepairs(audioFile, url.string(), logger_);
    // release() hands the descriptor to the source. On the earlier returns `handle` still owns it
    // and closes it.
    return DiskBackedAudioSampleSource(handle.release(), url, DiskBackedAudioSampleSource::Pcm16{layout->dataOffset},
                                       layout->sampleCount);
}

// The converter pulls its input through `block`, while the loop below takes what it produces,
// cleans it and writes it out. Memory stays bounded because one input and one output buffer are
// reused throughout.
int64_t AudioSourceFactory::streamConvert(AudioFileReader& audioFile, const std::string& source,
                                          PcmConverter& converter, int handle) const {
    auto input = PcmBuffer::make(audioFile.processingFormat(), inputBufferFrames);
    if (!input) throw AudioSourceError::failedToAllocateBuffer("Input", inputBufferFrames);

    const AudioFormat& outputFormat = converter.outputFormat();
    const double outputFrames =
        std::ceil(outputFormat.sampleRate * inputBufferFrames / audioFile.processingFormat().sampleRate);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well. The check must come before the cast, which is undefined for values outside uint32_t.
    if (!(outputFrames >= 0 && outputFrames <= 4294967295.0)) {
        throw AudioSourceError::processingFailed("Output buffer size is out of range");
    }
    const auto requested = static_cast<uint32_t>(outputFrames);
    // Kept between 1024 and the limit: 192000 Hz to 8000 Hz asks for 683 frames and gets 1024,
    // while 100 Hz to 16000 Hz asks for 2621440 and gets 262144. A smaller buffer only means more
    // rounds of the loop.
    auto output = PcmBuffer::make(outputFormat, std::max<uint32_t>(1024, std::min(requested, outputBufferFrameLimit)));
    if (!output) throw AudioSourceError::failedToAllocateBuffer("Output", requested);

    // `ended` and `readError` each have their own lock, and no path holds both at once, so there
    // is no locking order to keep.
    std::mutex endLock;
    bool ended = false;
    std::mutex errorLock;
    std::optional<std::string> readError;
    bool anyAudioRead = false;

    const PcmConverter::InputBlock block = [&](uint32_t, PcmConverter::InputStatus& status) -> const PcmBuffer* {
        // Set first so that each return without data reports the end; only a read that gave frames
        // changes it to haveData.
        status = PcmConverter::InputStatus::endOfStream;
        {
            std::lock_guard guard(endLock);
            if (ended) return nullptr;
        }
        // Read until the reader gives no more: it stops at the length
        // itself, and fails where the audio ends before it. A failure after
        // some audio (damage in the middle) keeps the audio before it, as
        // the converter does, with the same warning; one before any fails.
        try {
            audioFile.read(*input, inputBufferFrames);
        } catch (const AudioFileError& error) {
            // Drops whatever length the failed read left, so the code below treats the failure as
            // the end of the input.
            input->setFrameLength(0);
            if (anyAudioRead) {
                warnOfReadFailureAfterAudio(audioFile, source, error.localizedDescription(), logger_);
            } else {
                std::lock_guard guard(errorLock);
                // Kept for the loop, which throws it once convert() has returned, so this
                // exception need not pass through the converter.
                readError = error.localizedDescription();
            }
        }
        if (input->frameLength() > 0) {
            anyAudioRead = true;
            status = PcmConverter::InputStatus::haveData;
            return input.get();
        }
        std::lock_guard guard(endLock);
        // Further calls return at the top and do not touch the reader again, so a failed read is
        // not repeated.
        ended = true;
        return nullptr;
    };

    int64_t written = 0;
    int64_t nonFiniteOutput = 0;
    for (;;) {
        // Without the reset, a round that produces nothing could write the previous round's frames
        // a second time.
        output->setFrameLength(0);
        const auto converted = converter.convert(*output, block);
        if (converted.status == PcmConverter::OutputStatus::error || converted.error) {
            throw AudioSourceError::processingFailed(
                "Audio conversion failed: " +
                (converted.error ? converted.error->localizedDescription() : std::string("Unknown error")));
        }
        {
            std::lock_guard guard(errorLock);
            // Checked before this round's output is written or the end status is looked at;
            // otherwise a file that failed at its first read would pass as an empty recording.
            if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
        }
        // An empty round is not the end. The loop stops only on the status below, which is tested
        // after the write because the last round may still carry frames.
        if (output->frameLength() > 0) {
            float* samples = output->floatChannelData(0);
            if (samples == nullptr) throw AudioSourceError::processingFailed("Missing channel data during conversion");
            // Finite input can still overflow a filter to infinity.
            nonFiniteOutput += platform::audio::silenceNonFiniteSamples(samples, output->frameLength());
            writeAllOrThrow(handle, samples, size_t{output->frameLength()} * sizeof(float));
            written += output->frameLength();
        }
        if (converted.status == PcmConverter::OutputStatus::endOfStream) {
            // Adds up the samples replaced in the reader, in the converter and in the output, so
            // one file gives at most one such warning.
            const int64_t nonFinite =
                audioFile.nonFiniteSamplesReplaced() + converter.nonFiniteSamplesReplaced() + nonFiniteOutput;
            if (nonFinite > 0) {
                logger_.warning("The audio held " + std::to_string(nonFinite) +
                                " NaN or infinite samples; they are taken as silence");
            }
            return written;
        }
    }
}

} // namespace korvane
