#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace velmora::ipc {

// Whether the worker stays for the next request after a response, or ends
// right after writing it.
enum class ParakeetWorkerDisposition { keepAlive, restart };

constexpr auto jsonNames(ParakeetWorkerDisposition) {
    return std::array{
        std::pair{ParakeetWorkerDisposition::keepAlive, std::string_view("keepAlive")},
        std::pair{ParakeetWorkerDisposition::restart, std::string_view("restart")},
    };
}

} // namespace velmora::ipc
