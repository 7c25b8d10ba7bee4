/*
 * Builds a small fake model, puts it on a loopback hub and fills in a store configuration that
 * matches it, so download tests need no outside server. The constructor does all of this in order:
 * the bytes first, then the hosted file, then the digest and descriptor made from the same bytes.
 */
#include "Velmora/CustomWords/testing/LoopbackCustomWordsModel.h"

#include "platform/crypto/Digest.h"

#include <random>

namespace velmora::testing {

namespace fs = std::filesystem;
using platform::testing::HubFault;

std::vector<LoopbackCustomWordsModel::SlowChunk> LoopbackCustomWordsModel::slowChunks() {
    return {
        {"a byte every 100 ms", HubFault::normal().throttled(1, std::chrono::milliseconds(100))},
        {"100 bytes, then nothing", HubFault::normal().holdingAfter(100)},
    };
}

platform::net::MinimumTransferRate LoopbackCustomWordsModel::slowChunkTransferRate() {
    return {200, 0.5};
}

LoopbackCustomWordsModel::LoopbackCustomWordsModel(platform::testing::LoopbackHub& hub, const std::string& path,
                                                   const fs::path& folder) {
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    content.resize(static_cast<std::size_t>(byteCount));
    for (auto& byte : content) byte = static_cast<char>(random());
    hub.putResource(path, platform::testing::HostedFile{content});

    platform::crypto::Digest digest = platform::crypto::Digest::sha256();
    // The digest is taken from the hosted bytes themselves, so a complete download matches the
    // descriptor.
    digest.update(content);
    configuration.directoryURL = folder / "Models" / "custom-words";
    configuration.model = {"custom", fs::path(path).filename().string(), byteCount, digest.finishHex()};
    configuration.sourceURL = hub.url(path);
    // 5000 bytes in chunks of 1024 make five chunks, the last with 904 bytes, so both full and
    // partial chunks occur.
    configuration.chunkByteCount = chunkByteCount;
    configuration.requestTimeout = 10;
    configuration.retryDelays = {0.01, 0.02};
    configuration.makeSession = [] { return platform::net::URLSession(); };
    configuration.availableBytes = [](const fs::path&) { return std::optional<std::int64_t>(); };
}

} // namespace velmora::testing
