#pragma once

#include "Velmora/HotKeys/GlobalHotKeyEdge.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace velmora::testing {

// Keeps the edges a shortcut reports from its queue, for a test to wait for.
class HotKeyEdgeRecorder {
public:
    std::function<void(const GlobalHotKeyEdge&)> recorder() {
        return [this](const GlobalHotKeyEdge& edge) {
            std::lock_guard guard(lock_);
            edges_.push_back(edge);
            changed_.notify_all();
        };
    }
    // Waits (at most 30 s) for `count` edges and answers all seen.
    std::vector<GlobalHotKeyEdge> waitFor(std::size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(30), [&] { return edges_.size() >= count; });
        return edges_;
    }
    void forgetEdges() {
        std::lock_guard guard(lock_);
        edges_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<GlobalHotKeyEdge> edges_;
};

} // namespace velmora::testing
