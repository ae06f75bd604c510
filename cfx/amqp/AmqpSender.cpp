#include "cfx/amqp/AmqpSender.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include <proton/binary.hpp>
#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/error_condition.hpp>
#include <proton/message.hpp>
#include <proton/message_id.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/sender.hpp>
#include <proton/sender_options.hpp>
#include <proton/target.hpp>
#include <proton/target_options.hpp>
#include <proton/tracker.hpp>
#include <proton/transport.hpp>
#include <proton/work_queue.hpp>

namespace tc::cfx {

namespace {

enum class Outcome { Pending, Accepted, Rejected, Released, Settled };

proton::binary tagOf(std::uint64_t n) {
    proton::binary b(8, 0);
    for (int i = 0; i < 8; ++i) b[std::size_t(i)] = std::uint8_t(n >> (8 * i));
    return b;
}

std::uint64_t numberOf(const proton::binary& b) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < b.size() && i < 8; ++i) n |= std::uint64_t(b[i]) << (8 * i);
    return n;
}

}  // namespace

// One connection with its one sender. Proton's thread calls the handlers; the caller's
// thread waits on the state under the lock.
class AmqpSender::Link : public proton::messaging_handler {
public:
    explicit Link(std::string address) : address_(std::move(address)) {}

    // Caller's side.
    bool waitOpen(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limit, [&] { return open_ || !failure_.empty(); });
        return open_ && failure_.empty();
    }
    Outcome waitOutcome(std::uint64_t tag, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limit, [&] {
            const auto it = outcomes_.find(tag);
            return !failure_.empty() || (it != outcomes_.end() && it->second != Outcome::Pending);
        });
        const auto it = outcomes_.find(tag);
        const Outcome o = it == outcomes_.end() ? Outcome::Pending : it->second;
        outcomes_.erase(tag);
        return o;
    }
    std::string failure() const {
        std::lock_guard lock(m_);
        return failure_;
    }
    bool finished() const {
        std::lock_guard lock(m_);
        return transportClosed_;
    }
    // Queues the send on Proton's thread; false when the connection is gone.
    bool post(proton::message message, std::uint64_t tag) {
        proton::work_queue* q = nullptr;
        {
            std::lock_guard lock(m_);
            q = queue_;
            if (!q || !failure_.empty()) return false;
            outcomes_[tag] = Outcome::Pending;
        }
        return q->add([this, message = std::move(message), tag] {
            if (sender_) sender_.send(message, tagOf(tag));
        });
    }
    void close() {
        proton::work_queue* q = nullptr;
        {
            std::lock_guard lock(m_);
            q = queue_;
        }
        if (q) q->add([this] {
            if (connection_) connection_.close();
        });
    }

    // Proton's side.
    void on_connection_open(proton::connection& c) override {
        connection_ = c;
        {
            std::lock_guard lock(m_);
            queue_ = &c.work_queue();
        }
        // A durable target: a node the broker creates for it (RabbitMQ's /queue/NAME) then
        // keeps its messages across a restart of the broker, as the messages ask.
        c.open_sender(address_, proton::sender_options().target(
                                    proton::target_options().address(address_).durability_mode(
                                        proton::target::UNSETTLED_STATE)));
    }
    void on_sender_open(proton::sender& s) override {
        sender_ = s;
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void on_tracker_accept(proton::tracker& t) override { outcome(t, Outcome::Accepted); }
    void on_tracker_reject(proton::tracker& t) override { outcome(t, Outcome::Rejected); }
    void on_tracker_release(proton::tracker& t) override { outcome(t, Outcome::Released); }
    void on_tracker_settle(proton::tracker& t) override { outcome(t, Outcome::Settled); }
    void on_transport_error(proton::transport& t) override { fail(t.error().what()); }
    void on_connection_error(proton::connection& c) override { fail(c.error().what()); }
    void on_sender_error(proton::sender& s) override { fail(s.error().what()); }
    void on_sender_close(proton::sender&) override { fail("the broker closed the link"); }
    void on_connection_close(proton::connection&) override { fail("the connection closed"); }
    void on_error(const proton::error_condition& e) override { fail(e.what()); }
    void on_transport_close(proton::transport&) override {
        std::lock_guard lock(m_);
        if (failure_.empty()) failure_ = "the connection closed";
        transportClosed_ = true;
        queue_ = nullptr;
        cv_.notify_all();
    }

private:
    void outcome(proton::tracker& t, Outcome o) {
        std::lock_guard lock(m_);
        const auto it = outcomes_.find(numberOf(t.tag()));
        // The first word counts: a settlement after an acceptance changes nothing.
        if (it != outcomes_.end() && it->second == Outcome::Pending) it->second = o;
        cv_.notify_all();
    }
    void fail(const std::string& why) {
        std::lock_guard lock(m_);
        if (failure_.empty()) failure_ = why.empty() ? "the connection failed" : why;
        cv_.notify_all();
    }

    const std::string address_;
    proton::connection connection_;  // Proton's thread only
    proton::sender sender_;          // Proton's thread only
    mutable std::mutex m_;
    std::condition_variable cv_;
    proton::work_queue* queue_ = nullptr;
    bool open_ = false;
    bool transportClosed_ = false;
    std::string failure_;
    std::map<std::uint64_t, Outcome> outcomes_;
};

AmqpSender::AmqpSender(AmqpOptions options)
    : options_(std::move(options)), container_(std::make_unique<proton::container>("touchcal")) {
    container_->auto_stop(false);
    thread_ = std::thread([this] {
        try {
            container_->run();
        } catch (const std::exception&) {
            // Proton's own failures end its loop; the links report them to the caller.
        }
    });
}

AmqpSender::~AmqpSender() {
    if (link_) link_->close();
    container_->stop();
    thread_.join();
}

std::shared_ptr<AmqpSender::Link> AmqpSender::connect() {
    // Links whose transport has closed are done with.
    std::erase_if(closing_, [](const auto& l) { return l->finished(); });
    auto link = std::make_shared<Link>(options_.address);
    proton::connection_options co;
    co.handler(*link);
    // User and password, when the URL has them, go as SASL PLAIN as the URL asks, also on
    // a plain connection (a broker on the line's own network).
    co.sasl_allow_insecure_mechs(true);
    co.idle_timeout(proton::duration(30000));
    try {
        container_->connect(options_.url, co);
    } catch (const std::exception& e) {
        throw AmqpError("cannot connect to " + uriForLog(options_.url) + ": " + e.what());
    }
    if (!link->waitOpen(options_.timeout)) {
        const std::string why = link->failure();
        link->close();
        closing_.push_back(link);
        throw AmqpError("cannot open " + options_.address + " at " + uriForLog(options_.url) + ": " +
                        (why.empty() ? "no answer" : why));
    }
    return link;
}

void AmqpSender::send(const std::string& body, const std::string& messageId) {
    if (!link_) link_ = connect();
    proton::message m;
    m.id(proton::message_id(messageId));
    m.content_type(kCfxContentType);
    m.durable(true);
    m.body(proton::binary(body.begin(), body.end()));
    static std::uint64_t nextTag = 0;
    const std::uint64_t tag = ++nextTag;
    if (!link_->post(std::move(m), tag)) {
        const std::string why = link_->failure();
        reset();
        throw AmqpError("the connection to " + uriForLog(options_.url) + " is gone: " + why);
    }
    switch (link_->waitOutcome(tag, options_.timeout)) {
        case Outcome::Accepted: return;
        case Outcome::Rejected: reset(); throw AmqpError("the broker rejected the message");
        case Outcome::Released: reset(); throw AmqpError("the broker released the message");
        case Outcome::Settled:
            reset();
            throw AmqpError("the broker settled the message without accepting it");
        case Outcome::Pending: {
            const std::string why = link_->failure();
            reset();
            throw AmqpError(why.empty() ? "the broker did not settle the message in time"
                                        : "the connection to the broker failed: " + why);
        }
    }
}

void AmqpSender::reset() {
    if (!link_) return;
    link_->close();
    closing_.push_back(std::move(link_));
    link_.reset();
}

}  // namespace tc::cfx
