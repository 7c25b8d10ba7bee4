#pragma once

#include <functional>

namespace platform::system {

enum class AuthorizationStatus {
    // Not known yet: asking may still get it.
    notDetermined,
    // Not available to this user, whatever they answer.
    restricted,
    denied,
    authorized,
};

// One privacy-guarded resource of the desktop: its standing, read without
// asking the user, and a request that may take a while to answer.
class PrivacyAuthorization {
public:
    virtual ~PrivacyAuthorization() = default;

    virtual AuthorizationStatus authorizationStatus() = 0;
    // Asks for the resource and calls `completion` once, on any thread,
    // with true when it may be used. Returns without waiting for the answer.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

} // namespace platform::system
