#pragma once

#include "platform/system/PrivacyAuthorization.h"
#include "platform/system/RememberedAnswer.h"

#include <functional>
#include <memory>

namespace platform::system {

// A privacy authorization whose standing can be read without waiting for
// the service that decides it (the sound server may take its whole time-out
// to answer, or never be there): two faces over one source, sharing the last
// standing the source gave (a RememberedAnswer).
//
// `withoutWaiting()` is for readers that must not wait (the main thread of
// a program): its authorizationStatus() answers at once with the standing
// known, `before` until the source has answered, and asks the source again
// on a thread of its own, one question at a time. `asking()` is for
// requests, which run off the main thread and must decide on a fresh
// answer: it asks the source itself and keeps what it answered. Either way a
// new standing is told to the change handler, on the thread that learnt it.
// The faces may outlive this object; a question under way ends by itself
// (the source bounds it), and nobody waits for it.
class RememberedAuthorization {
public:
    explicit RememberedAuthorization(std::shared_ptr<PrivacyAuthorization> source,
                                     AuthorizationStatus before = AuthorizationStatus::notDetermined);

    std::shared_ptr<PrivacyAuthorization> withoutWaiting() const;
    std::shared_ptr<PrivacyAuthorization> asking() const;
    // Any thread; replaces the handler before.
    void setChangeHandler(std::function<void()> changed) const { standing_.setChangeHandler(std::move(changed)); }

private:
    class WithoutWaiting;
    class Asking;
    std::shared_ptr<PrivacyAuthorization> source_;
    RememberedAnswer<AuthorizationStatus> standing_;
};

} // namespace platform::system
