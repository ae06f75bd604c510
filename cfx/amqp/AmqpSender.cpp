#include "cfx/amqp/AmqpSender.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include <proton/binary.hpp>
#include <proton/condition.h>
#include <proton/delivery.h>
#include <proton/disposition.h>
#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/error_condition.hpp>
#include <proton/message.hpp>
#include <proton/message_id.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/sender.hpp>
#include <proton/scalar.hpp>
#include <proton/sender_options.hpp>
#include <proton/session.hpp>
#include <proton/target.hpp>
#include <proton/target_options.hpp>
#include <proton/timestamp.hpp>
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

// The C++ tracker does not show the error a broker gives with a rejection: it is read from
// the delivery's remote disposition. A derived class may name the protected accessor, and
// the pointer to it applies to any tracker.
struct TrackerAccess : proton::tracker {
    static pn_delivery_t* delivery(const proton::tracker& t) {
        using Object = proton::internal::object<pn_delivery_t>;
        pn_delivery_t* (Object::*get)() const = &TrackerAccess::pn_object;
        const Object& object = t;
        return (object.*get)();
    }
};

// "name: description", or what there is of it.
std::string conditionText(pn_condition_t* c) {
    if (!c || !pn_condition_is_set(c)) return {};
    const char* name = pn_condition_get_name(c);
    const char* description = pn_condition_get_description(c);
    std::string text = name ? name : "";
    if (description && *description) text += (text.empty() ? "" : ": ") + std::string(description);
    return text;
}

// A broker that closes the connection for its own shutdown (or sends the client elsewhere)
// is going away, not refusing anything. RabbitMQ's AMQP 1.0 plugin says its shutdown as
// "amqp:internal-error: shutdown" on the session and link, the same name it gives a message
// it could not route, so the words decide.
bool goingAway(const proton::error_condition& e) {
    return e.name() == "amqp:connection:forced" || e.name() == "amqp:connection:redirect" ||
           e.description().find("shutdown") != std::string::npos;
}

}  // namespace

std::string cfxTopic(const std::string& messageName) {
    const auto dot = messageName.rfind('.');
    return dot == std::string::npos ? messageName : messageName.substr(0, dot);
}

std::string cfxSubject(const CfxMessage& m) { return m.handle + "." + m.messageName; }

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
    // The outcome and what the broker said with it.
    std::pair<Outcome, std::string> waitOutcome(std::uint64_t tag, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limit, [&] {
            const auto it = outcomes_.find(tag);
            return !failure_.empty() || (it != outcomes_.end() && it->second.first != Outcome::Pending);
        });
        const auto it = outcomes_.find(tag);
        auto o = it == outcomes_.end() ? std::pair{Outcome::Pending, std::string()} : it->second;
        outcomes_.erase(tag);
        return o;
    }
    std::string failure() const {
        std::lock_guard lock(m_);
        return failure_;
    }
    // Whether the failure is the broker's refusal rather than its absence.
    bool refused() const {
        std::lock_guard lock(m_);
        return refused_;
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
            outcomes_[tag] = {Outcome::Pending, {}};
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
    // Proton's own (no connection, a broken one, no heartbeat) is an absence; a login the
    // broker turned down is its refusal.
    void on_transport_error(proton::transport& t) override {
        fail(t.error().what(), t.error().name() == "amqp:unauthorized-access");
    }
    // What the broker closed with an error of its own it refused, but for its shutdown; a
    // link it closed without a word says nothing either way, and counts as away.
    void on_connection_error(proton::connection& c) override {
        fail(c.error().what(), !goingAway(c.error()));
    }
    void on_session_error(proton::session& s) override {
        fail(s.error().what(), !goingAway(s.error()));
    }
    void on_sender_error(proton::sender& s) override {
        fail(s.error().what(), !goingAway(s.error()));
    }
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
        std::string said;
        if (o == Outcome::Rejected || o == Outcome::Released) {
            if (pn_delivery_t* d = TrackerAccess::delivery(t))
                said = conditionText(pn_disposition_condition(pn_delivery_remote(d)));
        }
        std::lock_guard lock(m_);
        const auto it = outcomes_.find(numberOf(t.tag()));
        // The first word counts: a settlement after an acceptance changes nothing.
        if (it != outcomes_.end() && it->second.first == Outcome::Pending) it->second = {o, said};
        cv_.notify_all();
    }
    // The first failure is the one that counts: what follows it (the link goes, then the
    // connection) is its consequence.
    void fail(const std::string& why, bool refused = false) {
        std::lock_guard lock(m_);
        if (failure_.empty()) {
            failure_ = why.empty() ? "the connection failed" : why;
            refused_ = refused;
        }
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
    bool refused_ = false;
    std::map<std::uint64_t, std::pair<Outcome, std::string>> outcomes_;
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
        const bool refused = link->refused();
        link->close();
        closing_.push_back(link);
        throw AmqpError(refused ? "the broker refused " + options_.address + ": " + why
                                : "cannot open " + options_.address + " at " +
                                      uriForLog(options_.url) + ": " +
                                      (why.empty() ? "no answer" : why),
                        refused);
    }
    return link;
}

void AmqpSender::send(const CfxMessage& message) {
    if (!link_) link_ = connect();
    proton::message m;
    m.id(proton::message_id(message.id));
    m.content_type(kCfxContentType);
    m.durable(true);
    // A binary body goes as a data section only with the inferred flag: without it Proton
    // wraps it in an amqp-value, whose encoding a consumer over AMQP 0-9-1 gets in front of
    // the JSON.
    m.inferred(true);
    m.body(proton::binary(message.body.begin(), message.body.end()));
    m.creation_time(proton::timestamp(message.timeStampMs));
    m.subject(cfxSubject(message));
    m.reply_to(message.handle);
    auto& properties = m.properties();
    properties.put("cfx-topic", cfxTopic(message.messageName));
    properties.put("cfx-message", message.messageName);
    properties.put("cfx-handle", message.handle);
    properties.put("cfx-target", proton::scalar());  // the envelope's Target: none
    static std::uint64_t nextTag = 0;
    const std::uint64_t tag = ++nextTag;
    if (!link_->post(std::move(m), tag)) {
        const std::string why = link_->failure();
        const bool refused = link_->refused();
        reset();
        throw AmqpError(refused ? "the broker refused the message: " + why
                                : "the connection to " + uriForLog(options_.url) + " is gone: " + why,
                        refused);
    }
    const auto [outcome, said] = link_->waitOutcome(tag, options_.timeout);
    const std::string saying = said.empty() ? std::string() : " (" + said + ")";
    switch (outcome) {
        case Outcome::Accepted: return;
        case Outcome::Rejected:
            reset();
            throw AmqpError("the broker rejected the message" + saying, true);
        case Outcome::Released:
            reset();
            throw AmqpError("the broker released the message" + saying, true);
        case Outcome::Settled:
            reset();
            throw AmqpError("the broker settled the message without accepting it", true);
        case Outcome::Pending: {
            const std::string why = link_->failure();
            const bool refused = link_->refused();
            reset();
            throw AmqpError(why.empty()  ? "the broker did not settle the message in time"
                            : refused    ? "the broker refused the message: " + why
                                         : "the connection to the broker failed: " + why,
                            refused);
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
