/*
 * Each change to the environment first goes through remember(), which keeps what the name held
 * before its first change; the destructor writes those values back.
 */
#include "platform/testing/ScopedEnvironment.h"

#include <cstdlib>

namespace platform::testing {

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

void ScopedEnvironment::remember(const std::string& name) {
    // A second change of the same name must not replace the original with the test's own value.
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
}

} // namespace platform::testing
