#pragma once

#include "worker-protocol/ParakeetIPCJSON.h"

#include <filesystem>

namespace velmora::ipc {

// The language-identification channel's message files, read and written
// exactly as every other worker channel's messages.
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
