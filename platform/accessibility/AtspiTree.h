#pragma once

// The AT-SPI handles the accessibility helper and the layer's test support
// share. It includes the AT-SPI and GLib headers: for .cpp files of this
// layer only.

#include <atspi/atspi.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace platform::accessibility::atspi {

// A reference of ours on a GObject, dropped with the holder.
template <typename T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T* object) : object_(object) {}
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef(const GRef& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GRef& operator=(GRef other) {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_) g_object_unref(object_);
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Takes a GError and answers whether there was one.
bool failed(GError* error);
// Whether the library reached the accessibility bus (connecting once).
bool connected();
bool hasState(AtspiAccessible* accessible, AtspiStateType state);
std::optional<int32_t> processOf(AtspiAccessible* accessible);
// How many children `accessible` claims (none where the call failed), and
// the one at `index`: a walk that must not hold a broken program's claim of
// millions of children in memory takes them one at a time.
gint childCount(AtspiAccessible* accessible);
GRef<AtspiAccessible> childAt(AtspiAccessible* accessible, gint index);
// Every child of `accessible`, as many as it claims and gives.
std::vector<GRef<AtspiAccessible>> childrenOf(AtspiAccessible* accessible);
// Makes the next reads of `accessible` and of what lies below it ask the
// application rather than the library's cache, so that states (the focus,
// the active window) are current even when no event loop kept the cache.
// The cache itself stays on: the library's own reply handlers read the
// states of new elements from it, and without it they ask for them from
// inside the dispatch that delivered the reply, which waits for good on the
// dispatch it runs in.
void readFresh(AtspiAccessible* accessible);
// The applications on the accessibility bus, read fresh.
std::vector<GRef<AtspiAccessible>> applications();

} // namespace platform::accessibility::atspi
