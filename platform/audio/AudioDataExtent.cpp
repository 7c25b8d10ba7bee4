/*
 * Turns the chunk walk's judgement of where the samples lie into byte offsets of the file. The
 * path overload opens the file and leaves the measuring to the descriptor overload. The frame
 * check builds on both and answers false where there is no extent.
 */
#include "platform/audio/AudioDataExtent.h"

#include "platform/audio/AudioChunkWalk.h"
#include "platform/audio/LeadingTag.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform::audio {

std::optional<AudioDataExtent> AudioDataExtent::measure(int descriptor, int64_t fileLength) {
    // The chunks start past the ID3v2 tags the reader skips, as it walks
    // them.
    const int64_t start = leadingTagBytes(descriptor, fileLength);
    const auto walk = AudioChunkWalk::walk(descriptor, fileLength, start);
    if (!walk || !walk->audioChunk() || !walk->format()) return std::nullopt;
    const int64_t bytesPerFrame = walk->format()->bytesPerFrame();
    // frames() divides by this size, so 0 must not get through. Samples starting exactly at the
    // end pass, as 0 frames.
    if (bytesPerFrame == 0 || walk->audioStart() > fileLength - start) return std::nullopt;
    // Walk offsets count from `start`: after a 100-byte tag, samples at 44 begin at byte 144.
    return AudioDataExtent{start + walk->audioStart(), start + walk->audioEnd(), bytesPerFrame,
                           walk->declaredSizeHolds()};
}

std::optional<AudioDataExtent> AudioDataExtent::measure(const std::filesystem::path& path) {
    struct stat status {};
    int descriptor;
    try {
        descriptor = foundation::openRegularFile(path, status);
    } catch (const foundation::PosixError&) {
        return std::nullopt;
    }
    const auto extent = measure(descriptor, status.st_size);
    ::close(descriptor);
    return extent;
}

bool AudioDataExtent::accountsForEveryFrame(const std::filesystem::path& path, int64_t framesRead) {
    const auto extent = measure(path);
    // Division drops a partial last frame: 1003 bytes at 4 a frame need 250 frames read.
    return extent && extent->frames() <= framesRead;
}

} // namespace platform::audio
