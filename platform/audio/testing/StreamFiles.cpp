#include "platform/audio/testing/StreamFiles.h"

#include "platform/audio/testing/SoundFiles.h"

#include <cstring>
#include <stdexcept>

namespace platform::audio::testing {
void prependId3Tag(const std::filesystem::path& path, uint32_t bodyBytes, bool withFooter) {
    if (bodyBytes < 32 || bodyBytes >= (1u << 28)) throw std::runtime_error("an ID3v2 body of 32 bytes to 256 MB");
    const uint8_t version = withFooter ? 4 : 3;
    std::vector<uint8_t> header{'I', 'D', '3', version, 0, static_cast<uint8_t>(withFooter ? 0x10 : 0)};
    for (int shift = 21; shift >= 0; shift -= 7) header.push_back(static_cast<uint8_t>((bodyBytes >> shift) & 0x7F));
    // A title frame ("TIT2", a size, flags, Latin-1 text), then padding.
    std::vector<uint8_t> body{'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 't', 'a', 'k', 'e', '1'};
    body.resize(bodyBytes, 0);
    std::vector<uint8_t> tagged = header;
    tagged.insert(tagged.end(), body.begin(), body.end());
    if (withFooter) {
        std::vector<uint8_t> footer = header;
        std::memcpy(footer.data(), "3DI", 3);
        tagged.insert(tagged.end(), footer.begin(), footer.end());
    }
    const auto audio = readFileBytes(path);
    tagged.insert(tagged.end(), audio.begin(), audio.end());
    writeFileBytes(path, tagged);
}

} // namespace platform::audio::testing
