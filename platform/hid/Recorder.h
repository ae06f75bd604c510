// Records the traffic of the HID interfaces the program uses, in the recording format
// (platform/hid/Recording.h, docs/recording.md): each interface's description once, every
// input report read, and every output and feature report sent with the device's answer.
//
// A read thread must never wait for the disk: each event goes into a bounded queue (one
// short lock, a copy of the report, no allocation once the queue's slots have grown), and a
// writer thread of the recorder's own turns the queue into text and writes it every 50 ms.
// What does not fit the queue is dropped and counted, and the count is said in the log. A
// write that fails (a full disk) stops the recording with a log line; the program goes on.
// The file is complete when the recorder is closed (the program's end, also on SIGTERM).
//
// Threads: input, request, answer and unplug from any thread; the constructor, close and
// the destructor on one (the main thread). The log function runs on the writer thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"
#include "platform/hid/HidBackend.h"
#include "platform/hid/Recording.h"

namespace tc::platform::hid {

class TrafficRecorder {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string&)>;
    static constexpr std::size_t DefaultCapacity = 8192;

    using Now = std::function<Clock::time_point()>;
    // Creates (or empties) `path`; throws SystemError when it cannot. `now` stamps each
    // event (tests give a clock of their own).
    TrafficRecorder(const std::string& path, Log log, std::size_t capacity = DefaultCapacity,
                    Now now = Clock::now);
    // Closes (see close).
    ~TrafficRecorder();
    TrafficRecorder(const TrafficRecorder&) = delete;
    TrafficRecorder& operator=(const TrafficRecorder&) = delete;

    // The recording's number for an interface, describing it in the file the first time.
    int device(const HidInterfaceInfo& info);
    // An input report as the program sees it, report ID first. Never waits for the disk.
    // `arrived`: when it came, where the reader knows better than now (never before an
    // event already recorded).
    void input(int device, std::span<const std::uint8_t> report,
               std::optional<Clock::time_point> arrived = std::nullopt);
    // When the last output or feature report was recorded as sent.
    Clock::time_point lastRequest() const;
    // An output ('O') or feature ('F') report sent, with the answer the device gave.
    void request(int device, char kind, std::span<const std::uint8_t> report, int error);
    // The interface has gone.
    void unplug(int device);

    // Writes what is queued, an unplug line for every device still there (the recording
    // ends with them), and closes the file. Later events are ignored.
    void close();

    std::uint64_t recorded() const { return recorded_.load(); }
    std::uint64_t dropped() const;
    bool stopped() const { return stopped_.load(); }
    const std::string& path() const { return path_; }

private:
    enum class Kind : std::uint8_t { Input, Output, Feature, Unplug };
    struct Slot {
        Kind kind = Kind::Input;
        int device = 0;
        int error = 0;
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };
    void push(Kind kind, int device, std::span<const std::uint8_t> bytes, int error,
              std::optional<Clock::time_point> at = std::nullopt);
    void run();
    // Formats and writes one batch; false when the file refused it.
    bool writeBatch(const std::vector<std::string>& headers, std::vector<Slot>& slots,
                    std::size_t n);
    void say(const std::string& text);

    std::string path_;
    Log log_;
    Now now_;
    UniqueFd fd_;
    const std::size_t capacity_;

    mutable std::mutex m_;
    std::condition_variable wake_;
    std::vector<Slot> filling_;           // under m_: the first count_ are queued
    std::size_t count_ = 0;               // under m_
    std::vector<std::string> headers_;    // under m_: descriptions not written yet
    std::map<std::string, int> indices_;  // under m_: interface instance → device number
    std::map<int, bool> numbered_;        // under m_
    std::map<int, bool> present_;         // under m_: devices with no unplug line yet
    std::uint64_t dropped_ = 0;           // under m_
    bool closing_ = false;                // under m_
    bool started_ = false;                // under m_: the first event gave the time origin
    Clock::time_point origin_;            // under m_
    Clock::time_point last_{};            // under m_: the latest event's time
    Clock::time_point lastRequest_{};     // under m_

    // The writer's own.
    std::vector<Slot> draining_;
    std::string text_;
    int currentDevice_ = -1;
    std::uint64_t droppedSaid_ = 0;
    Clock::time_point droppedSaidAt_{};

    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> recorded_{0};
    bool closed_ = false;
    std::thread writer_;
};

// A backend that records what passes through another: every interface the program reads or
// sends to is described once and its traffic recorded; interfaces it only looks at are not.
class RecordingBackend final : public HidBackend {
public:
    // Owns `inner`. Throws SystemError when the file cannot be created.
    RecordingBackend(EventLoop& loop, std::unique_ptr<HidBackend> inner, const std::string& path,
                     std::size_t capacity = TrafficRecorder::DefaultCapacity);
    ~RecordingBackend() override;

    std::vector<HidInterfaceInfo> enumerate() override { return inner_->enumerate(); }
    std::unique_ptr<HidConnection> open(const HidInterfaceInfo& info) override;
    void setChangeHandler(std::function<void()> onChange) override {
        inner_->setChangeHandler(std::move(onChange));
    }

    // Where the recorder's lines go, on the main thread (dropped reports, a failed write).
    // Unset: standard error.
    void setLog(std::function<void(const std::string&)> log);
    HidBackend& inner() { return *inner_; }
    TrafficRecorder& recorder() { return *recorder_; }

private:
    class Connection;
    EventLoop& loop_;
    std::unique_ptr<HidBackend> inner_;
    std::function<void(const std::string&)> log_;
    std::atomic<bool> closing_{false};
    PostScope scope_{loop_};
    std::unique_ptr<TrafficRecorder> recorder_;  // goes first: its thread posts to scope_
};

}  // namespace tc::platform::hid
