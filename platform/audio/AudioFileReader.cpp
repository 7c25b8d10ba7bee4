#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioFileError.h"
#include "platform/audio/CafDataExtent.h"
#include "platform/audio/Mp4AudioDecoder.h"
#include "platform/audio/NonFiniteSamples.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace platform::audio {

namespace {

// Samples of the interleaved buffer between the library and the caller's
// channels, whatever the caller asks for at once: 256 KiB.
constexpr size_t interleavedSamples = 65536;

// Everything but a regular file is refused before it is opened: opening a
// FIFO waits for a writer, and opening a device may act on it.
int openRegularFile(const std::filesystem::path& path, struct stat& status) {
    const auto refuse = [&](const std::string& why) {
        return AudioFileError("Cannot open audio file " + path.string() + ": " + why);
    };
    if (::stat(path.c_str(), &status) != 0) throw refuse(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) throw refuse("not a regular file");
    // What was checked may have been replaced since: O_NONBLOCK keeps a FIFO
    // put there from blocking, and the descriptor's own status decides.
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) throw refuse(std::strerror(errno));
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw refuse("not a regular file");
    }
    return descriptor;
}

} // namespace

// One of the two roads: libsndfile for what it reads, FFmpeg for the MP4
// files it refuses. libsndfile reads through the descriptor that was
// checked, as a view that can correct a CAF file's data size.
struct AudioFileReader::Handle {
    int descriptor = -1;
    int64_t viewLength = 0;
    int64_t position = 0;
    std::optional<CafDataExtent> cafExtent;
    int readErrno = 0;
    SF_VIRTUAL_IO io{};
    SNDFILE* file = nullptr;
    std::unique_ptr<Mp4AudioDecoder> mp4;

    ~Handle() {
        if (file) sf_close(file);
        if (descriptor >= 0) ::close(descriptor);
    }

    static Handle& of(void* user) { return *static_cast<Handle*>(user); }

    sf_count_t readView(void* into, sf_count_t count) {
        count = std::clamp<sf_count_t>(count, 0, viewLength - std::min(position, viewLength));
        auto* bytes = static_cast<unsigned char*>(into);
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(descriptor, bytes + done, static_cast<size_t>(count - done), position + done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readErrno = errno;
            if (got <= 0) break;
            done += got;
        }
        if (cafExtent) {
            // The corrected size, big-endian, over the bytes of the size field.
            for (int i = 0; i < 8; ++i) {
                const int64_t at = cafExtent->sizeFieldOffset + i - position;
                if (at >= 0 && at < done) {
                    bytes[at] = static_cast<unsigned char>(static_cast<uint64_t>(cafExtent->chunkSize) >> (56 - 8 * i));
                }
            }
        }
        position += done;
        return done;
    }

    void openView(const std::filesystem::path& path, SF_INFO& info) {
        struct stat status {};
        descriptor = openRegularFile(path, status);
        viewLength = status.st_size;
        cafExtent = CafDataExtent::measure(descriptor, viewLength);
        if (cafExtent) viewLength = cafExtent->end;
        io.get_filelen = [](void* user) -> sf_count_t { return of(user).viewLength; };
        io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
            Handle& handle = of(user);
            const sf_count_t base = whence == SEEK_CUR ? handle.position : whence == SEEK_END ? handle.viewLength : 0;
            // A header's word can be any number.
            if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
            handle.position = base + offset;
            return handle.position;
        };
        io.read = [](void* into, sf_count_t count, void* user) { return of(user).readView(into, count); };
        io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [](void* user) -> sf_count_t { return of(user).position; };
        file = sf_open_virtual(&io, SFM_READ, &info, this);
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path, AudioFileReadOptions options)
    : handle_(std::make_unique<Handle>()) {
    // Once the rate is known: the most frames read, never less than none.
    const auto setMaximumFrames = [&] {
        const double frames = std::floor(std::max(0.0, options.maximumDuration) * processingFormat_.sampleRate);
        maximumFrames_ =
            frames >= 9e18 || std::isnan(frames) ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(frames);
    };
    SF_INFO info{};
    handle_->openView(path, info);
    if (!handle_->file) {
        const std::string refusal = sf_strerror(nullptr);
        // FFmpeg opens the file by name: the name of the checked descriptor
        // leaves nothing to swap in between.
        const std::string checked = "/proc/self/fd/" + std::to_string(handle_->descriptor);
        const std::filesystem::path source =
            ::access(checked.c_str(), R_OK) == 0 ? std::filesystem::path(checked) : path;
        if (!Mp4AudioDecoder::looksLikeMp4(source)) {
            throw AudioFileError("Cannot open audio file " + path.string() + ": " + refusal);
        }
        try {
            handle_->mp4 = std::make_unique<Mp4AudioDecoder>(source);
        } catch (const AudioFileError& error) {
            std::string message = error.what();
            if (const auto at = message.find(source.string()); source != path && at != std::string::npos) {
                message.replace(at, source.string().size(), path.string());
            }
            throw AudioFileError(message);
        }
        ::close(handle_->descriptor);
        handle_->descriptor = -1;
        processingFormat_ = AudioFormat::standard(handle_->mp4->sampleRate(), handle_->mp4->channelCount());
        checkFormat(path);
        setMaximumFrames();
        length_ = handle_->mp4->length();
        checkLength(path);
        return;
    }
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        throw AudioFileError("Audio file " + path.string() + " has no usable audio format");
    }
    processingFormat_ = AudioFormat::standard(info.samplerate, static_cast<uint32_t>(info.channels));
    checkFormat(path);
    setMaximumFrames();
    length_ = info.frames;
    // The library's word for a length it does not know (a FLAC stream whose
    // header says 0 samples, an Ogg file without its last page).
    if (info.frames == SF_COUNT_MAX) countLength(path);
    checkLength(path);
}

AudioFileError AudioFileReader::longerThanAllowed(const std::filesystem::path& path) const {
    const double seconds = static_cast<double>(maximumFrames_) / processingFormat_.sampleRate;
    return AudioFileError("Cannot read audio file " + path.string() + ": its audio lasts longer than the " +
                              std::to_string(static_cast<int64_t>(std::floor(seconds))) + " seconds it may be read to",
                          AudioFileError::Kind::longerThanAllowed);
}

void AudioFileReader::checkLength(const std::filesystem::path& path) const {
    if (length_ > maximumFrames_) throw longerThanAllowed(path);
}

void AudioFileReader::checkFormat(const std::filesystem::path& path) const {
    const double rate = processingFormat_.sampleRate;
    if (!(rate >= minimumFileSampleRate && rate <= maximumFileSampleRate)) {
        throw AudioFileError("Cannot open audio file " + path.string() + ": its sample rate of " +
                             std::to_string(static_cast<int64_t>(std::clamp(rate, -1e18, 1e18))) +
                             " Hz lies outside the " + std::to_string(static_cast<int>(minimumFileSampleRate)) +
                             " to " + std::to_string(static_cast<int>(maximumFileSampleRate)) +
                             " Hz that audio files are read at");
    }
    if (processingFormat_.channelCount > maximumFileChannelCount) {
        throw AudioFileError("Cannot open audio file " + path.string() + ": its " +
                             std::to_string(processingFormat_.channelCount) + " channels are more than the " +
                             std::to_string(maximumFileChannelCount) + " that audio files are read with");
    }
}

void AudioFileReader::countLength(const std::filesystem::path& path) {
    const uint32_t channels = processingFormat_.channelCount;
    interleaved_.resize(interleavedSamples);
    const auto piece = static_cast<sf_count_t>(interleavedSamples / channels);
    int64_t counted = 0;
    while (true) {
        const sf_count_t got = sf_readf_float(handle_->file, interleaved_.data(), piece);
        if (got < 0 || (got < piece && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
            endError_ = std::string("Cannot read audio file: ") + sf_strerror(handle_->file);
            if (got > 0) counted += got;
            break;
        }
        counted += got;
        // Counting stops where the length could no longer be read.
        if (counted > maximumFrames_) throw longerThanAllowed(path);
        if (got < piece) break;
    }
    // A failed read of the file ends the count like damage does: the frames
    // before it read, the failure comes where they end.
    if (handle_->readErrno != 0) {
        if (endError_.empty()) endError_ = std::string("Cannot read audio file: ") + std::strerror(handle_->readErrno);
        handle_->readErrno = 0;
    }
    // A decoder that lost its way at damage may not seek back: the file is
    // opened anew then.
    if (sf_seek(handle_->file, 0, SEEK_SET) != 0) {
        sf_close(handle_->file);
        // Through the same checked descriptor and view as the first opening.
        handle_->position = 0;
        SF_INFO info{};
        handle_->file = sf_open_virtual(&handle_->io, SFM_READ, &info, handle_.get());
        if (!handle_->file || info.samplerate != static_cast<int>(processingFormat_.sampleRate) ||
            info.channels != static_cast<int>(processingFormat_.channelCount)) {
            throw AudioFileError("Cannot open audio file " + path.string() +
                                 ": it cannot return to its start after its length was counted");
        }
    }
    length_ = counted;
    lengthWasCounted_ = true;
}

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::read(PcmBuffer& buffer, uint32_t frameCount) {
    if (buffer.format() != processingFormat_) {
        throw AudioFileError("Buffer format " + buffer.format().description() +
                             " does not match the file's processing format " + processingFormat_.description());
    }
    const uint32_t requested = std::min(frameCount, buffer.frameCapacity());
    const auto wanted = static_cast<uint32_t>(std::clamp<int64_t>(length_ - framePosition_, 0, requested));
    const uint32_t channels = processingFormat_.channelCount;
    buffer.setFrameLength(0);
    if (requested == 0) return;
    if (wanted == 0) {
        if (!endError_.empty()) throw AudioFileError(endError_);
        return;
    }
    channelPointers_.resize(channels);
    for (uint32_t channel = 0; channel < channels; ++channel) {
        channelPointers_[channel] = buffer.floatChannelData(channel);
    }
    const uint32_t got = handle_->mp4 ? handle_->mp4->read(channelPointers_.data(), wanted)
                                      : readLibraryFrames(channelPointers_.data(), wanted);
    // The library takes a failed read of the file for its end.
    if (handle_->readErrno != 0) {
        throw AudioFileError(std::string("Cannot read audio file: ") + std::strerror(handle_->readErrno));
    }
    if (got == 0) {
        // The header promised more than the file holds: a file cut short
        // must not read as a complete one.
        throw AudioFileError("Cannot read audio file: its audio ends at frame " + std::to_string(framePosition_) +
                             " of " + std::to_string(length_));
    }
    for (uint32_t channel = 0; channel < channels; ++channel) {
        nonFiniteSamplesReplaced_ += silenceNonFiniteSamples(channelPointers_[channel], got);
    }
    buffer.setFrameLength(got);
    framePosition_ += got;
}

uint32_t AudioFileReader::readLibraryFrames(float* const* channels, uint32_t frames) {
    const uint32_t channelCount = processingFormat_.channelCount;
    interleaved_.resize(interleavedSamples);
    const auto piece = static_cast<uint32_t>(interleavedSamples / channelCount);
    uint32_t done = 0;
    while (done < frames) {
        const auto asked = static_cast<sf_count_t>(std::min(piece, frames - done));
        const sf_count_t got = sf_readf_float(handle_->file, interleaved_.data(), asked);
        if (got < 0 || (got < asked && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
            throw AudioFileError(std::string("Cannot read audio file: ") + sf_strerror(handle_->file));
        }
        for (uint32_t channel = 0; channel < channelCount; ++channel) {
            float* destination = channels[channel] + done;
            for (sf_count_t frame = 0; frame < got; ++frame) {
                destination[frame] = interleaved_[static_cast<size_t>(frame) * channelCount + channel];
            }
        }
        done += static_cast<uint32_t>(got);
        if (got < asked) break;
    }
    return done;
}

void AudioFileReader::seek(int64_t frame) {
    if (frame < 0 || frame > length_) {
        throw AudioFileError("Frame " + std::to_string(frame) + " lies outside the audio file");
    }
    if (handle_->mp4) {
        handle_->mp4->seek(frame);
    } else if (sf_seek(handle_->file, frame, SEEK_SET) < 0) {
        throw AudioFileError(std::string("Cannot seek in audio file: ") + sf_strerror(handle_->file));
    }
    framePosition_ = frame;
}

} // namespace platform::audio
