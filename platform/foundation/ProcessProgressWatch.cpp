#include "platform/foundation/ProcessProgressWatch.h"

namespace platform::foundation {

bool ProcessProgressWatch::gotOn() {
    bool moved = false;
    if (const auto record = queryKernelProcessRecord(process_)) {
        if (!processorBaseline_) {
            processorBaseline_ = record->processorMicroseconds;
        } else if (record->processorMicroseconds >= *processorBaseline_ + processorMicroseconds_) {
            processorBaseline_ = record->processorMicroseconds;
            moved = true;
        }
        if (lastFaults_ && record->memoryFaults != *lastFaults_) moved = true;
        lastFaults_ = record->memoryFaults;
    }
    if (const auto inputOutput = queryKernelMainThreadInputOutput(process_)) {
        if (lastInputOutput_ && *inputOutput != *lastInputOutput_) moved = true;
        lastInputOutput_ = inputOutput;
    }
    return moved;
}

} // namespace platform::foundation
