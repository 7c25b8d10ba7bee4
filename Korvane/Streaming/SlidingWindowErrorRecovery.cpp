/*
 * Sorts a failed window's error into those that only need a log line and those after which the
 * decoder state is replaced. attemptErrorRecovery rethrows the stored exception to learn its type,
 * and hands model processing failures, and errors of other types, to resetDecoderForRecovery. The
 * caller's decoder state is the one thing changed here, passed by reference and replaced in place.
 */
#include "Korvane/Streaming/SlidingWindowErrorRecovery.h"

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/Streaming/SlidingWindowAsrError.h"
#include "platform/foundation/DomainError.h"

namespace korvane {

void SlidingWindowErrorRecovery::attemptErrorRecovery(const std::exception_ptr& error, const AsrManager* asrManager,
                                                      std::optional<TdtDecoderState>& decoderState,
                                                      const AppLogger& logger) {
    logger.warning("Attempting error recovery for: " + platform::foundation::localizedDescription(error));
    try {
        // Rethrowing is how the type behind an exception_ptr is recovered. std::rethrow_exception
        // requires a non-null pointer, hence the test; with a null one the try block ends normally
        // and control reaches the reset at the bottom.
        if (error) std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError& failure) {
        using Kind = SlidingWindowAsrError::Kind;
        switch (failure.kind()) {
        case Kind::audioBufferProcessingFailed:
            logger.info("Recovering from audio buffer error");
            return;
        case Kind::audioConversionFailed:
            logger.info("Recovering from audio conversion error");
            return;
        case Kind::modelProcessingFailed:
            logger.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecovery(asrManager, decoderState, logger);
            return;
        case Kind::invalidConfiguration:
            logger.error("Configuration error cannot be recovered automatically");
            return;
        case Kind::bufferOverflow:
            logger.info("Buffer overflow handled automatically");
            return;
        case Kind::modelsNotLoaded:
            logger.error("Models not loaded - cannot recover automatically");
            return;
        case Kind::streamAlreadyExists:
            logger.error("Stream already exists - cannot recover automatically");
            return;
        }
        // A kind matched by no case ends here without a reset; only errors of other types,
        // swallowed by the catch-all, go on to it.
        return;
    } catch (...) {
    }
    resetDecoderForRecovery(asrManager, decoderState, logger);
}

void SlidingWindowErrorRecovery::resetDecoderForRecovery(const AsrManager* asrManager,
                                                         std::optional<TdtDecoderState>& decoderState,
                                                         const AppLogger& logger) {
    if (asrManager == nullptr) return;
    const std::optional<AsrModels> models = asrManager->asrModels();
    // The layer count must fit the loaded model: 1 for tdtCtc110m, 2 for other versions and also
    // when the manager holds no models.
    const std::int64_t layers = models && models->version() == AsrModelVersion::tdtCtc110m ? 1 : 2;
    try {
        // The new state is fully built as a temporary before emplace destroys the old one, so a
        // constructor that throws leaves the old state in place.
        decoderState.emplace(TdtDecoderState(layers));
    } catch (...) {
        logger.error("Failed to allocate decoder state: " +
                     platform::foundation::localizedDescription(std::current_exception()));
        return;
    }
    logger.info("Successfully reset decoder state during error recovery");
}

} // namespace korvane
