#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioChunkWalk.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/FlacStreamHeader.h"
#include "platform/audio/LeadingTag.h"
#include "platform/audio/Mp3FormatChange.h"
#include "platform/audio/Mp3XingHeader.h"
#include "platform/audio/Mp4AudioDecoder.h"
#include "platform/audio/NonFiniteSamples.h"
#include "platform/audio/OggStreamLayout.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
constexpr uint32_t mp4StepFrames = 1024;

// Everything but a regular file is refused before it is opened: opening a
// FIFO waits for a writer, and opening a device may act on it.
int openRegularFile(const std::filesystem::path& path, struct stat& status) {
    try {
        return foundation::openRegularFile(path, status);
    } catch (const foundation::PosixError& error) {
        const bool other = error.code() == EISDIR || error.code() == EINVAL;
        throw AudioFileError("Cannot open audio file " + path.string() + ": " +
                             (other ? std::string("not a regular file") : std::string(std::strerror(error.code()))));
    }
}

// A rate as its header gives it: whole numbers as such, others as the
// shortest text that reads back as the same number.
std::string rateText(double rate) {
    if (rate == std::floor(rate) && std::abs(rate) < 1e18) return std::to_string(static_cast<int64_t>(rate));
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, rate);
    return std::string(text, written.ptr);
}

// Refuses a rate or a channel count outside the ranges read, as a header or
// the library gives them.
void checkRateAndChannels(const std::filesystem::path& path, double rate, uint64_t channels) {
    const std::string refusal = "Cannot open audio file " + path.string() + ": ";
    if (std::isnan(rate)) throw AudioFileError(refusal + "its sample rate is not a number");
    if (std::isinf(rate)) throw AudioFileError(refusal + "its sample rate is infinite");
    if (!(rate >= minimumFileSampleRate && rate <= maximumFileSampleRate)) {
        throw AudioFileError(refusal + "its sample rate of " + rateText(rate) + " Hz lies outside the " +
                             std::to_string(static_cast<int>(minimumFileSampleRate)) + " to " +
                             std::to_string(static_cast<int>(maximumFileSampleRate)) +
                             " Hz that audio files are read at");
    }
    if (channels == 0) throw AudioFileError(refusal + "its header gives it no channels");
    if (channels > maximumFileChannelCount) {
        throw AudioFileError(refusal + "its " + std::to_string(channels) + " channels are more than the " +
                             std::to_string(maximumFileChannelCount) + " that audio files are read with");
    }
}

// What the library would make of a chunk header that cannot be true (a rate
// of NaN or 0, two blocks of samples, samples that start past the end) is an
// error in its own words or, worse, a file read as something it is not: the
// reader says what is wrong before the library sees the file.
void checkChunks(const AudioChunkWalk& walk, const std::filesystem::path& path) {
    const std::string refusal = "Cannot open audio file " + path.string() + ": ";
    if (walk.countBeforeAudio(walk.formatType()) > 1) {
        throw AudioFileError(refusal + "it holds more than one format chunk ('" + walk.formatType() +
                             "'), which leaves its format in doubt");
    }
    if (walk.audioChunk() && walk.countAfterAudio(walk.audioType()) > 0) {
        throw AudioFileError(refusal + "it holds more than one block of samples ('" + walk.audioType() +
                             "' chunks), which leaves in doubt which is its audio");
    }
    if (const auto& format = walk.format()) checkRateAndChannels(path, format->sampleRate, format->channels);
    if (walk.audioChunk() && walk.audioStart() > walk.audioEnd()) {
        throw AudioFileError(refusal + "its samples are said to start at byte " + std::to_string(walk.audioStart()) +
                             ", past its end at byte " + std::to_string(walk.audioEnd()));
    }
}

} // namespace

// What the library is given to read of one part of a file (the whole file,
// or one link of a chained Ogg file): the file's bytes past any leading tag,
// or the pages of one stream among others, laid end to end, with header
// fields corrected where they say nothing of where the audio ends or lag
// behind it (a CAF, WAV or AIFF data size) or claim what the frames are
// counted instead of (a FLAC total, an MP3 frame count).
struct AudioFileReader::View {
    struct Overlay {
        int64_t offset = 0;
        std::vector<unsigned char> bytes;
    };
    // The view's bytes from `viewOffset` are the file's from `fileOffset`.
    struct Extent {
        int64_t viewOffset = 0;
        int64_t fileOffset = 0;
        int64_t length = 0;
    };

    std::vector<Extent> extents;
    int64_t viewLength = 0;
    // At offsets of the view.
    std::vector<Overlay> overlays;
    // Bytes the view starts with in place of the file's, its extents
    // following them: a WAV header rewritten as RF64's, where the audio
    // outgrows what its 32-bit size can say.
    std::vector<unsigned char> head;
    // The file past its leading tag, as the library would read it unaided.
    Extent whole;
    // The overlay that sets the size of the audio, and whether the size it
    // replaces lagged behind the samples after it.
    std::optional<size_t> sizeOverlay;
    bool sizeLagged = false;
    std::optional<FlacStreamHeader> flac;
    std::optional<Mp3XingHeader> mp3;

    void addOverlay(int64_t offset, uint64_t value, int bytes, bool bigEndian) {
        Overlay overlay{offset, std::vector<unsigned char>(static_cast<size_t>(bytes))};
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            overlay.bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(value >> shift);
        }
        overlays.push_back(std::move(overlay));
    }
};

// One part of the file as the library reads it on its own, and its frames.
struct AudioFileReader::Part {
    View view;
    int64_t frames = 0;
};

// One of the two roads: libsndfile for what it reads, FFmpeg for the MP4
// files it refuses. libsndfile reads through the descriptor that was
// checked, as a view of it.
struct AudioFileReader::Handle : View {
    int descriptor = -1;
    // The file's size when it was opened.
    int64_t openedLength = 0;
    int64_t position = 0;
    // Where the library is not to learn the file's length: the MP3 decoder
    // then estimates none, and reads to the last frame there is.
    bool lengthHidden = false;
    int readErrno = 0;
    SF_VIRTUAL_IO io{};
    SNDFILE* file = nullptr;
    std::unique_ptr<Mp4AudioDecoder> mp4;

    ~Handle() {
        if (file) sf_close(file);
        if (descriptor >= 0) ::close(descriptor);
    }

    static Handle& of(void* user) { return *static_cast<Handle*>(user); }

    // Up to `count` bytes of the view at `offset`, its overlays in place;
    // fewer where the view ends or a read of the file fails.
    sf_count_t readAt(int64_t offset, unsigned char* bytes, sf_count_t count) {
        count = std::clamp<sf_count_t>(count, 0, viewLength - std::clamp<int64_t>(offset, 0, viewLength));
        sf_count_t done = 0;
        const auto headBytes = static_cast<int64_t>(head.size());
        if (offset >= 0 && offset < headBytes) {
            done = std::min<sf_count_t>(count, headBytes - offset);
            std::memcpy(bytes, head.data() + offset, static_cast<size_t>(done));
        }
        auto extent = std::upper_bound(extents.begin(), extents.end(), offset + done,
                                       [](int64_t at, const Extent& e) { return at < e.viewOffset + e.length; });
        while (done < count && extent != extents.end()) {
            const int64_t into = offset + done - extent->viewOffset;
            const auto wanted = static_cast<size_t>(std::min<int64_t>(count - done, extent->length - into));
            const ssize_t got = ::pread(descriptor, bytes + done, wanted, extent->fileOffset + into);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readErrno = errno;
            if (got <= 0) break;
            done += got;
            if (static_cast<size_t>(got) == wanted) ++extent;
        }
        for (const Overlay& overlay : overlays) {
            const int64_t from = std::max(overlay.offset, offset);
            const int64_t to = std::min(overlay.offset + static_cast<int64_t>(overlay.bytes.size()), offset + done);
            for (int64_t at = from; at < to; ++at)
                bytes[at - offset] = overlay.bytes[static_cast<size_t>(at - overlay.offset)];
        }
        return done;
    }

    sf_count_t readView(void* into, sf_count_t count) {
        const sf_count_t done = readAt(position, static_cast<unsigned char*>(into), count);
        position += done;
        return done;
    }

    // Whole reads of the view, for the readers of its headers.
    StreamReader stream() {
        return [this](int64_t offset, void* into, size_t count) {
            return count <= static_cast<size_t>(std::numeric_limits<sf_count_t>::max()) &&
                   readAt(offset, static_cast<unsigned char*>(into), static_cast<sf_count_t>(count)) ==
                       static_cast<sf_count_t>(count);
        };
    }

    // Opens the checked file as one view, from past its leading tag to its
    // end.
    void openFile(const std::filesystem::path& path) {
        struct stat status {};
        descriptor = openRegularFile(path, status);
        openedLength = status.st_size;
        const int64_t start = leadingTagBytes(descriptor, status.st_size);
        viewLength = status.st_size - start;
        whole = Extent{0, start, viewLength};
        extents = {whole};
        viewChunkedAudio(path);
    }

    // Reads the view's FLAC and MP3 headers, and hides from the library the
    // FLAC metadata the reader has no use for.
    void readHeaders() {
        flac = FlacStreamHeader::read(stream(), viewLength);
        if (flac) {
            for (const auto& block : flac->unusedBlocks) addOverlay(block.typeOffset, block.asPadding, 1, true);
        }
        mp3 = Mp3XingHeader::read(stream(), viewLength);
    }

    // CAF, WAV and AIFF files: a header that cannot be true is refused, and
    // the view's size of the audio is the one the walk judged, which the
    // library then reads to, in whole packets. The walk reads the view, so
    // that it starts past a leading tag and its offsets are the overlays'.
    void viewChunkedAudio(const std::filesystem::path& path) {
        const AudioChunkWalk::ByteReader read = [this](uint64_t offset, std::span<std::byte> into) -> size_t {
            if (offset > static_cast<uint64_t>(viewLength)) return 0;
            return static_cast<size_t>(readAt(static_cast<int64_t>(offset),
                                              reinterpret_cast<unsigned char*>(into.data()),
                                              static_cast<sf_count_t>(into.size())));
        };
        const auto walk = AudioChunkWalk::walk(read, viewLength);
        if (!walk) return;
        checkChunks(*walk, path);
        const auto& audio = walk->audioChunk();
        const auto& format = walk->format();
        const auto field = walk->sizeField();
        const bool wav = walk->container() == AudioChunkWalk::Container::riff ||
                         walk->container() == AudioChunkWalk::Container::rf64;
        // The extent of packets of many sizes is known only from a packet
        // table: such a CAF or AIFF-C file is left to the library.
        if (!audio || !field || (!wav && !(format && format->bytesPerPacket > 0))) return;
        // libsndfile reads BW64 as the RF64 it is, once it is named so.
        if (walk->container() == AudioChunkWalk::Container::rf64) addOverlay(0, 0x52463634, 4, true);
        int64_t end = walk->audioEnd();
        if (!walk->declaredSizeHolds()) {
            if (format && format->bytesPerPacket > 0) end -= (end - walk->audioStart()) % format->bytesPerPacket;
            viewLength = end;
            extents.front().length = end;
        }
        auto size = static_cast<uint64_t>(end - audio->body);
        sizeLagged = walk->declaredAudioEnd() && *walk->declaredAudioEnd() < end;
        if (walk->container() == AudioChunkWalk::Container::riff && size > 0xFFFFFFFF) {
            if (format && format->bytesPerFrame() > 0 && viewAsRf64(*walk, size)) return;
            // The most a 32-bit size can say, in whole 8-byte steps so that no
            // frame of up to 8 bytes is cut by it.
            size = 0xFFFFFFF8;
        }
        if (size == field->value) return;
        sizeOverlay = overlays.size();
        addOverlay(field->offset, size, field->bytes, field->bigEndian);
    }

    // The view of a WAV file whose audio outgrows a 32-bit size: an RF64
    // header of the same format, then its `size` bytes of samples.
    bool viewAsRf64(const AudioChunkWalk& walk, uint64_t size) {
        constexpr int64_t largestFormat = 1024;
        const auto& format = *walk.formatChunk();
        if (format.size > largestFormat) return false;
        std::vector<unsigned char> formatChunk(static_cast<size_t>(8 + format.size + (format.size & 1)), 0);
        if (readAt(format.offset, formatChunk.data(), 8 + format.size) != 8 + format.size) return false;
        const auto put = [&](uint64_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) head.push_back(static_cast<unsigned char>(value >> (8 * i)));
        };
        // Byte by byte: g++ 12 takes an insert of the four into the empty
        // head for an overflow.
        const auto tag = [&](const char* name) {
            for (int i = 0; i < 4; ++i) head.push_back(static_cast<unsigned char>(name[i]));
        };
        head.clear();
        tag("RF64");
        put(0xFFFFFFFF, 4);
        tag("WAVE");
        // The RIFF size (set below), the data size, the frames, no table.
        tag("ds64");
        put(28, 4);
        put(0, 8);
        put(size, 8);
        put(size / static_cast<uint64_t>(walk.format()->bytesPerFrame()), 8);
        put(0, 4);
        head.insert(head.end(), formatChunk.begin(), formatChunk.end());
        tag("data");
        put(0xFFFFFFFF, 4);
        const uint64_t riffSize = head.size() - 8 + size;
        for (int i = 0; i < 8; ++i) head[20 + static_cast<size_t>(i)] = static_cast<unsigned char>(riffSize >> (8 * i));
        const auto headBytes = static_cast<int64_t>(head.size());
        extents = {Extent{headBytes, whole.fileOffset + walk.audioStart(), static_cast<int64_t>(size)}};
        viewLength = headBytes + static_cast<int64_t>(size);
        return true;
    }

    // The file as it stands, its lagging size as written, so that the
    // library says how many frames that size holds.
    std::unique_ptr<Handle> asWritten(SF_INFO& info) const {
        auto other = copy();
        if (!other) return nullptr;
        if (sizeOverlay) other->overlays.erase(other->overlays.begin() + static_cast<std::ptrdiff_t>(*sizeOverlay));
        other->sizeOverlay.reset();
        other->head.clear();
        other->extents = {whole};
        other->viewLength = whole.length;
        other->openLibrary(info);
        return other->file ? std::move(other) : nullptr;
    }

    // A second view of the same file, its FLAC total hidden, so that the
    // library reads every frame there is.
    std::unique_ptr<Handle> withoutFlacTotal(SF_INFO& info) const {
        auto other = copy();
        if (!other) return nullptr;
        other->addOverlay(flac->packedFieldOffset, flac->packedFieldWithoutTotal(), 8, true);
        other->openLibrary(info);
        return other->file ? std::move(other) : nullptr;
    }

    // A second view of an MP3 file that says nothing of its length: no
    // Xing fields (the decoder takes a byte count there for the file's
    // length) and no end to seek to, so that the decoder reads every frame
    // there is, none of them trimmed.
    std::unique_ptr<Handle> withoutMp3Length(SF_INFO& info) const {
        auto other = copy();
        if (!other) return nullptr;
        if (mp3) other->addOverlay(mp3->flagsOffset, 0, 4, true);
        other->lengthHidden = true;
        other->openLibrary(info);
        return other->file ? std::move(other) : nullptr;
    }

    // A second view of an MP3 file whose Xing tag counts `frames`, so that
    // the decoder trims the encoder's delay and padding from the frames
    // there are.
    std::unique_ptr<Handle> withMp3FrameCount(uint32_t frames, SF_INFO& info) const {
        auto other = copy();
        if (!other) return nullptr;
        other->addOverlay(mp3->frameCountOffset, frames, 4, true);
        other->openLibrary(info);
        return other->file ? std::move(other) : nullptr;
    }

    // The same file through its own descriptor, showing `view` (this
    // handle's where none is given).
    std::unique_ptr<Handle> copy(const View* view = nullptr) const {
        auto other = std::make_unique<Handle>();
        other->descriptor = platform::foundation::copyDescriptor(descriptor);
        if (other->descriptor < 0) return nullptr;
        other->openedLength = openedLength;
        static_cast<View&>(*other) = view ? *view : static_cast<const View&>(*this);
        return other;
    }

    void openLibrary(SF_INFO& info) {
        io.get_filelen = [](void* user) -> sf_count_t { return of(user).viewLength; };
        io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
            Handle& handle = of(user);
            if (whence == SEEK_END && handle.lengthHidden) return -1;
            const sf_count_t base = whence == SEEK_CUR ? handle.position : whence == SEEK_END ? handle.viewLength : 0;
            // A header's word can be any number.
            if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
            handle.position = base + offset;
            return handle.position;
        };
        io.read = [](void* into, sf_count_t count, void* user) { return of(user).readView(into, count); };
        io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [](void* user) -> sf_count_t { return of(user).position; };
        position = 0;
        file = sf_open_virtual(&io, SFM_READ, &info, this);
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path, AudioFileReadOptions options)
    : handle_(std::make_unique<Handle>()), path_(path), maximumDuration_(options.maximumDuration) {
    handle_->openFile(path);
    std::vector<View> links = oggLinks(path);
    if (!links.empty()) static_cast<View&>(*handle_) = links.front();
    handle_->readHeaders();
    openFirstPart(path);
    if (links.size() > 1) openLaterParts(path, links);
}

std::vector<AudioFileReader::View> AudioFileReader::oggLinks(const std::filesystem::path& path) {
    const auto layout = OggStreamLayout::read(handle_->stream(), handle_->viewLength);
    if (!layout) return {};
    if (!layout->refusal.empty())
        throw AudioFileError("Cannot open audio file " + path.string() + ": " + layout->refusal);
    using Codec = OggStreamLayout::Codec;
    const auto& links = layout->links;
    // One stream of Vorbis or Opus alone, the common file, is read as it
    // stands.
    if (links.size() == 1 && !links.front().otherStreams &&
        (links.front().codec == Codec::vorbis || links.front().codec == Codec::opus)) {
        return {};
    }
    const int64_t start = handle_->whole.fileOffset;
    std::vector<View> views;
    for (const auto& link : links) {
        // A link of no audio (a video's, a skeleton's alone) holds nothing
        // to read; one of Speex holds audio that would be lost.
        if (link.codec == Codec::speex) {
            throw AudioFileError("Cannot open audio file " + path.string() +
                                 ": its Ogg stream holds Speex audio, which is not read");
        }
        if (link.codec == Codec::none) continue;
        View view;
        for (const auto& range : link.bytes) {
            view.extents.push_back({view.viewLength, start + range.offset, range.length});
            view.viewLength += range.length;
        }
        views.push_back(std::move(view));
    }
    if (views.empty()) {
        throw AudioFileError("Cannot open audio file " + path.string() +
                             ": its Ogg streams hold no Vorbis, Opus or FLAC audio");
    }
    return views;
}

void AudioFileReader::openFirstPart(const std::filesystem::path& path) {
    SF_INFO info{};
    handle_->openLibrary(info);
    if (!handle_->file) {
        const std::string refusal = openRefusal(*handle_);
        // An MP3 file whose frame count says too little for the encoder's
        // delay is refused by the library; its frames are counted instead.
        if (handle_->mp3 && handle_->mp3->frameCount && countMp3Length(path, false, std::nullopt)) return;
        // FFmpeg opens the file by name: the name of the checked descriptor
        // leaves nothing to swap in between, and it opens wherever the
        // descriptor itself could be, which was opened through such a name.
        const std::string checked = "/proc/self/fd/" + std::to_string(handle_->descriptor);
        if (!Mp4AudioDecoder::looksLikeMp4(checked)) {
            throw AudioFileError("Cannot open audio file " + path.string() + ": " + refusal);
        }
        try {
            handle_->mp4 = std::make_unique<Mp4AudioDecoder>(checked, maximumDuration_);
        } catch (const AudioFileError& error) {
            // The caller knows the file by its own name.
            std::string message = error.what();
            if (const auto at = message.find(checked); at != std::string::npos) {
                message.replace(at, checked.size(), path.string());
            }
            throw AudioFileError(message, error.kind());
        }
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
    checkFlacFrameRate(path, *handle_, info);
    // An MP3 file's length is a frame count that may be wrong or an
    // estimate from its size that is wrong for most: its frames are counted.
    const auto libraryLength = info.frames == SF_COUNT_MAX ? std::nullopt : std::optional<int64_t>(info.frames);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        checkMp3Formats(path);
        if (countMp3Length(path, true, libraryLength)) return;
    }
    const Measured measured = measure(path, handle_, info, maximumFrames_);
    length_ = measured.frames;
    lengthWasCounted_ = measured.counted;
    headerLengthOverruled_ = measured.claimed;
    endError_ = measured.error;
    // libsndfile gives nothing of an Ogg Vorbis file cut before its last
    // page; a file of audio bytes must not read as an empty success.
    if (measured.counted && length_ == 0 && endError_.empty() && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
        const std::string claim = info.frames == SF_COUNT_MAX
                                      ? "its length is not known"
                                      : "its header says " + std::to_string(info.frames) + " frames";
        throw AudioFileError("Cannot read audio file " + path.string() + ": " + claim +
                             " and no audio decodes from it");
    }
}

void AudioFileReader::checkFlacFrameRate(const std::filesystem::path& path, const Handle& handle,
                                         const SF_INFO& info) const {
    const auto& flac = handle.flac;
    if (flac && flac->firstFrameSampleRate && *flac->firstFrameSampleRate != static_cast<uint32_t>(info.samplerate)) {
        // Read at the header's rate, the audio would play at the wrong
        // speed and still pass for a success.
        throw AudioFileError("Cannot open audio file " + path.string() + ": its frames are coded at " +
                             std::to_string(*flac->firstFrameSampleRate) + " Hz where its header says " +
                             std::to_string(info.samplerate) + " Hz");
    }
}

AudioFileReader::Measured AudioFileReader::measure(const std::filesystem::path& path, std::unique_ptr<Handle>& handle,
                                                   const SF_INFO& info, int64_t limit) {
    // The library's word for a length it does not know (a FLAC stream whose
    // header says 0 samples, an Ogg file without its last page), and a
    // length past the most read that only the header says (an Ogg file's
    // last granule position, a FLAC total): the audio is counted, up to
    // that most, and where it ends before, it is believed.
    if (info.frames == SF_COUNT_MAX || info.frames > limit) {
        const FrameCount count = countFrames(*handle, path, limit);
        if (!returnToStart(*handle)) {
            throw AudioFileError("Cannot open audio file " + path.string() +
                                 ": it cannot return to its start after its length was counted");
        }
        const auto claimed = info.frames == SF_COUNT_MAX ? std::nullopt : std::optional<int64_t>(info.frames);
        return {count.frames, true, claimed, count.error};
    }
    // A FLAC total is a claim the frames need not bear out: they are
    // counted, with the total hidden from the library, and believed where
    // they read cleanly to their end. Where the count meets damage, the
    // file is read as it stands and fails there.
    if (handle->flac && handle->flac->totalSamples != 0) {
        SF_INFO counting{};
        auto uncounted = handle->withoutFlacTotal(counting);
        if (uncounted && counting.samplerate == info.samplerate && counting.channels == info.channels) {
            const FrameCount count = countFrames(*uncounted, path, limit);
            if (count.error.empty() && returnToStart(*uncounted)) {
                handle = std::move(uncounted);
                const auto claimed = count.frames != info.frames ? std::optional<int64_t>(info.frames) : std::nullopt;
                return {count.frames, true, claimed, {}};
            }
        }
    }
    // A chunk size that lagged behind the samples written after it was read
    // past: what it claimed is said once.
    if (handle->sizeLagged) {
        SF_INFO written{};
        const auto asWritten = handle->asWritten(written);
        if (asWritten && written.frames >= 0 && written.frames < info.frames) {
            return {info.frames, false, written.frames, {}};
        }
    }
    return {info.frames, false, std::nullopt, {}};
}

void AudioFileReader::openLaterParts(const std::filesystem::path& path, const std::vector<View>& links) {
    parts_.push_back(Part{static_cast<const View&>(*handle_), length_});
    int64_t claimed = headerLengthOverruled_.value_or(length_);
    bool overruled = headerLengthOverruled_.has_value();
    for (size_t link = 1; link < links.size() && endError_.empty(); ++link) {
        auto part = handle_->copy(&links[link]);
        if (!part) throw AudioFileError("Cannot open audio file " + path.string() + ": " + std::strerror(errno));
        part->readHeaders();
        SF_INFO info{};
        part->openLibrary(info);
        if (!part->file) {
            // The audio before it is whole; reading stops where it starts.
            endError_ = "Cannot read audio file " + path.string() + ": its Ogg link at " + secondsText(length_) +
                        " seconds cannot be read: " + openRefusal(*part);
            break;
        }
        if (info.samplerate != static_cast<int>(processingFormat_.sampleRate) ||
            info.channels != static_cast<int>(processingFormat_.channelCount)) {
            throw formatChange(path, length_, info.samplerate, info.channels);
        }
        checkFlacFrameRate(path, *part, info);
        const Measured measured = measure(path, part, info, maximumFrames_ - length_);
        parts_.push_back(Part{static_cast<const View&>(*part), measured.frames});
        length_ += measured.frames;
        lengthWasCounted_ = lengthWasCounted_ || measured.counted;
        claimed += measured.claimed.value_or(measured.frames);
        overruled = overruled || measured.claimed.has_value();
        endError_ = measured.error;
    }
    if (overruled) headerLengthOverruled_ = claimed;
}

void AudioFileReader::setMaximumFrames() {
    const double duration = std::max(0.0, maximumDuration_);
    const double frames =
        std::floor(std::min(duration * processingFormat_.sampleRate,
                            duration * maximumDecodedSamplesPerSecond / processingFormat_.channelCount));
    maximumFrames_ =
        frames >= 9e18 || std::isnan(frames) ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(frames);
}

void AudioFileReader::checkMp3Formats(const std::filesystem::path& path) const {
    // Files of other rates or channels joined end to end: the decoder would
    // end the audio at the first frame of another format.
    if (const auto change = Mp3FormatChange::find(handle_->stream(), handle_->viewLength)) {
        throw formatChange(path, change->framesBefore, static_cast<int>(change->newSampleRate),
                           static_cast<int>(change->newChannels));
    }
}

bool AudioFileReader::countMp3Length(const std::filesystem::path& path, bool opened,
                                     std::optional<int64_t> headerLength) {
    SF_INFO counting{};
    auto uncounted = handle_->withoutMp3Length(counting);
    if (!uncounted || counting.samplerate < 1 || counting.channels < 1) return false;
    if (opened) {
        if (counting.samplerate != static_cast<int>(processingFormat_.sampleRate) ||
            counting.channels != static_cast<int>(processingFormat_.channelCount)) {
            return false;
        }
    } else {
        processingFormat_ = AudioFormat::standard(counting.samplerate, static_cast<uint32_t>(counting.channels));
        checkFormat(path);
        setMaximumFrames();
        checkMp3Formats(path);
    }
    const FrameCount count = countFrames(*uncounted, path, maximumFrames_);
    if (!count.error.empty()) {
        // Where the file opened as it stands, it is read so and fails at
        // the damage; where it did not, the frames before the damage are
        // what there is, and the error comes after them.
        if (opened) return false;
        endError_ = count.error;
    }
    const auto& xing = handle_->mp3;
    if (count.error.empty() && xing && xing->frameCount) {
        const int64_t frames = (count.frames + xing->samplesPerFrame - 1) / xing->samplesPerFrame;
        if (headerLength && frames == *xing->frameCount) {
            length_ = *headerLength;
            checkLength(path);
            return true;
        }
        if (*xing->frameCount != 0) {
            headerLengthOverruled_ = headerLength.value_or(int64_t{*xing->frameCount} * xing->samplesPerFrame);
        }
        // With the count the frames bear out, the decoder trims the
        // encoder's delay and padding as it would have.
        SF_INFO trimmedInfo{};
        auto trimmed = frames <= std::numeric_limits<uint32_t>::max()
                           ? handle_->withMp3FrameCount(static_cast<uint32_t>(frames), trimmedInfo)
                           : nullptr;
        if (trimmed && trimmedInfo.samplerate == counting.samplerate && trimmedInfo.channels == counting.channels &&
            trimmedInfo.frames >= 0 && trimmedInfo.frames <= count.frames) {
            handle_ = std::move(trimmed);
            length_ = trimmedInfo.frames;
            lengthWasCounted_ = true;
            return true;
        }
    }
    if (!returnToStart(*uncounted)) {
        if (opened) return false;
        throw AudioFileError("Cannot open audio file " + path.string() +
                             ": it cannot return to its start after its length was counted");
    }
    handle_ = std::move(uncounted);
    length_ = count.frames;
    lengthWasCounted_ = true;
    return true;
}

AudioFileError AudioFileReader::longerThanAllowed(const std::filesystem::path& path) const {
    const double seconds = static_cast<double>(maximumFrames_) / processingFormat_.sampleRate;
    // Where the samples to decode bound it before the duration does.
    const bool byWork = std::floor(std::max(0.0, maximumDuration_) * processingFormat_.sampleRate) >
                        static_cast<double>(maximumFrames_);
    return AudioFileError("Cannot read audio file " + path.string() + ": its audio lasts longer than the " +
                              std::to_string(static_cast<int64_t>(std::floor(seconds))) + " seconds it may be read to" +
                              (byWork ? " at " + std::to_string(static_cast<int64_t>(processingFormat_.sampleRate)) +
                                            " Hz in " + std::to_string(processingFormat_.channelCount) + " channels"
                                      : std::string()),
                          AudioFileError::Kind::longerThanAllowed);
}

AudioFileError AudioFileReader::formatChange(const std::filesystem::path& path, int64_t framesBefore, int sampleRate,
                                             int channels) const {
    const auto describe = [](int64_t rate, int64_t count) {
        return std::to_string(rate) + " Hz in " + std::to_string(count) + (count == 1 ? " channel" : " channels");
    };
    return AudioFileError("Cannot open audio file " + path.string() + ": its audio changes from " +
                          describe(static_cast<int64_t>(processingFormat_.sampleRate), processingFormat_.channelCount) +
                          " to " + describe(sampleRate, channels) + " at " + secondsText(framesBefore) +
                          " seconds, and a file is read at one rate and channel count");
}

std::string AudioFileReader::secondsText(int64_t frames) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(frames) / processingFormat_.sampleRate);
    return text;
}

void AudioFileReader::checkLength(const std::filesystem::path& path) const {
    if (length_ > maximumFrames_) throw longerThanAllowed(path);
}

void AudioFileReader::checkFormat(const std::filesystem::path& path) const {
    checkRateAndChannels(path, processingFormat_.sampleRate, processingFormat_.channelCount);
}

AudioFileReader::FrameCount AudioFileReader::countFrames(Handle& handle, const std::filesystem::path& path,
                                                         int64_t limit) {
    const uint32_t channels = processingFormat_.channelCount;
    interleaved_.resize(interleavedSamples);
    const auto piece = static_cast<sf_count_t>(interleavedSamples / channels);
    FrameCount count;
    while (true) {
        const sf_count_t got = sf_readf_float(handle.file, interleaved_.data(), piece);
        if (got < 0 || (got < piece && sf_error(handle.file) != SF_ERR_NO_ERROR)) {
            count.error = std::string("Cannot read audio file: ") + sf_strerror(handle.file);
            if (got > 0) count.frames += got;
            break;
        }
        count.frames += got;
        // Counting stops where the length could no longer be read.
        if (count.frames > limit) throw longerThanAllowed(path);
        if (got < piece) break;
    }
    // A failed read of the file ends the count like damage does: the frames
    // before it read, the failure comes where they end.
    if (handle.readErrno != 0) {
        if (count.error.empty())
            count.error = std::string("Cannot read audio file: ") + std::strerror(handle.readErrno);
        handle.readErrno = 0;
    }
    return count;
}

bool AudioFileReader::returnToStart(Handle& handle) const {
    if (sf_seek(handle.file, 0, SEEK_SET) == 0) return true;
    // A decoder that lost its way at damage may not seek back: the file is
    // opened anew then, through the same checked descriptor and view.
    sf_close(handle.file);
    SF_INFO info{};
    handle.openLibrary(info);
    return handle.file && info.samplerate == static_cast<int>(processingFormat_.sampleRate) &&
           info.channels == static_cast<int>(processingFormat_.channelCount);
}

std::string AudioFileReader::openRefusal(const Handle& handle) {
    if (handle.readErrno != 0) return std::strerror(handle.readErrno);
    // The library reads a view of a regular file already opened: its word
    // that the file does not exist or is no regular file only means that
    // it found nothing there it reads.
    constexpr int libraryNoFile = 7;
    const std::string reason = "its format is not recognised or the file is damaged";
    return sf_error(nullptr) == libraryNoFile ? reason : reason + " (" + sf_strerror(nullptr) + ")";
}

AudioFileReader::~AudioFileReader() = default;

int AudioFileReader::duplicateFileDescriptor() const {
    return handle_->descriptor < 0 ? -1 : platform::foundation::copyDescriptor(handle_->descriptor);
}

std::optional<std::string> AudioFileReader::openPart(size_t part) {
    int64_t start = 0;
    for (size_t before = 0; before < part; ++before) start += parts_[before].frames;
    auto opened = handle_->copy(&parts_[part].view);
    SF_INFO info{};
    if (opened) opened->openLibrary(info);
    if (!opened || !opened->file || info.samplerate != static_cast<int>(processingFormat_.sampleRate) ||
        info.channels != static_cast<int>(processingFormat_.channelCount)) {
        return "Cannot read audio file: its Ogg link at " + secondsText(start) + " seconds can no longer be opened";
    }
    handle_ = std::move(opened);
    partStart_ = start;
    currentPart_ = part;
    return std::nullopt;
}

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
    uint32_t got = 0;
    while (got < wanted) {
        if (decodedFrames_ == 0 && !decodePiece()) break;
        const uint32_t take = std::min(decodedFrames_, wanted - got);
        for (uint32_t channel = 0; channel < channels; ++channel) {
            const float* from = decoded_.data() + size_t{channel} * decodedCapacity_ + decodedStart_;
            std::copy(from, from + take, buffer.floatChannelData(channel) + got);
        }
        decodedStart_ += take;
        decodedFrames_ -= take;
        got += take;
    }
    if (got == 0) {
        if (pendingError_) throw AudioFileError(*pendingError_);
        // Another program cut the file while it was read: the header did not
        // overstate its audio, the audio went.
        if (const auto shortened = shortenedError(framePosition_)) throw AudioFileError(*shortened);
        // The library ended the audio cleanly before the header's length: the
        // audio is believed, and the length is what it held.
        if (!headerLengthOverruled_) headerLengthOverruled_ = length_;
        length_ = framePosition_;
        return;
    }
    for (uint32_t channel = 0; channel < channels; ++channel) {
        nonFiniteSamplesReplaced_ += silenceNonFiniteSamples(buffer.floatChannelData(channel), got);
        outOfRangeSamplesClipped_ += clipToFullScale(buffer.floatChannelData(channel), got);
    }
    buffer.setFrameLength(got);
    framePosition_ += got;
}

std::optional<std::string> AudioFileReader::shortenedError(int64_t frame) const {
    struct stat status {};
    if (handle_->descriptor < 0 || ::fstat(handle_->descriptor, &status) != 0 ||
        status.st_size >= handle_->openedLength) {
        return std::nullopt;
    }
    return "Cannot read audio file " + path_.string() +
           ": it was shortened while it was read (its audio ends at frame " + std::to_string(frame) + " of " +
           std::to_string(length_) + ")";
}

bool AudioFileReader::decodePiece() {
    if (pendingError_) return false;
    const uint32_t channels = processingFormat_.channelCount;
    decodedCapacity_ = static_cast<uint32_t>(interleavedSamples / channels);
    decoded_.resize(size_t{decodedCapacity_} * channels);
    decodedStart_ = 0;
    decodedFrames_ = 0;
    if (handle_->mp4) {
        // In steps of about one AAC frame, as a failing step gives nothing
        // of what it decoded.
        channelPointers_.resize(channels);
        try {
            while (decodedFrames_ < decodedCapacity_) {
                for (uint32_t channel = 0; channel < channels; ++channel) {
                    channelPointers_[channel] = decoded_.data() + size_t{channel} * decodedCapacity_ + decodedFrames_;
                }
                const uint32_t got = handle_->mp4->read(channelPointers_.data(),
                                                        std::min(mp4StepFrames, decodedCapacity_ - decodedFrames_));
                if (got == 0) break;
                decodedFrames_ += got;
            }
        } catch (const AudioFileError& error) {
            pendingError_ = error.localizedDescription();
        }
    } else {
        interleaved_.resize(interleavedSamples);
        auto piece = static_cast<sf_count_t>(decodedCapacity_);
        sf_count_t got = 0;
        while (true) {
            if (!parts_.empty()) {
                // Each part gives its own frames and no more, so that a seek
                // finds every frame where reading through finds it.
                const int64_t partEnd = partStart_ + parts_[currentPart_].frames;
                if (decodedUpTo_ >= partEnd) {
                    if (currentPart_ + 1 >= parts_.size()) break;
                    pendingError_ = openPart(currentPart_ + 1);
                    if (pendingError_) break;
                    continue;
                }
                piece = std::min<sf_count_t>(decodedCapacity_, partEnd - decodedUpTo_);
            }
            got = sf_readf_float(handle_->file, interleaved_.data(), piece);
            if (got < 0 || (got < piece && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
                pendingError_ = std::string("Cannot read audio file: ") + sf_strerror(handle_->file);
                break;
            }
            if (got > 0 || parts_.empty()) break;
            // A part cut off while it was read ends the audio there, as a
            // file of one part does.
            pendingError_ = shortenedError(decodedUpTo_);
            if (pendingError_) break;
            // A part the library ends cleanly before its length: the audio is
            // believed, and the parts after it follow on.
            const int64_t lost = partStart_ + parts_[currentPart_].frames - decodedUpTo_;
            if (!headerLengthOverruled_) headerLengthOverruled_ = length_;
            parts_[currentPart_].frames -= lost;
            length_ -= lost;
        }
        decodedFrames_ = got > 0 ? static_cast<uint32_t>(got) : 0;
        decodedUpTo_ += decodedFrames_;
        for (uint32_t channel = 0; channel < channels; ++channel) {
            float* to = decoded_.data() + size_t{channel} * decodedCapacity_;
            for (uint32_t frame = 0; frame < decodedFrames_; ++frame) {
                to[frame] = interleaved_[size_t{frame} * channels + channel];
            }
        }
    }
    // The library takes a failed read of the file for its end.
    if (handle_->readErrno != 0) {
        if (!pendingError_) pendingError_ = std::string("Cannot read audio file: ") + std::strerror(handle_->readErrno);
        handle_->readErrno = 0;
    }
    return decodedFrames_ > 0;
}

void AudioFileReader::seek(int64_t frame) {
    if (frame < 0 || frame > length_) {
        throw AudioFileError("Frame " + std::to_string(frame) + " lies outside the audio file");
    }
    int64_t within = frame;
    if (!parts_.empty()) {
        // The part that holds the frame, or the last one at the end.
        size_t part = 0;
        int64_t start = 0;
        while (part + 1 < parts_.size() && frame >= start + parts_[part].frames) start += parts_[part++].frames;
        if (part != currentPart_) {
            if (const auto failure = openPart(part)) throw AudioFileError(*failure);
        }
        within = frame - partStart_;
    }
    if (handle_->mp4) {
        handle_->mp4->seek(frame);
    } else if (sf_seek(handle_->file, within, SEEK_SET) < 0) {
        // A view that hides the file's length from the decoder cannot seek:
        // it reads its way there from the start, as reading through would.
        const std::string refusal = std::string("Cannot seek in audio file: ") + sf_strerror(handle_->file);
        if (!returnToStart(*handle_)) throw AudioFileError(refusal);
        interleaved_.resize(interleavedSamples);
        const auto piece = static_cast<sf_count_t>(interleavedSamples / processingFormat_.channelCount);
        for (int64_t skipped = 0; skipped < within;) {
            const sf_count_t got =
                sf_readf_float(handle_->file, interleaved_.data(), std::min<int64_t>(piece, within - skipped));
            if (got <= 0) throw AudioFileError(refusal);
            skipped += got;
        }
    }
    framePosition_ = frame;
    decodedUpTo_ = frame;
    decodedFrames_ = 0;
    pendingError_.reset();
}

} // namespace platform::audio
