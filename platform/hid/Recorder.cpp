#include "platform/hid/Recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "platform/Error.h"

namespace tc::platform::hid {

namespace {

constexpr auto WritePeriod = std::chrono::milliseconds(50);
constexpr auto DropNoticePeriod = std::chrono::seconds(1);

std::uint64_t microsBetween(TrafficRecorder::Clock::time_point from,
                            TrafficRecorder::Clock::time_point to) {
    if (to <= from) return 0;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

}  // namespace

TrafficRecorder::TrafficRecorder(const std::string& path, Log log, std::size_t capacity, Now now)
    : path_(path),
      log_(std::move(log)),
      now_(std::move(now)),
      capacity_(std::max<std::size_t>(1, capacity)) {
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd_) throwErrno("create the recording " + path);
    filling_.resize(capacity_);
    draining_.resize(capacity_);
    for (auto& s : filling_) s.bytes.reserve(64);
    for (auto& s : draining_) s.bytes.reserve(64);
    headers_.push_back(
        "# touchcal recording: the Linux HID tools' format, with O:, F:, A: and "
        "U: lines of touchcal's own (docs/recording.md)\n");
    writer_ = std::thread([this] { run(); });
}

TrafficRecorder::~TrafficRecorder() {
    close();
}

int TrafficRecorder::device(const HidInterfaceInfo& info) {
    std::lock_guard l(m_);
    auto it = indices_.find(info.instanceId);
    if (it != indices_.end()) return it->second;
    const int index = int(indices_.size());
    indices_[info.instanceId] = index;
    numbered_[index] = info.numberedReports;
    present_[index] = true;
    RecordedDevice d;
    d.descriptor = info.descriptor;
    d.name = info.name;
    d.phys = info.phys;
    d.bus = info.bus;
    d.vendor = info.vendorId;
    d.product = info.productId;
    headers_.push_back(deviceHeaderLines(index, d));
    return index;
}

void TrafficRecorder::push(Kind kind, int device, std::span<const std::uint8_t> bytes, int error,
                           std::optional<Clock::time_point> at) {
    if (stopped_.load(std::memory_order_relaxed)) return;
    bool wake = false;
    {
        std::lock_guard l(m_);
        if (closing_) return;
        if (count_ == capacity_) {
            ++dropped_;
            return;
        }
        Slot& s = filling_[count_++];
        s.kind = kind;
        s.device = device;
        s.error = error;
        // Taken under the lock, and never before the event queued last, so the queue's
        // order is the order of time.
        s.at = std::max(at ? *at : now_(), last_);
        last_ = s.at;
        if (kind == Kind::Output || kind == Kind::Feature) lastRequest_ = s.at;
        s.bytes.assign(bytes.begin(), bytes.end());
        if (!started_) {
            started_ = true;
            origin_ = s.at;
        }
        wake = count_ == capacity_ / 2;
    }
    if (wake) wake_.notify_one();
}

void TrafficRecorder::input(int device, std::span<const std::uint8_t> report,
                            std::optional<Clock::time_point> arrived) {
    if (report.empty()) return;
    push(Kind::Input, device, report, 0, arrived);
}

TrafficRecorder::Clock::time_point TrafficRecorder::lastRequest() const {
    std::lock_guard l(m_);
    return lastRequest_;
}

void TrafficRecorder::request(int device, char kind, std::span<const std::uint8_t> report,
                              int error) {
    if (report.empty()) return;
    push(kind == 'O' ? Kind::Output : Kind::Feature, device, report, error);
}

void TrafficRecorder::unplug(int device) {
    push(Kind::Unplug, device, {}, 0);
}

std::uint64_t TrafficRecorder::dropped() const {
    std::lock_guard l(m_);
    return dropped_;
}

void TrafficRecorder::say(const std::string& text) {
    if (log_) log_(text);
}

bool TrafficRecorder::writeBatch(const std::vector<std::string>& headers, std::vector<Slot>& slots,
                                 std::size_t n) {
    text_.clear();
    for (const auto& h : headers) {
        text_ += h;
        // A header ends with its device selected (it begins with a D: line), except the
        // file's first comment.
        if (h.rfind("D: ", 0) == 0) currentDevice_ = std::stoi(h.substr(3));
    }
    Clock::time_point origin;
    std::map<int, bool> numbered;
    {
        std::lock_guard l(m_);
        origin = origin_;
        numbered = numbered_;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Slot& s = slots[i];
        if (s.device != currentDevice_) {
            text_ += "D: " + std::to_string(s.device) + "\n";
            currentDevice_ = s.device;
        }
        const std::uint64_t t = microsBetween(origin, s.at);
        switch (s.kind) {
            case Kind::Input:
                text_ += inputLine(t, s.bytes, numbered[s.device]);
                break;
            case Kind::Output:
            case Kind::Feature:
                text_ += requestLine(s.kind == Kind::Output ? 'O' : 'F', t, s.bytes);
                text_ += answerLine(t, s.error);
                break;
            case Kind::Unplug:
                text_ += unplugLine(t);
                break;
        }
    }
    std::size_t done = 0;
    while (done < text_.size()) {
        const ssize_t w = ::write(fd_.get(), text_.data() + done, text_.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int e = w < 0 ? errno : EIO;
            stopped_ = true;
            say("recording stopped: " + path_ + ": " + errnoText(e) + " (" +
                std::to_string(recorded_.load()) + " events written); the program goes on");
            return false;
        }
        done += std::size_t(w);
    }
    std::uint64_t inputs = 0;
    for (std::size_t i = 0; i < n; ++i) inputs += slots[i].kind != Kind::Unplug;
    recorded_ += inputs;
    return true;
}

void TrafficRecorder::run() {
    std::vector<std::string> headers;
    for (;;) {
        bool closing;
        std::size_t n;
        std::uint64_t dropped;
        {
            std::unique_lock l(m_);
            wake_.wait_for(l, WritePeriod, [&] { return closing_ || count_ >= capacity_ / 2; });
            closing = closing_;
            if (closing) {
                // The recording ends with the devices still there going away now, so a
                // replay unplugs them where the run ended.
                for (auto& [index, present] : present_) {
                    if (!present || count_ == capacity_) continue;
                    Slot& s = filling_[count_++];
                    s.kind = Kind::Unplug;
                    s.device = index;
                    s.at = std::max(now_(), last_);
                    last_ = s.at;
                    s.bytes.clear();
                    if (!started_) started_ = true, origin_ = s.at;
                }
            }
            std::swap(filling_, draining_);
            n = count_;
            count_ = 0;
            headers.swap(headers_);
            headers_.clear();
            dropped = dropped_;
            for (std::size_t i = 0; i < n; ++i)
                if (draining_[i].kind == Kind::Unplug) present_[draining_[i].device] = false;
        }
        if (!stopped_ && (n > 0 || !headers.empty())) writeBatch(headers, draining_, n);
        headers.clear();
        const auto now = Clock::now();
        if (dropped != droppedSaid_ && (closing || now - droppedSaidAt_ >= DropNoticePeriod)) {
            say("recording: " + std::to_string(dropped) +
                " reports dropped so far, the disk did not keep up (" + path_ + ")");
            droppedSaid_ = dropped;
            droppedSaidAt_ = now;
        }
        if (closing) return;
    }
}

void TrafficRecorder::close() {
    if (closed_) return;
    closed_ = true;
    {
        std::lock_guard l(m_);
        closing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
    if (fd_ && !stopped_) ::fdatasync(fd_.get());
    fd_.reset();
}

// The connection the program holds: the real one, with every report passing through
// the recorder on its way.
class RecordingBackend::Connection final : public HidConnection {
public:
    Connection(std::unique_ptr<HidConnection> inner, TrafficRecorder& recorder,
               HidInterfaceInfo info)
        : inner_(std::move(inner)), recorder_(recorder), info_(std::move(info)) {}

    bool readWrite() const override { return inner_->readWrite(); }
    SendResult setFeature(std::span<const std::uint8_t> report) override {
        const SendResult r = inner_->setFeature(report);
        recorder_.request(device(), 'F', report, r.error);
        return r;
    }
    SendResult write(std::span<const std::uint8_t> report) override {
        const SendResult r = inner_->write(report);
        recorder_.request(device(), 'O', report, r.error);
        return r;
    }
    bool pushesReports() const override { return inner_->pushesReports(); }
    ReadResult read(std::span<std::uint8_t> buffer, Millis slice) override {
        const auto issued = TrafficRecorder::Clock::now();
        const ReadResult r = inner_->read(buffer, slice);
        const auto returned = TrafficRecorder::Clock::now();
        if (r.status == ReadResult::Status::Data && r.size > 0) {
            // A read that finds a report waiting says nothing of when it came: the reader
            // may have been held in a hand-over meanwhile (the main thread sleeps between a
            // raw block's request and its filing). It came after this interface's last read
            // and, if it answers one, after the last request: the later of the two is when
            // it is recorded, so a replay has it there when the program looks, as the
            // device did. A read that waited for its report saw it come.
            std::optional<TrafficRecorder::Clock::time_point> arrived;
            if (returned - issued < QueuedBound && previousRead_)
                arrived = std::max(*previousRead_, recorder_.lastRequest());
            recorder_.input(device(), buffer.first(r.size), arrived);
        } else if (r.status == ReadResult::Status::Unplugged) {
            recorder_.unplug(device());
        }
        previousRead_ = returned;
        return r;
    }
    void cancelRead() override { inner_->cancelRead(); }
    void startReports(ReportSink sink) override {
        inner_->startReports([this, sink = std::move(sink)](std::span<const std::uint8_t> r) {
            recorder_.input(device(), r);
            sink(r);
        });
    }
    void stopReports() override { inner_->stopReports(); }

private:
    // Described the first time something passes, so the interfaces a scan only looks at
    // (every HID device of the machine) stay out of the file.
    int device() {
        int d = device_.load(std::memory_order_relaxed);
        if (d < 0) {
            d = recorder_.device(info_);
            device_.store(d, std::memory_order_relaxed);
        }
        return d;
    }

    // A read this quick found its report waiting.
    static constexpr auto QueuedBound = std::chrono::microseconds(200);

    std::unique_ptr<HidConnection> inner_;
    TrafficRecorder& recorder_;
    const HidInterfaceInfo info_;
    // When the read before this one returned (read thread only).
    std::optional<TrafficRecorder::Clock::time_point> previousRead_;
    std::atomic<int> device_{-1};
};

RecordingBackend::RecordingBackend(EventLoop& loop, std::unique_ptr<HidBackend> inner,
                                   const std::string& path, std::size_t capacity)
    : loop_(loop), inner_(std::move(inner)) {
    recorder_ = std::make_unique<TrafficRecorder>(
        path,
        [this](const std::string& text) {
            // While the recorder closes, the main thread waits for it and the window may
            // have gone: its last words go straight to standard error.
            if (closing_.load()) {
                std::cerr << "touchcal: " << text << '\n';
                return;
            }
            scope_.post([this, text] {
                if (log_)
                    log_(text);
                else
                    std::cerr << "touchcal: " << text << '\n';
            });
        },
        capacity);
}

RecordingBackend::~RecordingBackend() {
    closing_ = true;
    recorder_->close();
}

void RecordingBackend::setLog(std::function<void(const std::string&)> log) {
    loop_.assertMainThread("RecordingBackend::setLog");
    log_ = std::move(log);
}

std::unique_ptr<HidConnection> RecordingBackend::open(const HidInterfaceInfo& info) {
    auto c = inner_->open(info);
    if (!c) return nullptr;
    return std::make_unique<Connection>(std::move(c), *recorder_, info);
}

}  // namespace tc::platform::hid
