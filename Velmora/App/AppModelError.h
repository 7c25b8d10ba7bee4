#pragma once

#include "worker-protocol/Error.h"

namespace velmora {

// The controller's own failure: too little room is left for the audio of
// unfinished dictations to start another one.
class AppModelError : public Error {
public:
    enum class Kind { recoveryStorageFull };

    static AppModelError recoveryStorageFull() { return AppModelError(Kind::recoveryStorageFull); }

    Kind kind() const { return kind_; }
    std::string_view typeName() const noexcept override { return "AppModelError"; }

private:
    explicit AppModelError(Kind kind);
    Kind kind_;
};

} // namespace velmora
