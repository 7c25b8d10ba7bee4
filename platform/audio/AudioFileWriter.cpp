/*
 * Creates an audio file through libsndfile and appends PCM buffers to it. The constructor settles
 * everything that can be refused (extension, rate, encoding) before it touches the disk, then
 * opens the file and hands its descriptor to the library. Each write checks the buffer's format,
 * brings separate channels into the interleaved order the library takes, and lets the library
 * convert the samples to the stored encoding. The running length grows by the frames the library
 * accepted, even when a write then throws.
 */
#include "platform/audio/AudioFileWriter.h"

#include "platform/audio/AudioFileError.h"
#include "platform/foundation/PosixError.h"

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::audio {
namespace {

// Compares the extension in lower case, so "TAKE.WAV" gives the WAV container. 0 stands for an
// unknown or absent extension, which the constructor refuses.
int containerFor(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".caf") return SF_FORMAT_CAF;
    if (extension == ".wav") return SF_FORMAT_WAV;
    if (extension == ".aif" || extension == ".aiff") return SF_FORMAT_AIFF;
    if (extension == ".flac") return SF_FORMAT_FLAC;
    return 0;
}

int encodingFor(CommonFormat format) {
    switch (format) {
    case CommonFormat::pcmInt16:
        return SF_FORMAT_PCM_16;
    case CommonFormat::pcmInt32:
        return SF_FORMAT_PCM_32;
    case CommonFormat::pcmFloat32:
        return SF_FORMAT_FLOAT;
    case CommonFormat::pcmFloat64:
        return SF_FORMAT_DOUBLE;
    }
    return 0;
}

} // namespace

// Owns the open libsndfile file. `file` stays null until the open succeeds, so a constructor that
// throws earlier closes nothing here.
struct AudioFileWriter::Handle {
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file) sf_close(file);
    }
};

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, const AudioFileSettings& settings,
                                 CommonFormat commonFormat, bool interleaved)
    : handle_(std::make_unique<Handle>()),
      path_(path), processingFormat_{commonFormat, settings.sampleRate, settings.channelCount, interleaved} {
    int container = containerFor(path);
    if (container == 0) throw AudioFileError("Unsupported audio file type: " + path.string());
    // The library takes the rate as an int, so a fractional one is refused rather than cut:
    // 44100.5 would become 44100 and no longer match.
    if (!processingFormat_.isValid() || settings.sampleRate != static_cast<int>(settings.sampleRate)) {
        throw AudioFileError("Unsupported audio format for " + path.string() + ": " + processingFormat_.description());
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(settings.sampleRate);
    info.channels = static_cast<int>(settings.channelCount);
    // The stored encoding comes from the settings, not from `commonFormat`: Float32 buffers can
    // fill a 16-bit file.
    info.format = container | encodingFor(settings.sampleFormat);
    // Not every container holds every encoding; FLAC, for one, takes no float samples.
    if (!sf_format_check(&info)) {
        throw AudioFileError("Unsupported audio format for " + path.string() + ": " + processingFormat_.description());
    }
    // O_TRUNC empties an existing file, so this comes after the format checks: a refused format
    // leaves the old file as it was.
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw AudioFileError("Cannot create audio file " + path.string() + ": " + std::strerror(errno));
    }
    // SF_TRUE passes the descriptor to the library, so that `sf_close` in the handle's destructor
    // closes it too.
    handle_->file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
    if (!handle_->file) {
        // With no file handle to ask, a null argument gets the reason the last open failed.
        std::string reason = sf_strerror(nullptr);
        ::close(descriptor);
        throw AudioFileError("Cannot create audio file " + path.string() + ": " + reason);
    }
    // Without this the header would claim no audio until the file is closed.
    sf_command(handle_->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

// Defined here, where `Handle` is complete, as the `unique_ptr` needs to delete it.
AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(const PcmBuffer& buffer) {
    if (buffer.format() != processingFormat_) {
        throw AudioFileError("Buffer format " + buffer.format().description() +
                             " does not match the file's processing format " + processingFormat_.description());
    }
    uint32_t frames = buffer.frameLength();
    if (frames == 0) return;
    uint32_t channels = processingFormat_.channelCount;
    uint32_t sampleSize = processingFormat_.bytesPerSample();
    const std::byte* source = buffer.channelBuffer(0).data;
    // Interleaved and mono buffers are already in file order and go out without a copy.
    if (!processingFormat_.interleaved && channels > 1) {
        interleaved_.resize(size_t{frames} * channels * sampleSize);
        for (uint32_t channel = 0; channel < channels; ++channel) {
            const std::byte* from = buffer.channelBuffer(channel).data;
            for (uint32_t frame = 0; frame < frames; ++frame) {
                // Sample `channel` of `frame` lands at that index times the sample size: with two
                // Int16 channels, frame 3 of channel 1 goes from byte 6 to byte (3 * 2 + 1) * 2 =
                // 14.
                std::memcpy(interleaved_.data() + (size_t{frame} * channels + channel) * sampleSize,
                            from + size_t{frame} * sampleSize, sampleSize);
            }
        }
        source = interleaved_.data();
    }
    sf_count_t written = 0;
    // Cleared first, so that a value left by some earlier call isn't taken for this write's
    // failure.
    errno = 0;
    // The `sf_writef_` calls count in frames, not samples, so `written` compares directly with
    // `frames`.
    switch (processingFormat_.commonFormat) {
    case CommonFormat::pcmInt16:
        written = sf_writef_short(handle_->file, reinterpret_cast<const short*>(source), frames);
        break;
    case CommonFormat::pcmInt32:
        written = sf_writef_int(handle_->file, reinterpret_cast<const int*>(source), frames);
        break;
    case CommonFormat::pcmFloat32:
        written = sf_writef_float(handle_->file, reinterpret_cast<const float*>(source), frames);
        break;
    case CommonFormat::pcmFloat64:
        written = sf_writef_double(handle_->file, reinterpret_cast<const double*>(source), frames);
        break;
    }
    // Saved at once, before a later call can change it.
    const int systemError = errno;
    if (written > 0) length_ += written;
    if (written != static_cast<sf_count_t>(frames)) {
        // A volume that refused the bytes (full, over its quota, gone
        // read-only) is told apart by its error number.
        if (sf_error(handle_->file) == SF_ERR_SYSTEM && systemError != 0) {
            throw platform::foundation::PosixError(systemError);
        }
        throw AudioFileError("Cannot write audio file " + path_.string() + ": " + sf_strerror(handle_->file));
    }
}

} // namespace platform::audio
