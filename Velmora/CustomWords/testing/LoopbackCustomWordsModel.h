#pragma once

#include "Velmora/CustomWords/CustomWordsBoostModelStoreConfiguration.h"
#include "platform/net/MinimumTransferRate.h"
#include "platform/testing/LoopbackHub.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

// A custom-words model of random bytes on a loopback model hub, and a store
// configuration that downloads it below `folder`/Models/custom-words in
// small chunks, with a short request time-out, short pauses between
// attempts and no free-space reading.
struct LoopbackCustomWordsModel {
    static constexpr std::int64_t byteCount = 5000;
    static constexpr std::int64_t chunkByteCount = 1024;

    // A chunk that comes too slowly for `slowChunkTransferRate`.
    struct SlowChunk {
        const char* what;
        platform::testing::HubFault fault;
    };
    // The two ways a server is too slow: a trickle that never trips an idle
    // time-out, and a few bytes followed by nothing.
    static std::vector<SlowChunk> slowChunks();
    // Low enough for a normal chunk, and ending each slow chunk's attempt
    // after one window.
    static platform::net::MinimumTransferRate slowChunkTransferRate();

    // Hosts the model at `path` of `hub`; the last part of the path names
    // the model's file.
    LoopbackCustomWordsModel(platform::testing::LoopbackHub& hub, const std::string& path,
                             const std::filesystem::path& folder);

    std::string content;
    CustomWordsBoostModelStoreConfiguration configuration;
};

} // namespace velmora::testing
