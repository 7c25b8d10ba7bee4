#pragma once

#include "Korvane/Error.h"

namespace korvane {

// Why a token subscription ended or a revision was refused.
class SlidingWindowTokenStreamError : public Error {
public:
    enum class Kind {
        // A recognizer serves one token subscriber in its life.
        multipleSubscribers,
        // Subscribed after audio was accepted or the stream closed, or a
        // second job was started.
        unavailableJob,
        // A window's token timings did not match its ids, or there was no
        // decoder to form an update with.
        invalidNativeUpdate,
        // A revision would break the rules a subscriber relies on.
        invalidLineage,
    };

    explicit SlidingWindowTokenStreamError(Kind kind);

    static SlidingWindowTokenStreamError multipleSubscribers() {
        return SlidingWindowTokenStreamError(Kind::multipleSubscribers);
    }
    static SlidingWindowTokenStreamError unavailableJob() {
        return SlidingWindowTokenStreamError(Kind::unavailableJob);
    }
    static SlidingWindowTokenStreamError invalidNativeUpdate() {
        return SlidingWindowTokenStreamError(Kind::invalidNativeUpdate);
    }
    static SlidingWindowTokenStreamError invalidLineage() {
        return SlidingWindowTokenStreamError(Kind::invalidLineage);
    }

    Kind kind() const { return kind_; }
    std::string_view typeName() const noexcept override { return "SlidingWindowTokenStreamError"; }

    bool operator==(const SlidingWindowTokenStreamError& other) const { return kind_ == other.kind_; }

    static std::string describe(Kind kind);

private:
    Kind kind_;
};

} // namespace korvane
