#pragma once

#include <cstdint>

namespace platform::audio {

// The bytes of the ID3v2 tags that open a file (tagged music collections put
// them before FLAC, WAV and MP3 audio alike), footers included: the audio
// library skips them before it looks at the format, so the stream it reads,
// and every check of its header, starts after them. Only whole tags of the
// versions the library skips (2.2 to 2.4) count; 0 where the file starts
// with its stream. Read with pread from the file open at `descriptor`,
// `fileLength` bytes long.
int64_t leadingTagBytes(int descriptor, int64_t fileLength);

} // namespace platform::audio
