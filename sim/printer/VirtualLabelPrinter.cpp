/*
 * Runs the virtual printer on the master side of a pseudo-terminal, driven either by an event
 * loop's watch and timer or by a thread that polls the master and an eventfd. takeInput reads the
 * bytes and feeds them to PrinterBehaviour, and it queues each reply in later_ with a due time on
 * clock_. releaseDue moves the replies that are due into out_, and writeOut writes out_ to the
 * master as far as the port takes it. Every step runs with mutex_ held. closeLine drops the watch,
 * the timer, the master and all queued bytes.
 */
#include "sim/printer/VirtualLabelPrinter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Error.h"

namespace tc::sim {

using std::chrono::milliseconds;
using tc::platform::FdEvent;

namespace {

// Real monotonic time, the clock used on the printer's own thread and again after detach.
milliseconds steadyNow() {
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Adds 1 to the eventfd's counter so that the poll in threadMain returns; a failed write is not
// acted on.
void signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

}  // namespace

VirtualLabelPrinter::VirtualLabelPrinter()
    : clock_(steadyNow), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Throws rather than build a printer whose thread could never be woken.
    if (!wakeFd_) tc::platform::throwErrno("eventfd");
}

VirtualLabelPrinter::~VirtualLabelPrinter() {
    // The thread is joined first, so it is not running when detach and the member destructors run.
    Stop();
    detach();
}

void VirtualLabelPrinter::setAnswer(PrinterAnswer answer) {
    std::lock_guard lock(mutex_);
    behaviour_.setAnswer(answer);
}

void VirtualLabelPrinter::scriptAnswers(std::vector<PrinterAnswer> answers) {
    std::lock_guard lock(mutex_);
    behaviour_.scriptAnswers(std::move(answers));
}

void VirtualLabelPrinter::setSlowDelay(milliseconds delay) {
    std::lock_guard lock(mutex_);
    behaviour_.setSlowDelay(delay);
}

void VirtualLabelPrinter::setPictureFolder(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    behaviour_.setPictureFolder(std::move(folder));
}

std::vector<std::filesystem::path> VirtualLabelPrinter::Pictures() const {
    std::lock_guard lock(mutex_);
    return behaviour_.pictures();
}

void VirtualLabelPrinter::disconnect() {
    std::lock_guard lock(mutex_);
    // connected() reports false from here on, even before threadMain closes the line on its next
    // turn.
    if (thread_.joinable()) {
        // The thread may be polling the master: it closes the line itself.
        disconnectRequested_ = true;
        signal(wakeFd_.get());
    } else {
        if (loop_) loop_->assertMainThread("VirtualLabelPrinter::disconnect");
        closeLine();
    }
}

bool VirtualLabelPrinter::connected() const {
    std::lock_guard lock(mutex_);
    return connected_ && !disconnectRequested_;
}

std::vector<std::string> VirtualLabelPrinter::Commands() const {
    std::lock_guard lock(mutex_);
    return behaviour_.commands();
}

void VirtualLabelPrinter::clearCommands() {
    std::lock_guard lock(mutex_);
    behaviour_.clearCommands();
}

void VirtualLabelPrinter::takeInput() {
    char buf[4096];
    for (;;) {
        // Reads in 4096-byte pieces until a read returns nothing or fails, so a burst longer than
        // the buffer is taken whole.
        if (!connected_) return;
        const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
        if (n <= 0) return;
        for (auto& reply : behaviour_.feed(std::string_view(buf, std::size_t(n)))) {
            // One command at a time, like a printer: an answer never overtakes the one
            // before it.
            const milliseconds earliest = later_.empty() ? now() : later_.back().due;
            // For example, a Slow reply due at now+2000 followed by an Ok reply with no delay: the
            // Ok reply is also due at now+2000, not at once.
            later_.push_back(Later{std::max(now() + reply.delay, earliest), std::move(reply.bytes),
                                   reply.disconnect});
        }
    }
}

void VirtualLabelPrinter::releaseDue() {
    // Stops at the first entry that is not due yet; due times never decrease, because takeInput
    // orders them.
    while (connected_ && !later_.empty() && later_.front().due <= now()) {
        Later l = std::move(later_.front());
        later_.pop_front();
        out_ += l.bytes;
        // Bytes already gathered are written before the line closes; the entries after this one
        // are dropped by closeLine.
        if (l.disconnect) {
            writeOut();
            closeLine();
            return;
        }
    }
    writeOut();
}

void VirtualLabelPrinter::writeOut() {
    while (connected_ && !out_.empty()) {
        const ssize_t n = ::write(pty_.master(), out_.data(), out_.size());
        if (n <= 0) return;  // the port is not reading; the rest goes when it does
        // A partial write removes only the bytes that went out.
        out_.erase(0, std::size_t(n));
    }
}

void VirtualLabelPrinter::closeLine() {
    // Closing twice does nothing, for example a disconnect() that comes after a Disconnect answer.
    if (!connected_) return;
    connected_ = false;
    watch_.reset();
    timer_.reset();
    pty_.closeMaster();
    later_.clear();
    out_.clear();
}

// --- on an event loop ---

void VirtualLabelPrinter::attach(tc::platform::EventLoop& loop) {
    loop.assertMainThread("VirtualLabelPrinter::attach");
    std::lock_guard lock(mutex_);
    // Only one runner at a time: attaching is refused while attached or while the thread runs.
    if (loop_ || thread_.joinable()) return;
    loop_ = &loop;
    // Delays are now measured on the loop's clock, so virtual time decides when slow answers come.
    clock_ = [&loop] { return loop.monotonic(); };
    // A closed line gets no watch.
    if (!connected_) return;
    watch_ = loop.watch(pty_.master(), FdEvent::Read, [this](FdEvent) {
        std::lock_guard lock(mutex_);
        takeInput();
        releaseDue();
        rearmLoop();
    });
}

void VirtualLabelPrinter::rearmLoop() {
    if (!loop_) return;
    // Write interest is set only while out_ holds bytes; the resulting event runs the same
    // callback, whose releaseDue writes them.
    watch_.setEvents(out_.empty() ? FdEvent::Read : FdEvent::Read | FdEvent::Write);
    timer_.reset();
    if (!connected_ || later_.empty()) return;
    // Only the front entry gets a timer; when it fires, rearmLoop sets one for the next entry. An
    // entry that is already overdue waits 0.
    const milliseconds wait = std::max(later_.front().due - now(), milliseconds(0));
    timer_ = loop_->after(wait, [this] {
        std::lock_guard lock(mutex_);
        releaseDue();
        rearmLoop();
    });
}

void VirtualLabelPrinter::detach() {
    std::lock_guard lock(mutex_);
    if (!loop_) return;
    loop_->assertMainThread("VirtualLabelPrinter::detach");
    watch_.reset();
    timer_.reset();
    loop_ = nullptr;
    clock_ = steadyNow;
}

// --- on a thread of its own ---

void VirtualLabelPrinter::Start() {
    std::lock_guard lock(mutex_);
    // Refused while attached to a loop or already running.
    if (loop_ || thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { threadMain(); });
}

void VirtualLabelPrinter::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
        // The eventfd is signalled under the lock, but the join comes after the lock is released,
        // because threadMain needs mutex_ to see stopping_.
        signal(wakeFd_.get());
    }
    thread_.join();
    thread_ = std::thread();
}

void VirtualLabelPrinter::threadMain() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (disconnectRequested_) {
            disconnectRequested_ = false;
            closeLine();
        }
        // poll ignores a descriptor of -1, so a closed line leaves only the wake descriptor
        // watched.
        pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {-1, 0, 0}};
        if (connected_) fds[1] = {pty_.master(), short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
        int timeout = -1;
        if (connected_ && !later_.empty())
            timeout = int(std::max(later_.front().due - now(), milliseconds(0)).count());
        // The lock is dropped during poll so that switches, disconnect and Stop from other threads
        // can get in.
        lock.unlock();
        const int ready = ::poll(fds, 2, timeout);
        lock.lock();
        // An EINTR just goes round again; any other poll failure ends the thread.
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            std::uint64_t v;
            // Draining the counter keeps the next poll from returning at once.
            [[maybe_unused]] auto n = ::read(wakeFd_.get(), &v, sizeof v);
        }
        if (fds[1].revents & POLLIN) takeInput();
        // Runs on every turn: after a timeout it releases what is due, and after POLLOUT it writes
        // the rest of out_.
        releaseDue();
    }
}

}  // namespace tc::sim
