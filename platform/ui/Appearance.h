#pragma once

#include <initializer_list>
#include <optional>

namespace platform::ui {

// The two looks the desktop draws in.
enum class AppearanceName { light, dark };

// The look in effect where something is drawn: one of the named looks, or
// a look of its own (a high-contrast theme) that counts as neither.
class Appearance {
public:
    explicit Appearance(std::optional<AppearanceName> name) : name_(name) {}
    static Appearance named(AppearanceName name) { return Appearance(name); }

    const std::optional<AppearanceName>& name() const { return name_; }

    // The first of `names` that this look counts as; nothing when it counts
    // as none of them.
    std::optional<AppearanceName> bestMatch(std::initializer_list<AppearanceName> names) const {
        for (AppearanceName candidate : names) {
            if (name_ == candidate) return candidate;
        }
        return std::nullopt;
    }

    bool operator==(const Appearance&) const = default;

private:
    std::optional<AppearanceName> name_;
};

} // namespace platform::ui
