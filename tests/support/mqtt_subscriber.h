// A plain MQTT client for the tests (libmosquitto, its own thread): it subscribes, keeps
// every message that arrives, and can publish anything, well formed or not. With a client
// id its session is persistent, so messages sent while it is disconnected (a broker that
// was restarted) still reach it.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velnard::testing {

struct ReceivedMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class MqttSubscriber {
 public:
  MqttSubscriber(int port, std::vector<std::string> topics, const std::string& client_id = "",
                 const std::string& user = "", const std::string& password = "")
      : topics_(std::move(topics)) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), client_id.empty(), this);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
      if (rc != 0) return;
      auto* s = static_cast<MqttSubscriber*>(self);
      for (const std::string& topic : s->topics_)
        mosquitto_subscribe(m, nullptr, topic.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<MqttSubscriber*>(self);
      std::lock_guard<std::mutex> lock(s->mutex_);
      ++s->subscribed_;
      s->changed_.notify_all();
    });
    mosquitto_message_callback_set(
        mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
          auto* s = static_cast<MqttSubscriber*>(self);
          std::lock_guard<std::mutex> lock(s->mutex_);
          s->messages_.push_back({message->topic,
                                  std::string(static_cast<const char*>(message->payload),
                                              static_cast<std::size_t>(message->payloadlen)),
                                  message->retain});
          s->changed_.notify_all();
        });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
      auto* s = static_cast<MqttSubscriber*>(self);
      std::lock_guard<std::mutex> lock(s->mutex_);
      ++s->acknowledged_;
      s->changed_.notify_all();
    });
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
  }
  ~MqttSubscriber() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // Until the broker has confirmed every subscription.
  bool wait_subscribed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return subscribed_ >= topics_.size(); });
  }

  // Until `done` holds for the messages received, or the time is up. `done` runs with the
  // messages locked: it must not call back into the subscriber.
  bool wait_for(const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
                std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
  }

  std::vector<ReceivedMessage> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<ReceivedMessage> on(const std::string& topic) {
    std::vector<ReceivedMessage> found;
    for (ReceivedMessage& m : messages())
      if (m.topic == topic) found.push_back(std::move(m));
    return found;
  }

  // QoS 1, any payload at all.
  bool publish(const std::string& topic, const std::string& payload, bool retain = false) {
    const bool taken =
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
    if (taken) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++published_;
    }
    return taken;
  }
  // Until the broker has acknowledged everything published.
  bool wait_published(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return acknowledged_ >= published_; });
  }

 private:
  std::vector<std::string> topics_;
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedMessage> messages_;
  std::size_t subscribed_ = 0;
  std::size_t published_ = 0;
  std::size_t acknowledged_ = 0;
};

}  // namespace velnard::testing
