#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/FileDownloader.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/Shared/CancellationError.h"
#include "StandardStreamCapture.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

using korvane::DownloadConfig;
using korvane::DownloadError;
using korvane::FileDownloader;
using korvane::HFClient;
using korvane::ModelRegistry;
using korvane::RetryPolicy;
using korvane::testing::StandardStreamCapture;
using platform::foundation::DomainError;
using platform::net::URLRequest;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using platform::testing::HubRequest;
using platform::testing::LoopbackHub;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

namespace {

constexpr std::string_view modelsRepo = "org/models";
constexpr std::string_view fileName = "model.bin";
const std::string etag = "\"e1d2c3\"";
// No minimum rate unless a test asks for one.
constexpr DownloadConfig quiet{30, 0, 0, 1};

// Bytes that look like nothing in particular (no markup).
std::string payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>((index * 7 + 1) % 251);
    return bytes;
}

std::optional<std::string> readIfPresent(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class Progress {
public:
    korvane::ByteProgressHandler handler() {
        return [this](std::int64_t written, std::int64_t total) {
            std::lock_guard guard(mutex_);
            reports_.emplace_back(written, total);
            changed_.notify_all();
        };
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> reports() {
        std::lock_guard guard(mutex_);
        return reports_;
    }
    bool waitFor(std::int64_t written) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return !reports_.empty() && reports_.back().first >= written; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports_;
};

class FileDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared hub session takes its proxies from these when first
        // used; the loopback hub is reached directly.
        environment.unset("https_proxy");
        environment.unset("http_proxy");
        // The repository downloads make the folder before they fetch into it.
        fs::create_directories(partial.parent_path());
        ModelRegistry::setBaseURL(hub.baseURL());
        timing.sleeper = [this](double seconds, std::stop_token) {
            std::lock_guard guard(waitsMutex);
            waits.push_back(seconds);
        };
    }
    void TearDown() override { HFClient::setOfflineMode(false); }

    std::string resolvePath() const { return LoopbackHub::resolvePath(modelsRepo, "main", fileName); }
    std::vector<HubRequest> fileRequests() const { return hub.requests(resolvePath()); }

    void host(std::string content, std::optional<std::string> tag = etag,
              std::optional<std::string> lastModified = std::nullopt, std::string type = "application/octet-stream") {
        hub.putFile(modelsRepo, "main", fileName,
                    HostedFile{std::move(content), std::move(tag), std::move(lastModified), std::move(type)});
    }
    void fault(std::vector<HubFault> faults) { hub.scriptFaults(resolvePath(), std::move(faults)); }

    fs::path download(std::int64_t expectedSize, int maxAttempts = 4, const DownloadConfig& config = quiet,
                      korvane::ByteProgressHandler onProgress = {}, std::stop_token stopToken = {}) {
        URLRequest request = HFClient::authorizedRequest(ModelRegistry::resolveModel(modelsRepo, fileName, "main"), 30);
        return FileDownloader::download(request, std::string(fileName), expectedSize, partial, onProgress, maxAttempts,
                                        1.0, config, std::nullopt, stopToken, timing);
    }

    // The DownloadError a download ends with.
    DownloadError downloadFailure(std::int64_t expectedSize, int maxAttempts = 1) {
        try {
            download(expectedSize, maxAttempts);
        } catch (const DownloadError& error) {
            return error;
        }
        ADD_FAILURE() << "the download did not fail with a DownloadError";
        return DownloadError::invalidResponse();
    }

    platform::testing::ScopedEnvironment environment;
    LoopbackHub hub;
    TemporaryDirectory tmp;
    fs::path partial = tmp / "models" / "model.bin.partial";
    fs::path validator = tmp / "models" / "model.bin.partial.etag";
    FileDownloader::Timing timing;
    std::mutex waitsMutex;
    std::vector<double> waits;
};

} // namespace

TEST_F(FileDownloaderTest, AFreshDownloadIsProvenAndLeavesNoValidator) {
    const std::string content = payload(1000);
    host(content);
    Progress progress;
    EXPECT_EQ(download(1000, 4, quiet, progress.handler()), partial);
    EXPECT_EQ(readIfPresent(partial), content);
    EXPECT_FALSE(fs::exists(validator));
    ASSERT_EQ(fileRequests().size(), 1u);
    EXPECT_EQ(fileRequests()[0].header("Range"), std::nullopt);
    EXPECT_EQ(fileRequests()[0].header("If-Range"), std::nullopt);
    ASSERT_FALSE(progress.reports().empty());
    EXPECT_EQ(progress.reports().back(), (std::pair<std::int64_t, std::int64_t>{1000, 1000}));
}

TEST_F(FileDownloaderTest, WithoutAPartialLocationTheFileGoesToTheTemporaryFolder) {
    environment.set("TMPDIR", (tmp / "scratch").string());
    fs::create_directories(tmp / "scratch");
    host(payload(10));
    URLRequest request = HFClient::authorizedRequest(ModelRegistry::resolveModel(modelsRepo, fileName, "main"), 30);
    fs::path result =
        FileDownloader::download(request, "model.bin", 10, std::nullopt, {}, 1, 1.0, quiet, std::nullopt, {}, timing);
    EXPECT_EQ(result.parent_path(), tmp / "scratch");
    EXPECT_EQ(result.extension(), ".partial");
    EXPECT_EQ(result.stem().string().size(), 36u);
    EXPECT_EQ(readIfPresent(result), payload(10));
}

TEST_F(FileDownloaderTest, AResumeAsksForTheMissingTailUnderItsValidator) {
    const std::string content = payload(1000);
    host(content);
    writeFile(partial, content.substr(0, 300));
    writeFile(validator, etag + "\n");
    Progress progress;
    download(1000, 4, quiet, progress.handler());

    ASSERT_EQ(fileRequests().size(), 1u);
    EXPECT_EQ(fileRequests()[0].header("Range"), "bytes=300-");
    EXPECT_EQ(fileRequests()[0].header("If-Range"), etag);
    EXPECT_EQ(readIfPresent(partial), content);
    EXPECT_FALSE(fs::exists(validator));
    const auto reports = progress.reports();
    ASSERT_FALSE(reports.empty());
    for (const auto& [written, total] : reports) {
        EXPECT_GT(written, 300);
        EXPECT_EQ(total, 1000);
    }
    EXPECT_EQ(reports.back().first, 1000);
}

TEST_F(FileDownloaderTest, AResumeIsLogged) {
    const std::string content = payload(1000);
    host(content);
    writeFile(partial, content.substr(0, 300));
    writeFile(validator, etag);
    auto capture = platform::log::testing::captureJournal([&] { download(1000); });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> messages;
    for (auto& entry : capture->entries) {
        if (entry["LOG_CATEGORY"] == "DownloadUtils") messages.push_back(entry["MESSAGE"]);
    }
    EXPECT_EQ(messages, std::vector<std::string>{"Resuming model.bin from byte 300 (attempt 1)"});
    EXPECT_EQ(fileRequests().size(), 1u);
}

TEST_F(FileDownloaderTest, APartialFileWithoutAUsableValidatorStartsOver) {
    const std::string content = payload(1000);
    host(content);
    struct Case {
        const char* label;
        std::optional<std::string> validatorContent;
    };
    const Case cases[] = {
        {"no validator file", std::nullopt}, {"only white space", " \n\t\n"}, {"not UTF-8", "\xff\xfe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hub.clearRequests();
        writeFile(partial, std::string(300, 'z'));
        if (c.validatorContent) writeFile(validator, *c.validatorContent);
        download(1000);
        ASSERT_EQ(fileRequests().size(), 1u);
        EXPECT_EQ(fileRequests()[0].header("Range"), std::nullopt);
        EXPECT_EQ(readIfPresent(partial), content);
        EXPECT_FALSE(fs::exists(validator));
    }
}

TEST_F(FileDownloaderTest, ACompletePartialFileIsProvenWithoutARequest) {
    const std::string content = payload(1000);
    host(content);
    writeFile(partial, content);
    writeFile(validator, etag);
    EXPECT_EQ(download(1000), partial);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(validator));
    EXPECT_EQ(readIfPresent(partial), content);

    // One that turns out to be an HTML page is fetched afresh at once.
    writeFile(partial, "<!DOCTYPE html>" + std::string(985, ' '));
    writeFile(validator, etag);
    download(1000);
    ASSERT_EQ(fileRequests().size(), 1u);
    EXPECT_EQ(fileRequests()[0].header("Range"), std::nullopt);
    EXPECT_EQ(readIfPresent(partial), content);
    EXPECT_TRUE(waits.empty());
}

TEST_F(FileDownloaderTest, AnAnswerOfTheWholeFileToARangeRewritesFromByteZero) {
    // The file changed on the hub: the old validator no longer matches, so
    // the range is answered with the whole new file, whose transfer breaks
    // off; the retry resumes under the new validator.
    const std::string content = payload(1000);
    host(content, "\"new\"");
    writeFile(partial, std::string(300, 'o'));
    writeFile(validator, "\"old\"");
    fault({HubFault::normal().droppingAfter(500)});
    download(1000);

    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=300-");
    EXPECT_EQ(requests[0].header("If-Range"), "\"old\"");
    EXPECT_EQ(requests[1].header("Range"), "bytes=500-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"new\"");
    EXPECT_EQ(readIfPresent(partial), content);
    EXPECT_EQ(waits, std::vector<double>{1});
}

TEST_F(FileDownloaderTest, TheValidatorIsRecordedBeforeTheBodyAndWeakTagsAreNotUsed) {
    const std::string lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    struct Case {
        const char* label;
        std::optional<std::string> tag;
        std::optional<std::string> lastModified;
        std::optional<std::string> recorded;
    };
    const Case cases[] = {
        {"strong tag", etag, lastModified, etag},
        {"weak tag with a date", "W/\"weak\"", lastModified, lastModified},
        {"weak tag alone", "W/\"weak\"", std::nullopt, std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hub.clearRequests();
        fs::remove(partial);
        writeFile(validator, "\"stale\"");
        host(payload(1000), c.tag, c.lastModified);
        fault({HubFault::normal().droppingAfter(400)});
        EXPECT_THROW(download(1000, 1), DomainError);
        EXPECT_EQ(readIfPresent(partial)->size(), 400u);
        EXPECT_EQ(readIfPresent(validator), c.recorded);

        download(1000);
        const auto requests = fileRequests();
        ASSERT_EQ(requests.size(), 2u);
        if (c.recorded) {
            EXPECT_EQ(requests[1].header("Range"), "bytes=400-");
            EXPECT_EQ(requests[1].header("If-Range"), c.recorded);
        } else {
            EXPECT_EQ(requests[1].header("Range"), std::nullopt);
        }
        EXPECT_EQ(readIfPresent(partial), payload(1000));
    }
}

TEST_F(FileDownloaderTest, ARejectedRangeRemovesBothFiles) {
    // Without a listed size the complete partial file is resumed, and the
    // server rejects the range past its end.
    const std::string content = payload(300);
    host(content);
    writeFile(partial, content);
    writeFile(validator, etag);
    DownloadError error = downloadFailure(0);
    EXPECT_EQ(
        std::string(error.what()),
        "Downloaded artifact for model.bin is invalid (server rejected resume range (416)); refusing to cache it.");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(validator));

    writeFile(partial, content);
    writeFile(validator, etag);
    EXPECT_EQ(readIfPresent(download(0, 2)), content);
    EXPECT_EQ(fileRequests().back().header("Range"), std::nullopt);
}

TEST_F(FileDownloaderTest, StatusAnswersAndTheirRetries) {
    const std::string content = payload(1000);
    struct Case {
        const char* label;
        std::vector<HubFault> faults;
        std::size_t requests;
        std::vector<double> waits;
        std::optional<std::string> failure;
    };
    std::vector<Case> cases;
    cases.push_back({"404 is not retried",
                     {HubFault::status(404, "Entry not found")},
                     1,
                     {},
                     "Failed to download model.bin: The operation couldn’t be completed. (HTTP error 404.)"});
    cases.push_back({"503 is retried", {HubFault::status(503), HubFault::status(503)}, 3, {1, 2}, std::nullopt});
    cases.push_back({"500 is retried", {HubFault::status(500)}, 2, {1}, std::nullopt});
    cases.push_back(
        {"429 waits for the server, up to 30 s", {HubFault::status(429).header("Retry-After", "300")}, 2, {30}, {}});
    cases.push_back({"503 on every attempt",
                     {HubFault::status(503), HubFault::status(503), HubFault::status(503), HubFault::status(503)},
                     4,
                     {1, 2, 4},
                     "Hugging Face rate limit encountered: Rate limited while downloading model.bin (HTTP 503)"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        hub.clearRequests();
        waits.clear();
        fs::remove(partial);
        host(content);
        fault(std::move(c.faults));
        StandardStreamCapture standardError(STDERR_FILENO);
        std::optional<std::string> failure;
        try {
            download(1000);
            EXPECT_EQ(readIfPresent(partial), content);
        } catch (const DownloadError& error) {
            failure = error.what();
        }
        const std::string logged = standardError.finish();
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(fileRequests().size(), c.requests);
        EXPECT_EQ(waits, c.waits);
        if (c.waits == std::vector<double>{30}) {
            EXPECT_NE(logged.find("Retrying in 30.0s (server Retry-After)."), std::string::npos) << logged;
        }
    }
}

TEST_F(FileDownloaderTest, FilesThatFailTheProofAreRemoved) {
    const std::string content = payload(1000);
    struct Case {
        const char* label;
        std::string hosted;
        HubFault fault;
        std::string reason;
    };
    const Case cases[] = {
        {"HTML content type", content, HubFault::normal().withContentType("Text/HTML; charset=UTF-8"),
         "server returned Content-Type: text/html; charset=utf-8"},
        {"short body", content, HubFault::normal().truncatedTo(999), "size mismatch (expected 1000 bytes, got 999)"},
        {"HTML body", "\n<html><body>busy</body></html>" + std::string(969, ' '), HubFault::normal(),
         "response body begins with HTML markup"},
        {"empty body", "", HubFault::normal(), "empty file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        host(c.hosted);
        fault({c.fault});
        DownloadError error = downloadFailure(1000);
        ASSERT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
        EXPECT_EQ(std::get<DownloadError::InvalidArtifact>(error.errorCase()).reason, c.reason);
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(validator));
    }
}

TEST_F(FileDownloaderTest, APartialAnswerThatDoesNotContinueThePartialFileStartsOver) {
    const std::string content = payload(1000);
    struct Case {
        const char* label;
        HubFault fault;
    };
    const Case cases[] = {
        {"earlier start", HubFault::normal().servingRangeFrom(200)},
        {"later start", HubFault::normal().servingRangeFrom(600)},
        {"no Content-Range", HubFault::normal().withContentRange(std::nullopt)},
        {"Content-Range of another start", HubFault::normal().withContentRange("bytes 0-699/1000")},
        {"Content-Range of another unit", HubFault::normal().withContentRange("items 300-999/1000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hub.clearRequests();
        waits.clear();
        host(content);
        writeFile(partial, content.substr(0, 300));
        writeFile(validator, etag);
        fault({c.fault});
        EXPECT_EQ(readIfPresent(download(1000)), content);
        const auto requests = fileRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].header("Range"), "bytes=300-");
        EXPECT_EQ(requests[1].header("Range"), std::nullopt);
        EXPECT_EQ(waits, std::vector<double>{1});
    }

    // The failed attempt alone: nothing of the foreign bytes was appended,
    // and the partial file is gone so that the next attempt starts at 0.
    host(content);
    writeFile(partial, content.substr(0, 300));
    writeFile(validator, etag);
    fault({HubFault::normal().servingRangeFrom(200)});
    DownloadError error = downloadFailure(1000);
    EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(validator));
}

// The window runs in real time, as the net layer's minimum rate times it;
// the held answer would otherwise last until the hub stops, a minute on.
TEST_F(FileDownloaderTest, TooFewBytesInAStallWindowCancelTheTransfer) {
    host(payload(5000));
    fault({HubFault::normal().holdingAfter(100)});
    Progress progress;

    std::optional<std::string> failure;
    StandardStreamCapture standardError(STDERR_FILENO);
    const auto began = std::chrono::steady_clock::now();
    try {
        download(5000, 1, DownloadConfig{30, 1024, 0.3, 1}, progress.handler());
    } catch (const DownloadError& error) {
        failure = error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    const std::string logged = standardError.finish();
    EXPECT_TRUE(progress.waitFor(100));

    EXPECT_EQ(failure, "Download of model.bin stalled (no meaningful progress for 0s); cancelled for retry.");
    EXPECT_NE(logged.find("Download of model.bin stalled (<1024 bytes in 0s); cancelling for retry."),
              std::string::npos)
        << logged;
    // The bytes so far and the validator stay for the next attempt.
    EXPECT_EQ(readIfPresent(partial)->size(), 100u);
    EXPECT_EQ(readIfPresent(validator), etag);
}

TEST_F(FileDownloaderTest, WithoutAWatchdogOnlyCancellationEndsAHeldTransfer) {
    host(payload(5000));
    fault({HubFault::normal().holdingAfter(100)});
    Progress progress;
    std::stop_source stop;
    std::exception_ptr failure;
    std::thread downloading([&] {
        try {
            download(5000, 4, DownloadConfig{30, 0, 0.3, 1}, progress.handler(), stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    EXPECT_TRUE(progress.waitFor(100));
    // Past the window a rule of 0 bytes does not have.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stop.request_stop();
    downloading.join();
    EXPECT_TRUE(RetryPolicy::isCancellation(failure));
    EXPECT_EQ(fileRequests().size(), 1u);
    EXPECT_EQ(readIfPresent(partial)->size(), 100u);

    // A download whose caller is cancelled before it starts sends nothing.
    hub.clearRequests();
    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(download(5000, 4, quiet, {}, early.get_token()), korvane::CancellationError);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FileDownloaderTest, AWriteFailureEndsTheTransferWithTheFileError) {
    host(payload(200000));
    fs::create_directories(partial.parent_path());
    if (!platform::testing::forkedChildMayStartThreads())
        GTEST_SKIP() << "a child forked from this process cannot start threads under ThreadSanitizer";
    // The file-size limit makes writes past 64 KiB fail as on a full disk.
    int status = platform::testing::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        try {
            download(200000, 1);
        } catch (const DomainError& error) {
            if (error.domain() != "NSCocoaErrorDomain") return 2;
            if (error.code() != platform::foundation::CocoaErrorCode::fileWriteOutOfSpace) return 3;
            if (error.filePath() != partial) return 4;
            auto underlying = platform::foundation::domainErrorView(error.underlying());
            if (!underlying || underlying->code != EFBIG) return 5;
            return RetryPolicy::isCancellation(std::make_exception_ptr(error)) ? 6 : 0;
        } catch (...) {
            return 7;
        }
        return 8;
    });
    EXPECT_EQ(status, 0);
    auto kept = readIfPresent(partial);
    ASSERT_TRUE(kept);
    EXPECT_LE(kept->size(), 65536u);
    EXPECT_EQ(*kept, payload(200000).substr(0, kept->size()));
}

TEST_F(FileDownloaderTest, OfflineModeRefusesBeforeTouchingAnything) {
    host(payload(1000));
    writeFile(partial, "abc");
    HFClient::setOfflineMode(true);
    DownloadError error = downloadFailure(1000, 4);
    EXPECT_EQ(std::string(error.what()), "Korvane offline mode: download(model.bin) blocked");
    EXPECT_EQ(readIfPresent(partial), "abc");
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(waits.empty());
}

TEST_F(FileDownloaderTest, FetchingSmallFilesIntoMemory) {
    const std::string vocabulary = "{\"a\": 1}";
    hub.putResource("/org/models/resolve/main/vocab.json",
                    HostedFile{vocabulary, std::nullopt, std::nullopt, "application/json"});
    const auto address = ModelRegistry::resolveModel(modelsRepo, "vocab.json", "main");
    hub.scriptFaults("/org/models/resolve/main/vocab.json", {HubFault::status(503)});
    EXPECT_EQ(korvane::ModelHub::fetchFile(address, "vocab.json", 4, 1.0, {}, timing), vocabulary);
    EXPECT_EQ(waits, std::vector<double>{1});

    struct Case {
        const char* label;
        HubFault fault;
        std::string message;
    };
    const Case cases[] = {
        {"empty", HubFault::status(200, ""),
         "Downloaded artifact for vocab.json is invalid (empty file); refusing to cache it."},
        {"HTML body", HubFault::status(200, "<!doctype html><p>busy"),
         "Downloaded artifact for vocab.json is invalid (response body begins with HTML markup); refusing to cache "
         "it."},
        {"HTML type", HubFault::status(200, "{}").withContentType("text/html"),
         "Downloaded artifact for vocab.json is invalid (server returned Content-Type: text/html); refusing to cache "
         "it."},
        {"not found", HubFault::status(404, "missing"),
         "Failed to download vocab.json: The operation couldn’t be completed. (HTTP error 404.)"},
        {"rate limited", HubFault::status(429),
         "Hugging Face rate limit encountered: Rate limited while fetching vocab.json (HTTP 429)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hub.scriptFaults("/org/models/resolve/main/vocab.json", {c.fault});
        try {
            korvane::ModelHub::fetchFile(address, "vocab.json", 1, 1.0, {}, timing);
            ADD_FAILURE();
        } catch (const DownloadError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }

    hub.clearRequests();
    HFClient::setOfflineMode(true);
    try {
        korvane::ModelHub::fetchFile(address, "vocab.json", 4, 1.0, {}, timing);
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(std::string(error.what()), "Korvane offline mode: fetchFile(vocab.json) blocked");
    }
    EXPECT_TRUE(hub.requests().empty());
}
