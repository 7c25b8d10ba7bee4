/*
 * Compares the kernel's figures for a process with those kept from earlier looks; a failed query
 * leaves its figures untouched.
 */
#include "platform/foundation/ProcessProgressWatch.h"

namespace platform::foundation {

bool ProcessProgressWatch::gotOn() {
    bool moved = false;
    if (const auto record = queryKernelProcessRecord(process_)) {
        if (!processorBaseline_) {
            processorBaseline_ = record->processorMicroseconds;
        } else if (record->processorMicroseconds >= *processorBaseline_ + processorMicroseconds_) {
            // Moves only when the threshold is reached: with 1000, readings of 5000, 5600 and 6100
            // count at the third.
            processorBaseline_ = record->processorMicroseconds;
            moved = true;
        }
        if (lastFaults_ && record->memoryFaults != *lastFaults_) moved = true;
        lastFaults_ = record->memoryFaults;
    }
    if (const auto work = queryKernelMainThreadWork(process_)) {
        if (lastWork_ && *work != *lastWork_) moved = true;
        lastWork_ = work;
    }
    return moved;
}

} // namespace platform::foundation
