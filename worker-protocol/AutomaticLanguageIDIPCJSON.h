#pragma once

#include "worker-protocol/ParakeetIPCJSON.h"

#include <filesystem>

namespace velmora::ipc {

// The language-identification channel's message files, read and written
// exactly as every other worker channel's messages: its writeAtomically is
// ParakeetIPCJSON::writeMessage (atomic, never flushed), as the channel
// carries nothing that outlives its two programs.
struct AutomaticLanguageIDIPCJSON {
    template <class T>
    static T read(const std::filesystem::path& from) {
        return ParakeetIPCJSON::read<T>(from);
    }

    template <class T>
    static void writeAtomically(const T& record, const std::filesystem::path& to) {
        ParakeetIPCJSON::writeMessage(record, to);
    }
};

} // namespace velmora::ipc
