/*
 * Rounds each requested tensor size up to a multiple of 64 bytes and uses that byte count as the
 * key under which blocks leave and re-enter one process-wide pool. The tensor's deleter captures
 * the same count, so a released block is found again by the next request of equal rounded size. A
 * mutex guards the list of free blocks, and the system allocator is called outside it.
 */
#include "platform/coreml/program/WeightWorkspace.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace platform::coreml::program {
namespace {

constexpr std::size_t alignment = 64;

struct Pool {
    std::mutex mutex;
    std::multimap<std::size_t, void*> free;

    void* take(std::size_t bytes) {
        {
            const std::lock_guard lock(mutex);
            if (const auto found = free.find(bytes); found != free.end()) {
                void* block = found->second;
                free.erase(found);
                return block;
            }
        }
        void* block = std::aligned_alloc(alignment, bytes);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }

    void give(void* block, std::size_t bytes) {
        {
            const std::lock_guard lock(mutex);
            if (free.count(bytes) < WeightWorkspace::Limits::keptPerSize) {
                free.emplace(bytes, block);
                return;
            }
        }
        std::free(block);
    }
};

// Never destroyed: tensors may be released while the process ends.
Pool& workspacePool() {
    static Pool* instance = new Pool();
    return *instance;
}

} // namespace

at::Tensor WeightWorkspace::floats(const std::vector<std::int64_t>& shape) {
    std::size_t count = 1;
    for (const std::int64_t dimension : shape) count *= static_cast<std::size_t>(dimension);
    // `aligned_alloc` takes a size that is a multiple of the alignment. Zero elements count as
    // one, so 0 to 16 floats take 64 bytes and 17 floats take 128.
    const std::size_t bytes = (std::max<std::size_t>(count, 1) * sizeof(float) + alignment - 1) / alignment * alignment;
    void* block = workspacePool().take(bytes);
    return at::from_blob(block, shape, [bytes](void* data) { workspacePool().give(data, bytes); },
                         at::TensorOptions().dtype(at::kFloat));
}

} // namespace platform::coreml::program
