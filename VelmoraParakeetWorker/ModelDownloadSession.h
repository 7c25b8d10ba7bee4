#pragma once

#include "platform/net/FileDownloadSession.h"

namespace velmora::worker {

// What all transfers of one model installation share: the request and
// whole-transfer time-outs, the slowest a range may arrive, the folder where
// answer bodies land, the pause between attempts and the cancellation of the
// whole installation. Tests replace the pause, the folder and the minimum
// rate; the program keeps the defaults.
class ModelDownloadSession : public platform::net::FileDownloadSession {
public:
    // The installation's whole-transfer limit and minimum rate; bodies in
    // the process's temporary folder ($TMPDIR, which the application points
    // at the session's Scratch folder), none longer than its range.
    static Options defaultOptions();

    explicit ModelDownloadSession(Options options = defaultOptions()) : FileDownloadSession(std::move(options)) {}
};

} // namespace velmora::worker
