#pragma once

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCoding.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

namespace velmora {

// The decisions around replacing the v3 model by the larger Ultra model:
// whether a transcription uses Ultra, whether a background installation may
// start, how Ultra's failures are counted and backed off, whether Ultra's
// latest transcription succeeded, and whether the v3 folder may go, which it
// guards by counting the v3 sessions in use. Failures and back-off are kept
// in a small file so that they survive restarts; the session counts live in
// memory. Each operation runs whole under the state's mutex and takes effect
// at once; the file is written behind it by a thread of the state's own,
// since a dictation must not wait for a slow drive to note how it went: the
// latest record wins, and the state's end waits for it to be written, within
// a bound: a drive that takes no write is left to the writer, which lives
// on by itself.
class ParakeetUpgradeState {
public:
    // The persisted part.
    struct Record {
        std::int64_t schemaVersion = 1;
        std::string appVersion;
        std::int64_t failedAttempts = 0;
        std::optional<platform::foundation::Date> retryAfter;
        bool ultraTranscriptionSucceeded = false;

        bool operator==(const Record&) const = default;

        static constexpr auto jsonFields() {
            using platform::foundation::jsonField;
            return std::tuple{
                jsonField("schemaVersion", &Record::schemaVersion),
                jsonField("appVersion", &Record::appVersion),
                jsonField("failedAttempts", &Record::failedAttempts),
                jsonField("retryAfter", &Record::retryAfter),
                jsonField("ultraTranscriptionSucceeded", &Record::ultraTranscriptionSucceeded),
            };
        }
    };

    static constexpr std::int64_t maximumFailedAttempts = 3;
    // How long the end waits for the last change to be written.
    static constexpr double endWaitSeconds = ApplicationWaitConstants::Workers::upgradeRecordSeconds;
    static constexpr const char* fileName = ".velmora-parakeet-ultra-upgrade.json";

    // Loads the record at `url` when it is of this schema and `appVersion`
    // with a count in range; otherwise starts fresh without writing.
    ParakeetUpgradeState(std::filesystem::path url, std::string appVersion, double retryDelay);
    // Waits for the record's last change to be written, endWaitSeconds at
    // most.
    ~ParakeetUpgradeState();
    ParakeetUpgradeState(const ParakeetUpgradeState&) = delete;
    ParakeetUpgradeState& operator=(const ParakeetUpgradeState&) = delete;

    bool shouldUseUltra(bool v3IsReady, bool ultraIsReady, platform::foundation::Date now);
    bool beginBackgroundAttempt(bool v3IsReady, bool ultraIsReady, platform::foundation::Date now);
    // `error` may be null: a failure without a known cause backs off only.
    // A record that cannot be written is logged; the failure stays in force
    // for this run.
    void finishBackgroundAttempt(bool succeeded, std::exception_ptr error, platform::foundation::Date now);
    // A noted failure also clears "Ultra's latest transcription succeeded",
    // so the v3 folder is kept while Ultra is broken.
    void noteUltraTranscriptionFailure(std::exception_ptr error, platform::foundation::Date now);
    // When the record cannot be written, and nothing changed it since, it
    // is put back as it was before the success.
    void noteUltraTranscriptionSuccess();

    // Returns once every change noted so far has been written, or its write
    // has failed.
    void waitUntilWritten();
    // The same, until `deadline` at most: false when a write was still
    // under way then.
    bool waitUntilWritten(std::chrono::steady_clock::time_point deadline);
    // From now on a write is in place once renamed, and a flush under way is
    // let go: the record only notes a state, and a quit must not wait for
    // the drive to make it durable. Safe from any thread.
    void stopWaitingForFlushes();

    bool beginV3Session();
    void endV3Session();
    // Ultra's latest transcription succeeded.
    bool mayRemoveV3();
    // Marks the v3 clean-up as running when v3 may go (as mayRemoveV3
    // answers), no v3 session is open, no clean-up runs and v3 is still
    // there. One step: an Ultra failure noted in between, which sends the
    // dictation back to v3, can never be followed by a clean-up that the
    // earlier success allowed.
    bool beginV3Cleanup();
    void finishV3Cleanup(bool removed);

    Record record() const;

private:
    enum class Disposition { counted, backOffOnly, ignored };
    static Disposition failureDisposition(const std::exception_ptr& error);

    bool ultraGateHolds(platform::foundation::Date now) const;
    // Returns whether the record changed.
    bool noteFailure(const std::exception_ptr& error, platform::foundation::Date now);
    // Hands the record as it is now to the writer; `before` is what a
    // failed write puts back.
    void persist(std::optional<Record> before = std::nullopt);

    // The record and the writer's share, with the thread that writes: a
    // writer the end no longer waits for keeps them.
    struct Shared {
        std::mutex mutex;
        std::condition_variable writerWakes;
        std::filesystem::path url;
        Record record;
        // The latest record not yet taken up, with what to put back when it
        // cannot be written.
        std::optional<Record> unwritten;
        std::optional<Record> restoredOnFailure;
        bool writing = false;
        bool ending = false;
        platform::foundation::FlushWaiver flushes;
    };
    static void writeRecords(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    double retryDelay_;
    // Under the shared mutex.
    bool backgroundAttemptIsRunning_ = false;
    std::int64_t activeV3Sessions_ = 0;
    bool v3CleanupIsRunning_ = false;
    bool v3WasRemoved_ = false;
    std::thread writer_;
};

} // namespace velmora
