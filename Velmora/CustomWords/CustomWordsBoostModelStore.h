#pragma once

#include "Velmora/CustomWords/CustomWordsBoostModelState.h"
#include "Velmora/CustomWords/CustomWordsBoostModelStoreConfiguration.h"
#include "platform/net/FileDownloadSession.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace velmora {

// The custom-words model on disk: downloaded in ranged chunks into a hidden
// partial file that survives interruptions (each answer's body goes
// through a file of its own first, so no more than one chunk is ever held
// in memory), proved by size and SHA-256,
// moved into place and remembered by a hidden marker holding the file's
// identity, so the installed test costs one attribute read. The folder is
// its only state.
class CustomWordsBoostModelStore {
public:
    explicit CustomWordsBoostModelStore(CustomWordsBoostModelStoreConfiguration configuration);

    const CustomWordsBoostModelStoreConfiguration& configuration() const { return configuration_; }

    // `installed`, or `notInstalled` with the partial bytes.
    CustomWordsBoostModelState currentState() const;
    bool isInstalled() const;
    std::int64_t storedByteCount() const;
    // The partial file's size within 0 and the model's size; 0 without one.
    std::int64_t partialByteCount() const;
    // Removes the model, its marker and the partial file; never fails.
    void deleteStoredData() const;

    // Downloads, verifies and installs the model, reporting each state.
    // Throws CustomWordsBoostDownloadFailure, CancellationError once `stop`
    // is requested (every chunk already appended stays), or
    // ipc::ParakeetDownloadRangeError when the store's own numbers are
    // inconsistent.
    void install(const std::function<void(const CustomWordsBoostModelState&)>& progress, std::stop_token stop = {});

    std::filesystem::path modelFileURL() const;
    std::filesystem::path partialFileURL() const;
    std::filesystem::path markerFileURL() const;

private:
    std::int64_t preparePartialFile() const;
    std::int64_t downloadChunk(platform::net::FileDownloadSession& session, std::int64_t lower, std::int64_t upper,
                               std::stop_token stop) const;
    void append(const std::string& bytes, std::int64_t expectedOffset) const;
    void verifyAndInstall() const;
    void waitRetryDelay(double seconds, std::stop_token stop) const;

    CustomWordsBoostModelStoreConfiguration configuration_;
};

} // namespace velmora
