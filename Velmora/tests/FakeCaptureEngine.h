#pragma once

#include "platform/audio/AudioCaptureEngine.h"

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

// A capture engine the test drives by hand: it delivers the buffers the test
// gives it, on the test's thread, and posts device changes when told to.
class FakeCaptureEngine final : public platform::audio::AudioCaptureEngine {
public:
    explicit FakeCaptureEngine(platform::audio::AudioFormat format) : format_(format) {}

    platform::audio::AudioFormat inputFormat() override { return format_; }
    void installTap(uint32_t bufferSize, const platform::audio::AudioFormat& format, TapBlock block) override {
        std::lock_guard guard(mutex_);
        calls_.push_back("installTap " + std::to_string(bufferSize));
        if (installTapFailure_) std::rethrow_exception(installTapFailure_);
        tapFormat_ = format;
        tap_ = std::move(block);
    }
    void removeTap() override {
        std::lock_guard guard(mutex_);
        calls_.push_back("removeTap");
        tap_ = nullptr;
    }
    void prepare() override { record("prepare"); }
    void start() override {
        record("start");
        if (startFailure_) std::rethrow_exception(startFailure_);
    }
    void stop() override {
        record("stop");
        std::function<void()> handOver;
        {
            std::lock_guard guard(mutex_);
            handOver = std::move(atStop_);
            atStop_ = nullptr;
        }
        if (handOver) handOver();
    }
    // `work` runs inside the next stop, as an engine hands over there what
    // it still holds from before the stop.
    void atNextStop(std::function<void()> work) {
        std::lock_guard guard(mutex_);
        atStop_ = std::move(work);
    }

    // Hands `buffer` to the tap, if one is installed.
    void deliver(const platform::audio::PcmBuffer& buffer) {
        TapBlock tap;
        {
            std::lock_guard guard(mutex_);
            tap = tap_;
        }
        if (tap) tap(buffer);
    }
    void postChange() { postConfigurationChange(); }
    void failStartWith(std::exception_ptr failure) { startFailure_ = std::move(failure); }
    void failInstallTapWith(std::exception_ptr failure) {
        std::lock_guard guard(mutex_);
        installTapFailure_ = std::move(failure);
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    bool hasTap() {
        std::lock_guard guard(mutex_);
        return static_cast<bool>(tap_);
    }

private:
    void record(const std::string& call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(call);
    }

    platform::audio::AudioFormat format_;
    platform::audio::AudioFormat tapFormat_;
    std::mutex mutex_;
    TapBlock tap_;
    std::exception_ptr startFailure_;
    std::exception_ptr installTapFailure_;
    std::function<void()> atStop_;
    std::vector<std::string> calls_;
};

} // namespace velmora::testing
