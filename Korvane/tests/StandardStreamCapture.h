/*
 * Lets a test read back what was written to a file descriptor by swapping the descriptor itself,
 * so output that bypasses stdio is caught too. `saved_` holds the original descriptor while the
 * swap lasts and -1 once it is undone.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace korvane::testing {

// Sends one of this process's standard streams to a private temporary file
// until `finish()`, which restores the stream and gives what was written.
class StandardStreamCapture {
public:
    explicit StandardStreamCapture(int fd) : fd_(fd) {
        // Text buffered before the switch belongs to the real stream and must leave first.
        std::fflush(nullptr);
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base && *base ? base : "/tmp") + "/korvane-stream-XXXXXX";
        // `mkstemp` writes the chosen name over the X's, so it needs a writable string.
        file_ = ::mkstemp(path.data());
        if (file_ < 0) throw std::runtime_error("mkstemp failed");
        ::unlink(path.c_str());
        saved_ = ::dup(fd_);
        if (saved_ < 0 || ::dup2(file_, fd_) < 0) throw std::runtime_error("cannot redirect stream");
    }

    ~StandardStreamCapture() {
        restore();
        ::close(file_);
    }
    StandardStreamCapture(const StandardStreamCapture&) = delete;
    StandardStreamCapture& operator=(const StandardStreamCapture&) = delete;

    std::string finish() {
        restore();
        std::string content;
        char buffer[4096];
        ::lseek(file_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<std::size_t>(n));
        return content;
    }

private:
    // Runs from both `finish` and the destructor; the second run finds -1 and returns.
    void restore() {
        if (saved_ < 0) return;
        // Flushed while the descriptor still points at the file, or buffered text would miss it.
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

    int fd_;
    int file_ = -1;
    int saved_ = -1;
};

} // namespace korvane::testing
