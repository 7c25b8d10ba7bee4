#pragma once

#include "worker-protocol/Error.h"

#include <string_view>

namespace velmora {

class LaunchAtLoginControllerError : public velmora::Error {
public:
    enum class Kind {
        // The service cannot find the application.
        serviceUnavailable,
        // A register or unregister call returned without error, but the
        // status afterwards is not the one asked for.
        stateDidNotChange,
    };

    static LaunchAtLoginControllerError serviceUnavailable() {
        return LaunchAtLoginControllerError(Kind::serviceUnavailable);
    }
    static LaunchAtLoginControllerError stateDidNotChange() {
        return LaunchAtLoginControllerError(Kind::stateDidNotChange);
    }

    Kind kind() const { return kind_; }
    std::string_view typeName() const noexcept override { return "LaunchAtLoginControllerError"; }
    bool operator==(const LaunchAtLoginControllerError& other) const { return kind_ == other.kind_; }

private:
    explicit LaunchAtLoginControllerError(Kind kind);

    Kind kind_;
};

} // namespace velmora
