/*
 * Checks the fractions and file counts that download progress hands to its handler, first for a
 * plain reporter and then for several transfers sharing one ConcurrentProgress. Recorder stands in
 * for the handler and keeps the reports in arrival order. A fraction is the share of bytes done,
 * or of files when no sizes are known, times the weight given to the reporter. The plain reporter
 * lets that fraction fall, while the concurrent one holds it at the highest reached.
 */
#include "Korvane/ModelHub/ConcurrentProgress.h"
#include "Korvane/ModelHub/ProgressReporter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using korvane::ConcurrentProgress;
using korvane::DownloadPhaseDownloading;
using korvane::DownloadPhaseListing;
using korvane::DownloadProgress;
using korvane::ProgressReporter;

namespace {

// Collects every report; safe to call from several threads.
struct Recorder {
    // Guards reports while transfers run; a test may read the vector directly once its threads are
    // joined.
    std::mutex lock;
    std::vector<DownloadProgress> reports;

    korvane::DownloadProgressHandler handler() {
        // The handler captures this, so the recorder must outlive every reporter that holds the
        // handler.
        return [this](const DownloadProgress& progress) {
            std::lock_guard guard(lock);
            reports.push_back(progress);
        };
    }
    // Returns a copy taken under the lock. At least one report must have arrived, as back() on an
    // empty vector is undefined.
    DownloadProgress last() {
        std::lock_guard guard(lock);
        return reports.back();
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return reports.size();
    }
};

DownloadProgress downloading(double fraction, int completed, int total) {
    return {fraction, DownloadPhaseDownloading{completed, total}};
}

} // namespace

TEST(ProgressReporterTest, WithoutHandlerNothingIsReported) {
    ProgressReporter reporter{{}, 0.5};
    reporter.reportListing();
    reporter.reportDownload(1, 2, 10, 20);
    // Without a handler the returned callback is itself empty, so a caller can test it before
    // using it.
    EXPECT_FALSE(reporter.liveBytesCallback(0, 100, 0, 1));
    auto concurrent = ConcurrentProgress::create(reporter, 100, 1);
    EXPECT_FALSE(concurrent->liveBytesCallback(0));
    // Files are still counted when nobody listens.
    EXPECT_EQ(concurrent->fileCompleted(0, 100), 1);
}

TEST(ProgressReporterTest, ListingAndDownloadFractions) {
    Recorder recorder;
    ProgressReporter reporter{recorder.handler(), 0.5};
    reporter.reportListing();
    EXPECT_EQ(recorder.last(), (DownloadProgress{0.0, DownloadPhaseListing{}}));

    struct Case {
        int completedFiles, totalFiles;
        std::int64_t completedBytes, totalBytes;
        double fraction;
    };
    // With weight 0.5, 2 of 4 files give 0.25 and 30 of 120 bytes give 0.125. 500 of 120 bytes
    // would exceed the whole, so the share stops at 1 and the fraction at 0.5.
    const Case cases[] = {
        {2, 4, 0, 0, 0.25},     // no sizes listed: by files
        {0, 0, 0, 0, 0.5},      // nothing to fetch is done
        {1, 2, 30, 120, 0.125}, // by bytes
        {1, 2, 500, 120, 0.5},  // capped at the weight
    };
    for (const Case& c : cases) {
        reporter.reportDownload(c.completedFiles, c.totalFiles, c.completedBytes, c.totalBytes);
        EXPECT_EQ(recorder.last(), downloading(c.fraction, c.completedFiles, c.totalFiles));
    }
}

TEST(ProgressReporterTest, LiveBytesCountEarlierFilesAndMayGoBack) {
    Recorder recorder;
    ProgressReporter reporter{recorder.handler(), 0.5};
    auto live = reporter.liveBytesCallback(100, 400, 1, 3);
    ASSERT_TRUE(live);
    // 100 bytes of earlier files plus 100 live ones are 200 of 400, times 0.5 is 0.25. The 999
    // passed as the file's own total has no influence.
    live(100, 999);
    EXPECT_EQ(recorder.last(), downloading(0.25, 1, 3));
    live(0, 999);
    EXPECT_EQ(recorder.last(), downloading(0.125, 1, 3));

    auto withoutSizes = reporter.liveBytesCallback(0, 0, 0, 3);
    std::size_t before = recorder.count();
    // With a total of 0 bytes there is no share to compute, so the call reports nothing.
    withoutSizes(50, 0);
    EXPECT_EQ(recorder.count(), before);
}

TEST(ConcurrentProgressTest, ReportsNeverGoBack) {
    Recorder recorder;
    auto progress = ConcurrentProgress::create(ProgressReporter{recorder.handler(), 1.0}, 200, 2);
    auto file0 = progress->liveBytesCallback(0);
    auto file1 = progress->liveBytesCallback(1);
    file0(80, 100);
    EXPECT_EQ(recorder.last(), downloading(0.4, 0, 2));
    // 10 of 200 bytes would be 0.05, yet the reported fraction stays at 0.4.
    file0(10, 100); // the transfer starts over
    EXPECT_EQ(recorder.last(), downloading(0.4, 0, 2));
    // The final size replaces the 10 live bytes of file 0: 100 of 200 is 0.5.
    EXPECT_EQ(progress->fileCompleted(0, 100), 1);
    EXPECT_EQ(recorder.last(), downloading(0.5, 1, 2));
    file1(100, 100);
    // All bytes are there, but the file count rises only with fileCompleted.
    EXPECT_EQ(recorder.last(), downloading(1.0, 1, 2));
    EXPECT_EQ(progress->fileCompleted(1, 100), 2);
    EXPECT_EQ(recorder.last(), downloading(1.0, 2, 2));
}

TEST(ConcurrentProgressTest, WithoutSizesCountsFilesAndIgnoresBytes) {
    Recorder recorder;
    auto progress = ConcurrentProgress::create(ProgressReporter{recorder.handler(), 1.0}, 0, 4);
    progress->liveBytesCallback(0)(1000, 0);
    EXPECT_EQ(recorder.count(), 0u);
    progress->fileCompleted(0, -1);
    EXPECT_EQ(recorder.last(), downloading(0.25, 1, 4));
    progress->fileCompleted(1, 0);
    EXPECT_EQ(recorder.last(), downloading(0.5, 2, 4));
}

TEST(ConcurrentProgressTest, NegativeSizeCountsTheFileButNoBytesAndOverflowCaps) {
    Recorder recorder;
    auto progress = ConcurrentProgress::create(ProgressReporter{recorder.handler(), 0.5}, 100, 3);
    EXPECT_EQ(progress->fileCompleted(0, -1), 1);
    EXPECT_EQ(recorder.last(), downloading(0.0, 1, 3));
    // 90 and 90 live bytes make 180 of 100, capped at the whole and weighted to 0.5.
    progress->liveBytesCallback(1)(90, 0);
    progress->liveBytesCallback(2)(90, 0);
    EXPECT_EQ(recorder.last(), downloading(0.5, 1, 3));
}

TEST(ConcurrentProgressTest, ManyTransfersAtOnceReportInOrder) {
    Recorder recorder;
    constexpr int files = 4;
    constexpr int steps = 200;
    auto progress = ConcurrentProgress::create(ProgressReporter{recorder.handler(), 1.0}, files * steps, files);
    std::vector<std::thread> threads;
    for (int file = 0; file < files; ++file)
        threads.emplace_back([progress, file] {
            auto live = progress->liveBytesCallback(file);
            for (int written = 1; written <= steps; ++written) live(written, steps);
            progress->fileCompleted(file, steps);
        });
    for (auto& thread : threads) thread.join();
    // 4 * 200 live calls and 4 completions make 804 reports, so a call reports even when it
    // doesn't raise the fraction.
    ASSERT_EQ(recorder.count(), static_cast<std::size_t>(files * steps + files));
    for (std::size_t index = 1; index < recorder.reports.size(); ++index)
        EXPECT_LE(recorder.reports[index - 1].fractionCompleted, recorder.reports[index].fractionCompleted);
    // The last report carries the full count only if counting and reporting happen as one step
    // across threads.
    EXPECT_EQ(recorder.last(), downloading(1.0, files, files));
}
