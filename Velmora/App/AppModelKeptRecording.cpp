#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelError.h"
#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/KeptRecordingPlaces.h"
#include "Velmora/App/SessionStorage.h"
#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/SessionStore.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

// A dictation whose recording is kept outside the history (its start did
// not get its folder in time, or failed): it goes the way of every
// recording, stopped, judged, transcribed and delivered or kept as
// recoverable, with its record beside it instead of in the session's
// folder, and the history takes it up as that session once its drive
// answers, whatever the transcription did. What the program ends with
// before that (a quit, a logout, a signal) it writes, with its record, to
// a lasting folder of the user's on this machine for the next launch.

namespace velmora {

namespace fs = std::filesystem;

namespace {

using platform::log::LogType;

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// `from` as a new private file `to`, durable: read from memory or a local
// drive, never from the history's.
void copyPrivately(const fs::path& from, const fs::path& to) {
    // A kept recording is one writer's bounded file.
    constexpr std::size_t largestKeptRecording = std::size_t{512} << 20;
    platform::foundation::writeFileAtomically(platform::foundation::readRegularFileContents(from, largestKeptRecording),
                                              to);
    ::chmod(to.c_str(), 0600);
}

// A recording held in memory gets its file at its stop, after its first
// records: until then its record is written beside a file still to come.
bool fileComesLater(const SessionMetadata& record) {
    return record.phase == DictationPhase::arming || record.phase == DictationPhase::recording;
}

void writeRecordBeside(const fs::path& kept, const SessionMetadata& record) {
    platform::foundation::writeFileAtomically(SessionStore::encode(record), SessionStore::keptRecordFile(kept));
    ::chmod(SessionStore::keptRecordFile(kept).c_str(), 0600);
}

} // namespace

// The newest record of each kept recording that waits to be written beside
// it; one thread at a time writes those of a recording, so that an older
// record never lands after a newer one.
struct AppModel::KeptRecordWrites {
    std::mutex mutex;
    std::map<fs::path, SessionMetadata> waiting;
    std::set<fs::path> writing;
};

KeptRecordingPlaces AppModel::keptRecordingPlaces() const {
    return KeptRecordingPlaces(environment_.lastingTemporaryFolder, sessionStore_->rootURL());
}

bool AppModel::recordingIsKeptOutsideTheHistory(const platform::foundation::Uuid& sessionID) const {
    return keptRecording_ && currentMetadata_ && currentMetadata_->id == sessionID;
}

void AppModel::saveKeptRecord(const fs::path& kept, const SessionMetadata& record) {
    if (!keptRecordWrites_) keptRecordWrites_ = std::make_shared<KeptRecordWrites>();
    auto writes = keptRecordWrites_;
    {
        std::lock_guard guard(writes->mutex);
        writes->waiting[kept] = record;
        if (!writes->writing.insert(kept).second) return;
    }
    runOffMainThread(
        [writes, kept] {
            for (;;) {
                SessionMetadata next;
                {
                    std::lock_guard guard(writes->mutex);
                    const auto found = writes->waiting.find(kept);
                    if (found == writes->waiting.end()) {
                        writes->writing.erase(kept);
                        return;
                    }
                    next = std::move(found->second);
                    writes->waiting.erase(found);
                }
                // Once the history has taken the recording, its record goes
                // with it: none is left beside nothing.
                std::error_code missing;
                if (!fs::exists(kept, missing) && !fileComesLater(next)) continue;
                try {
                    writeRecordBeside(kept, next);
                } catch (const std::exception& error) {
                    RuntimeDiagnostics::lifecycle().log(
                        LogType::error, std::string("A kept recording's record was not written: ") + error.what());
                }
            }
        },
        [](AppModel&, std::exception_ptr) {});
}

void AppModel::transcribeKeptRecording(fs::path kept, SessionMetadata record, TargetSnapshot target, Completion done) {
    RuntimeDiagnostics::lifecycle().log(LogType::info, "Transcribing a recording kept outside the history");
    currentTarget_ = std::move(target);
    currentMetadata_ = record;
    keptRecording_ = kept;
    keptRecordingInMemory_ = false;
    keptRecordings_.insert(record.id.uuidString());
    saveKeptRecord(kept, record);
    try {
        // The machine passes through the recording it never wrote into the
        // history, so that the phase shows the work and no new start comes
        // meanwhile.
        if (machine_.phase == DictationPhase::arming) applyEvent(DictationEvent::recordingStarted());
    } catch (...) {
        return failCurrent(std::current_exception(), std::move(done));
    }
    stopKeptRecording(CaptureStopAssessment::make(nullptr, nullptr), std::move(done));
}

void AppModel::stopKeptRecording(CaptureStopAssessment assessment, Completion done) {
    const fs::path kept = *keptRecording_;
    const platform::foundation::Uuid sessionID = currentMetadata_->id;
    auto captured = std::make_shared<CapturedAudioAssessment>(CapturedAudioAssessment::noAudio());
    // Judged where it is kept, off the main thread like every look at a file.
    runOffMainThread(
        [kept, captured] { *captured = CapturedAudioPolicy::assess(kept); },
        [sessionID, kept, captured, assessment, done = std::move(done)](AppModel& model, std::exception_ptr) mutable {
            if (!model.recordingIsKeptOutsideTheHistory(sessionID)) return done();
            model.continueStopWithAudio(assessment, kept, assessment.judged(*captured), std::move(done),
                                        std::string(appmodel::finalAudioFileName));
        });
}

void AppModel::discardKeptRecording() {
    if (!keptRecording_) return;
    const fs::path kept = *keptRecording_;
    if (currentMetadata_) {
        keptRecordings_.erase(currentMetadata_->id.uuidString());
        awaitingTheHistory_.erase(currentMetadata_->id);
    }
    keptRecording_.reset();
    keptRecordingInMemory_ = false;
    if (keptRecordWrites_) {
        std::lock_guard guard(keptRecordWrites_->mutex);
        keptRecordWrites_->waiting.erase(kept);
    }
    runOffMainThread(
        [kept] {
            removeQuietly(kept);
            removeQuietly(SessionStore::keptRecordFile(kept));
        },
        [](AppModel&, std::exception_ptr) {});
}

void AppModel::discardSession(const platform::foundation::Uuid& sessionID) {
    // A recording kept outside the history goes where it is kept; the
    // session's folder, which its start may have made late, goes too.
    if (recordingIsKeptOutsideTheHistory(sessionID)) discardKeptRecording();
    onStorage(
        StorageQueue::Priority::normal,
        [sessionID](SessionStore& store) { store.deleteDirectory(store.directoryURL(sessionID)); }, {}, sessionID);
}

void AppModel::endCycleOfKeptRecording() {
    if (!keptRecording_ || !currentMetadata_) return;
    const fs::path kept = *keptRecording_;
    const SessionMetadata record = *currentMetadata_;
    adoptKeptRecordingLater(kept, record);
    // Where what was recorded is, until the history has it.
    const std::string outcome = statusDetail_;
    setStatusDetail(L10n::string("status.recording_kept_elsewhere", interfaceLanguage_, {outcome, kept.string()}));
    keptRecordingNotice_ = KeptRecordingNotice{record.id, statusDetail_, outcome};
}

void AppModel::adoptKeptRecordingLater(fs::path kept, SessionMetadata record) {
    const platform::foundation::Uuid sessionID = record.id;
    keptRecordings_.insert(sessionID.uuidString());
    awaitingTheHistory_[sessionID] = KeptForTheHistory{kept, record};
    // Beside the recording first (in memory, at once): should the history
    // not answer before the program ends, the next launch takes it up so.
    saveKeptRecord(kept, record);
    onStorage(
        StorageQueue::Priority::normal, [kept, record](SessionStore& store) { store.adoptKeptRecording(kept, record); },
        [sessionID](AppModel& model, std::exception_ptr error) {
            if (error) {
                RuntimeDiagnostics::lifecycle().log(
                    LogType::error, "A recording kept outside the history stays there: " + appmodel::describe(error));
                return;
            }
            RuntimeDiagnostics::lifecycle().log(LogType::info, "A recording kept outside the history is in it now");
            model.keptRecordingTakenIntoTheHistory(sessionID);
        },
        sessionID);
}

void AppModel::keptRecordingTakenIntoTheHistory(const platform::foundation::Uuid& sessionID) {
    awaitingTheHistory_.erase(sessionID);
    forgetLastingCopy(sessionID);
    // The status names no file that is gone: what it said of the dictation
    // stays.
    if (keptRecordingNotice_ && keptRecordingNotice_->sessionID == sessionID) {
        if (statusDetail_ == keptRecordingNotice_->named) setStatusDetail(keptRecordingNotice_->outcome);
        keptRecordingNotice_.reset();
    }
    refreshLocalState();
}

void AppModel::forgetLastingCopy(const platform::foundation::Uuid& sessionID) {
    const auto found = lastingCopies_.find(sessionID);
    if (found == lastingCopies_.end()) return;
    // The history holds it all now: the copy for the next launch would only
    // take an older state of it up again.
    runOffMainThread(
        [file = found->second] {
            removeQuietly(file);
            removeQuietly(SessionStore::keptRecordFile(file));
        },
        [](AppModel&, std::exception_ptr) {});
    lastingCopies_.erase(found);
}

void AppModel::keepRecordsForTheNextLaunch(Completion done) {
    std::vector<SessionMetadata> records = storage_->pendingRecords();
    // Those kept with their recordings are written beside them.
    std::erase_if(records, [&](const SessionMetadata& record) {
        return awaitingTheHistory_.contains(record.id) || lastingCopies_.contains(record.id);
    });
    if (records.empty()) return done();
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, done = std::move(done)] {
        if (*answered) return;
        *answered = true;
        done();
    };
    runOffMainThread(
        [records, places = keptRecordingPlaces()] {
            const auto lasting = places.lastingFolder(true);
            if (!lasting) throw platform::foundation::PosixError(ENOENT);
            for (const SessionMetadata& record : records) {
                // Named as a kept recording's record is, with no recording
                // beside it: the history holds that.
                writeRecordBeside(*lasting / (record.id.uuidString() + ".caf"), record);
            }
        },
        [answer, count = records.size()](AppModel&, std::exception_ptr error) {
            if (error) {
                RuntimeDiagnostics::lifecycle().log(LogType::error, "The records the drive did not take could not be "
                                                                    "kept for the next launch: " +
                                                                        appmodel::describe(error));
            } else {
                RuntimeDiagnostics::lifecycle().log(LogType::info, std::to_string(count) +
                                                                       " records the drive did not take are kept "
                                                                       "for the next launch");
            }
            answer();
        });
    auto bound = makeTask();
    bound->sleep(ApplicationWaitConstants::Quit::keepForTheNextLaunchSeconds, [bound, answer](AppModel&, bool) {
        bound->finish();
        answer();
    });
}

std::optional<platform::foundation::Uuid> AppModel::drainingSession() const {
    if (heldRecordingCopy_ && isAudioDraining_) return heldRecordingCopy_->sessionID;
    if (recorderIsDraining() && currentMetadata_ && !keptRecording_) return currentMetadata_->id;
    return std::nullopt;
}

void AppModel::keepForTheNextLaunch(bool drainOnly, Completion done) {
    struct Keeping {
        SessionMetadata record;
        // The file to copy, or none for the draining recording, which the
        // recorder writes from what it holds.
        fs::path file;
    };
    std::vector<Keeping> keeping;
    const KeptRecordingPlaces places = keptRecordingPlaces();
    const auto lastsAlready = [&](const fs::path& file) {
        const auto state = KeptRecordingPlaces::stateFolder();
        return state && file.parent_path() == *state;
    };
    if (!drainOnly) {
        for (const auto& [id, kept] : awaitingTheHistory_) {
            if (!lastsAlready(kept.file)) keeping.push_back({kept.record, kept.file});
        }
    }
    const auto newest = [&](const platform::foundation::Uuid& id, std::optional<SessionMetadata> known) {
        if (auto waiting = storage_->pendingRecord(id)) return waiting;
        if (currentMetadata_ && currentMetadata_->id == id) return currentMetadata_;
        return known;
    };
    if (heldRecordingCopy_ && isAudioDraining_) {
        if (auto record = newest(heldRecordingCopy_->sessionID, heldRecordingCopy_->record)) {
            keeping.push_back({*record, heldRecordingCopy_->file});
        }
    } else if (recorderIsDraining() && currentMetadata_ && !keptRecording_) {
        // What the drive keeps waiting, as the recorder holds it: the history
        // has only part of it.
        SessionMetadata record = *newest(currentMetadata_->id, std::nullopt);
        record.phase = DictationPhase::recoverable;
        record.errorMessage = text("status.recording_recoverable");
        keeping.push_back({record, {}});
    }
    if (keeping.empty()) return done();

    auto kept = std::make_shared<std::vector<std::pair<platform::foundation::Uuid, fs::path>>>();
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, done = std::move(done)] {
        if (*answered) return;
        *answered = true;
        done();
    };
    runOffMainThread(
        [keeping, places, recorder = recorder_, kept] {
            const auto lasting = places.lastingFolder(true);
            if (!lasting) throw platform::foundation::PosixError(ENOENT);
            for (const Keeping& one : keeping) {
                const fs::path file = *lasting / (one.record.id.uuidString() + ".caf");
                try {
                    if (one.file.empty() && fs::exists(file)) {
                        // Written from the writer already, as the quit began.
                    } else if (one.file.empty()) {
                        const fs::path partial = *lasting / (one.record.id.uuidString() + ".partial");
                        removeQuietly(partial);
                        if (!recorder || !recorder->copyDrainingRecording(partial)) continue;
                        ::chmod(partial.c_str(), 0600);
                        fs::rename(partial, file);
                    } else if (one.file != file) {
                        copyPrivately(one.file, file);
                    }
                    writeRecordBeside(file, one.record);
                    kept->emplace_back(one.record.id, file);
                } catch (const std::exception& error) {
                    RuntimeDiagnostics::lifecycle().log(LogType::error, "A recording could not be kept for the next "
                                                                        "launch: " +
                                                                            std::string(error.what()));
                }
            }
        },
        [kept, answer](AppModel& model, std::exception_ptr error) {
            if (error) {
                RuntimeDiagnostics::lifecycle().log(LogType::error, "No lasting folder for what only memory holds: " +
                                                                        appmodel::describe(error));
            }
            for (const auto& [id, file] : *kept) {
                model.lastingCopies_[id] = file;
                RuntimeDiagnostics::lifecycle().log(LogType::info, "A recording the history does not hold yet is "
                                                                   "kept for the next launch at " +
                                                                       file.string());
            }
            answer();
        });
    // A lasting folder on a drive that does not answer costs the quit no
    // more than this; the process's end leaves the copy behind.
    auto bound = makeTask();
    bound->sleep(ApplicationWaitConstants::Quit::keepForTheNextLaunchSeconds, [bound, answer](AppModel&, bool) {
        bound->finish();
        answer();
    });
}

} // namespace velmora
