#pragma once

// How the runtime's own kernels split their rows over libtorch's threads:
// tasks of whole rows holding about a grain of work each, and a call smaller
// than one task left on the calling thread, where a parallel region would
// cost more than the work. Private to the runtime.

#include <ATen/Parallel.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace platform::coreml::program::rowtasks {

// Values per task for kernels that read each value once.
constexpr std::int64_t valuesPerTask = 32768;

// rowsOf(begin, end) over rows [0, rows), each row `perRow` units of work,
// in tasks of about `perTask` units.
template <typename RowsOf>
void split(std::int64_t rows, std::int64_t perRow, const RowsOf& rowsOf, std::int64_t perTask = valuesPerTask) {
    const std::int64_t rowsPerTask = std::max<std::int64_t>(1, perTask / std::max<std::int64_t>(1, perRow));
    if (rows <= rowsPerTask) {
        rowsOf(std::int64_t{0}, rows);
        return;
    }
    at::parallel_for(0, rows, rowsPerTask, rowsOf);
}

// run(task) for every task of [0, tasks), the tasks claimed one at a time
// by the threads as they come free: a thread that the machine slows (a
// core shared with another program) takes fewer, where an even split would
// make every other thread wait for it.
template <typename Run>
void claimed(std::int64_t tasks, const Run& run) {
    if (tasks <= 0) return;
    std::atomic<std::int64_t> next{0};
    at::parallel_for(0, std::min<std::int64_t>(tasks, at::get_num_threads()), 1, [&](std::int64_t, std::int64_t) {
        for (std::int64_t task = next.fetch_add(1, std::memory_order_relaxed); task < tasks;
             task = next.fetch_add(1, std::memory_order_relaxed))
            run(task);
    });
}

} // namespace platform::coreml::program::rowtasks
