// Takes messages off a broker's queue for a test (Qpid Proton, like the sender), accepting
// each, until it has `count` or the time is up.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/message.hpp>
#include <proton/message_id.hpp>
#include <proton/transport.hpp>
#include <proton/error_condition.hpp>
#include <proton/codec/map.hpp>
#include <proton/map.hpp>
#include <proton/scalar.hpp>
#include <proton/timestamp.hpp>
#include <proton/value.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/receiver_options.hpp>
#include <proton/source.hpp>
#include <proton/source_options.hpp>
#include <proton/work_queue.hpp>

namespace tc::testing {

struct Received {
    std::string id;
    std::string contentType;
    bool durable = false;
    std::string body;
    bool dataSection = false;  // the body came as a data section, not an amqp-value
    std::string subject;
    std::int64_t creationTimeMs = 0;
    std::map<std::string, std::string> properties;  // the application properties as text
};

class Collector : public proton::messaging_handler {
public:
    // `distinct`: count messages by their id, so one sent twice counts once.
    Collector(std::string url, std::string address, std::size_t count,
              std::chrono::milliseconds limit, bool distinct = false)
        : url_(std::move(url)), address_(std::move(address)), count_(count), limit_(limit),
          distinct_(distinct) {}
    std::vector<Received> received;
    std::string error;

    void on_container_start(proton::container& c) override {
        // Proton's stop waits for scheduled work, so the deadline is looked at in short
        // steps rather than scheduled once far ahead.
        deadline_ = std::chrono::steady_clock::now() + limit_;
        tick(c);
        c.connect(url_, proton::connection_options().sasl_allow_insecure_mechs(true));
    }
    void on_connection_open(proton::connection& c) override {
        if (count_ == 0) {
            done_ = true;
            return;
        }
        // The same durable node the sender declares.
        c.open_receiver(address_, proton::receiver_options().source(
                                      proton::source_options().address(address_).durability_mode(
                                          proton::source::UNSETTLED_STATE)));
    }
    void on_message(proton::delivery& d, proton::message& m) override {
        Received r;
        r.id = proton::to_string(m.id());
        r.contentType = m.content_type();
        r.durable = m.durable();
        r.subject = m.subject();
        r.creationTimeMs = m.creation_time().milliseconds();
        std::map<std::string, proton::scalar> properties;
        if (!m.properties().empty()) proton::get(m.properties().value(), properties);
        for (const auto& [k, v] : properties)
            r.properties[k] = v.empty() ? std::string("null") : proton::to_string(v);
        r.dataSection = m.inferred();
        const proton::value& v = m.body();
        if (v.type() == proton::BINARY) {
            const auto b = proton::get<proton::binary>(v);
            r.body.assign(b.begin(), b.end());
        } else if (v.type() == proton::STRING) {
            r.body = proton::get<std::string>(v);
        }
        ids_.insert(r.id);
        received.push_back(std::move(r));
        d.accept();
        if ((distinct_ ? ids_.size() : received.size()) >= count_) done_ = true;
    }
    void on_transport_error(proton::transport& t) override { error = t.error().what(); }

private:
    void tick(proton::container& c) {
        if (done_ || std::chrono::steady_clock::now() >= deadline_) {
            c.stop();
            return;
        }
        c.schedule(proton::duration(50), [this, &c] { tick(c); });
    }
    std::chrono::steady_clock::time_point deadline_;
    bool done_ = false;
    std::string url_, address_;
    std::size_t count_;
    std::chrono::milliseconds limit_;
    bool distinct_;
    std::set<std::string> ids_;
};

inline std::vector<Received> receive(const std::string& url, const std::string& address,
                                     std::size_t count, std::chrono::milliseconds limit,
                                     bool distinct = false) {
    Collector c(url, address, count, limit, distinct);
    proton::container(c).run();
    return c.received;
}

}  // namespace tc::testing
