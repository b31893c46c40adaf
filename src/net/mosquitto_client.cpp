/*
 * Runs one MQTT connection on its own thread and hands what happens there to the main thread as a
 * queue of events. run() connects and drives mosquitto_loop(), which calls the on_... callbacks on
 * that same thread; they push() events, and wait() takes them all out. publish() comes from the
 * other side and ties a tag to the library's message id, which on_publish() looks up again. mutex_
 * guards the queue, its counts and the tags, so it must not be held while the library may run a
 * callback. start() comes first, and stop() ends the thread after a last message.
 */
#include "net/mosquitto_client.h"

#include <mqtt_protocol.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

namespace velnard::net {

namespace {

// Messages that wait for the main thread; beyond this a flood from the broker is dropped,
// from the sender with the most of them waiting, so that one station's flood never pushes
// out what the others send meanwhile.
constexpr std::size_t kMaxWaitingMessages = 1000;
// How long the offline status may take to be acknowledged on the way out.
constexpr auto kGoodbyeTime = std::chrono::seconds(2);
// Reason codes from 0x80 on are refusals.
constexpr int kFirstRefusal = 0x80;

// `self` is the pointer that start() gives to mosquitto_new().
MosquittoClient& client(void* self) {
  return *static_cast<MosquittoClient*>(self);
}

// Who sent a message: the station of velnard/STATION/..., the topic's second level.
std::string_view sender_of(std::string_view topic) {
  // "velnard/dl1abc/status" gives "dl1abc"; a topic without a slash counts as a sender of its own.
  // The result points into the topic's text and lives no longer than it does.
  const std::size_t first = topic.find('/');
  if (first == std::string_view::npos) return topic;
  topic.remove_prefix(first + 1);
  return topic.substr(0, topic.find('/'));
}

}  // namespace

MosquittoClient::MosquittoClient(ClientSettings settings) : settings_(std::move(settings)) {}

MosquittoClient::~MosquittoClient() {
  // Still joinable means that stop() was not called: the thread then ends with no final message,
  // and this join has no time limit.
  if (thread_.joinable()) {
    stopping_ = true;
    changed_.notify_all();
    thread_.join();
  }
  // A thread left running still uses the client; the process is about to end anyway.
  if (mosq_ && !abandoned_) mosquitto_destroy(mosq_);
}

bool MosquittoClient::start(std::string& error) {
  // A persistent session needs a fixed client id: the broker keeps what is sent to us while
  // we are away.
  mosq_ = mosquitto_new(settings_.client_id.c_str(), false, this);
  if (!mosq_) {
    error = std::string("cannot set up the MQTT client: ") + std::strerror(errno);
    return false;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // publish() is called from another thread than the one in mosquitto_loop(), and the library is
  // not running a thread of its own that would tell it so.
  mosquitto_threaded_set(mosq_, true);
  mosquitto_connect_v5_callback_set(mosq_, on_connect);
  mosquitto_disconnect_v5_callback_set(mosq_, on_disconnect);
  mosquitto_publish_v5_callback_set(mosq_, on_publish);
  mosquitto_message_v5_callback_set(mosq_, on_message);
  mosquitto_log_callback_set(mosq_, on_log);

  int rc = MOSQ_ERR_SUCCESS;
  if (settings_.credentials) {
    rc = mosquitto_username_pw_set(mosq_, settings_.credentials->user.c_str(),
                                   settings_.credentials->password.c_str());
    // The library keeps its own copy.
    settings_.credentials.reset();
    if (rc != MOSQ_ERR_SUCCESS) {
      error = std::string("cannot use the credentials: ") + mosquitto_strerror(rc);
      return false;
    }
  }
  if (settings_.broker.tls) {
    if (settings_.ca_file.empty()) {
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(mosq_, settings_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    // Each step runs only if the one before succeeded, so `rc` keeps the first failure for the
    // message below. The 1 demands a valid certificate from the broker, and the `false` after it
    // keeps the host name check on.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = "cannot set up TLS" +
              (settings_.ca_file.empty() ? std::string() : " with " + settings_.ca_file) + ": " +
              (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
      return false;
    }
  }
  if (!settings_.will_topic.empty()) {
    // The will travels in the connection request, so it must be set before the thread starts. It
    // is sent with QoS 1 and retained, as is the final message of say_goodbye(), which can
    // therefore replace it on the same topic.
    rc = mosquitto_will_set_v5(mosq_, settings_.will_topic.c_str(),
                               static_cast<int>(settings_.will_payload.size()),
                               settings_.will_payload.data(), 1, true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = std::string("cannot set the last will: ") + mosquitto_strerror(rc);
      return false;
    }
  }
  // The thread leaves the signals to the main thread.
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits the mask of the one that creates it, so everything is blocked just while
  // it is created, and the caller's own mask is put back afterwards.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread(&MosquittoClient::run, this);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

std::optional<int> MosquittoClient::publish(const std::string& topic, const std::string& payload,
                                            bool retain, std::optional<std::uint32_t> expiry_s,
                                            std::uint64_t tag, std::string& error) {
  mosquitto_property* properties = nullptr;
  if (expiry_s) {
    mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, *expiry_s);
  }
  std::lock_guard<std::mutex> lock(connect_mutex_);
  // The tag is in place before the acknowledgement can come.
  std::lock_guard<std::mutex> tags_lock(mutex_);
  int mid = 0;
  const int rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                      payload.data(), 1, retain, properties);
  mosquitto_property_free_all(&properties);
  // Without a connection the message is queued too, so its tag must be kept just the same. A tag
  // of 0 means none and is not stored.
  if ((rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) && tag != 0) tags_[mid] = tag;
  // A connection lost a moment ago: the library has queued the message all the same and sends
  // it when it is connected again. Offering it once more would send the record twice.
  if (rc == MOSQ_ERR_NO_CONN) return mid;
  if (rc != MOSQ_ERR_SUCCESS) {
    error = mosquitto_strerror(rc);
    return std::nullopt;
  }
  return mid;
}

std::vector<ClientEvent> MosquittoClient::wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked again after each wake-up, as changed_ also serves pause() and stop().
  // When the time runs out the result is empty.
  changed_.wait_for(lock, timeout, [&] { return !events_.empty(); });
  std::vector<ClientEvent> events(std::make_move_iterator(events_.begin()),
                                  std::make_move_iterator(events_.end()));
  events_.clear();
  // The counts describe the messages in events_, so they go back to zero together with it.
  waiting_messages_ = 0;
  waiting_by_sender_.clear();
  return events;
}

bool MosquittoClient::stop(const std::string& final_topic, const std::string& final_payload,
                           std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The final message is in place before stopping_ is set, so the thread finds it when it comes
    // to say_goodbye().
    final_topic_ = final_topic;
    final_payload_ = final_payload;
    stopping_ = true;
  }
  changed_.notify_all();
  std::unique_lock<std::mutex> lock(mutex_);
  // finished_ is the last thing run() sets, so the join below has next to nothing left to wait
  // for.
  if (!changed_.wait_for(lock, grace, [&] { return finished_; })) {
    thread_.detach();
    // This keeps the destructor from destroying the library's client under the thread.
    abandoned_ = true;
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

std::size_t MosquittoClient::dropped_messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_messages_;
}

void MosquittoClient::push(ClientEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only messages are limited: acknowledgements and connection events are queued however many
    // wait.
    if (event.type == ClientEvent::Type::kMessage) {
      const std::string_view sender = sender_of(event.text);
      if (waiting_messages_ >= kMaxWaitingMessages) {
        const auto most =
            std::max_element(waiting_by_sender_.begin(), waiting_by_sender_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto mine = waiting_by_sender_.find(sender);
        ++dropped_messages_;
        // With 700 waiting from A and 300 from B, one more from A is dropped itself, while one
        // from B pushes out A's newest and leaves 699 and 301. A tie for the most also drops the
        // newcomer. Either way one message is lost and counted.
        if (mine != waiting_by_sender_.end() && mine->second >= most->second) return;
        // The newest of the sender with the most makes room.
        const auto newest =
            std::find_if(events_.rbegin(), events_.rend(), [&](const ClientEvent& e) {
              return e.type == ClientEvent::Type::kMessage && sender_of(e.text) == most->first;
            });
        // A reverse iterator's base() is the element after it, so it is moved on by one first to
        // erase the very message found.
        events_.erase(std::next(newest).base());
        // Senders with nothing waiting leave the map, so it grows no larger than the number of
        // waiting messages.
        if (--most->second == 0) waiting_by_sender_.erase(most);
        --waiting_messages_;
      }
      ++waiting_messages_;
      ++waiting_by_sender_[std::string(sender)];
    }
    // `sender` points into event.text, so the event is moved only after its last use.
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void MosquittoClient::pause(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stop ends the pause at once, so even a long retry delay does not hold up the way out.
  changed_.wait_for(lock, delay, [&] { return stopping_.load(); });
}

std::string MosquittoClient::failure_text(int rc) {
  // errno still has to be the one the library left, so this must be called before anything else
  // can change it.
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  // The library's own line says more about TLS: which check failed.
  if (rc == MOSQ_ERR_TLS && !last_error_.empty()) text += " (" + last_error_ + ")";
  return text;
}

void MosquittoClient::run() {
  // One list of properties serves every connection attempt and is freed when the thread ends.
  mosquitto_property* properties = nullptr;
  mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                               settings_.max_packet_bytes);
  mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                               settings_.session_expiry_s);
  // With the default settings, failed attempts are followed by pauses of 1, 2, 4, 8 and then 16
  // seconds each time.
  auto delay = settings_.first_retry;
  while (!stopping_) {
    // What the last attempt left behind must not explain or hide a failure of this one.
    last_error_.clear();
    refused_ = false;
    int rc;
    {
      std::lock_guard<std::mutex> lock(connect_mutex_);
      rc = mosquitto_connect_bind_v5(mosq_, settings_.broker.host.c_str(), settings_.broker.port,
                                     settings_.keepalive_s, nullptr, properties);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      push({ClientEvent::Type::kConnectFailed, 0, failure_text(rc), {}, 0});
    } else {
      const auto answer_by = std::chrono::steady_clock::now() + settings_.answer_time;
      bool no_answer = false;
      while (!stopping_) {
        // The callbacks run inside this call. It waits at most 250 ms for traffic, so a stop or a
        // missing answer is noticed soon.
        rc = mosquitto_loop(mosq_, 250, 1);
        if (rc != MOSQ_ERR_SUCCESS) break;
        // The socket is open but nobody speaks MQTT on it (a port forward to nothing, another
        // service on the port, a broker stuck): the library would wait for a keep-alive.
        if (!connected_ && !refused_ && std::chrono::steady_clock::now() >= answer_by) {
          no_answer = true;
          break;
        }
      }
      // This comes before connected_ is cleared: say_goodbye() sends only while it is still set.
      if (stopping_) break;
      if (no_answer) {
        mosquitto_disconnect(mosq_);
        // This case pauses and starts over by itself, so that the code below does not report the
        // same attempt again as a failed connection.
        push({ClientEvent::Type::kNoAnswer, 0, {}, {}, 0});
        pause(delay);
        delay = std::min(delay * 2, settings_.last_retry);
        continue;
      }
      // Reads the flag and clears it in one step: what it was tells a lost connection from one
      // that never came up.
      const bool was_up = connected_.exchange(false);
      if (was_up) {
        std::string why = failure_text(rc);
        // A reason from the broker says more than the library's code for a closed connection.
        if (disconnect_reason_ >= kFirstRefusal) {
          why = mosquitto_reason_string(disconnect_reason_);
        }
        push({ClientEvent::Type::kDisconnected, 0, why, {}, 0});
        // A connection that was up starts the pauses again from the shortest.
        delay = settings_.first_retry;
      } else if (!refused_) {
        // A refusal has been reported by on_connect() already.
        push({ClientEvent::Type::kConnectFailed, 0, failure_text(rc), {}, 0});
      }
    }
    pause(delay);
    delay = std::min(delay * 2, settings_.last_retry);
  }
  say_goodbye();
  mosquitto_property_free_all(&properties);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that stop() cannot miss it between its check and its wait.
    finished_ = true;
  }
  changed_.notify_all();
}

void MosquittoClient::say_goodbye() {
  if (!connected_) return;
  std::string topic, payload;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    topic = final_topic_;
    payload = final_payload_;
  }
  if (!topic.empty()) {
    int mid = 0;
    if (mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, true, nullptr) == MOSQ_ERR_SUCCESS) {
      // Until the broker has it: the acknowledgement comes back as an event like any other.
      const auto until = std::chrono::steady_clock::now() + kGoodbyeTime;
      bool acknowledged = false;
      while (!acknowledged && connected_ && std::chrono::steady_clock::now() < until) {
        if (mosquitto_loop(mosq_, 100, 1) != MOSQ_ERR_SUCCESS) break;
        // The lock is taken only after mosquitto_loop() has returned: on_publish() and push() take
        // the same mutex inside it, and holding it there would block this thread for good.
        std::lock_guard<std::mutex> lock(mutex_);
        // This reads the queue without emptying it, so it counts on nobody calling wait()
        // meanwhile. A refusal is not a delivery, and the loop then goes on until the time is up
        // or the connection ends.
        acknowledged = std::any_of(events_.begin(), events_.end(), [&](const ClientEvent& e) {
          return e.type == ClientEvent::Type::kDelivered && e.mid == mid;
        });
      }
    }
  }
  // A clean goodbye: the broker drops the last will instead of sending it.
  mosquitto_disconnect_v5(mosq_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  // Gives the library up to ten turns of 50 ms, about half a second, to get the goodbye out; the
  // first error, such as the closed connection, ends it sooner.
  for (int i = 0; i < 10 && mosquitto_loop(mosq_, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
  }
  connected_ = false;
}

void MosquittoClient::on_connect(mosquitto* mosq, void* self, int rc, int,
                                 const mosquitto_property*) {
  MosquittoClient& c = client(self);
  if (rc != 0) {
    c.refused_ = true;
    c.push({ClientEvent::Type::kConnectFailed,
            0,
            std::string("the broker refuses the connection: ") + mosquitto_reason_string(rc),
            {},
            0});
    return;
  }
  c.disconnect_reason_ = 0;
  // Subscribed anew on each connection, so that it also works when the broker no longer has the
  // session.
  for (const std::string& topic : c.settings_.subscriptions) {
    mosquitto_subscribe_v5(mosq, nullptr, topic.c_str(), 1, 0, nullptr);
  }
  // Set before the event is queued, so that whoever receives kConnected finds connected() true.
  c.connected_ = true;
  c.push({ClientEvent::Type::kConnected, 0, {}, {}, 0});
}

void MosquittoClient::on_disconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
  // Only noted here: run() reads it once mosquitto_loop() has returned, and it alone reports the
  // loss.
  client(self).disconnect_reason_ = rc;
}

void MosquittoClient::on_publish(mosquitto*, void* self, int mid, int reason,
                                 const mosquitto_property*) {
  MosquittoClient& c = client(self);
  std::uint64_t tag = 0;
  {
    std::lock_guard<std::mutex> lock(c.mutex_);
    const auto it = c.tags_.find(mid);
    if (it != c.tags_.end()) {
      tag = it->second;
      // A tag is given back once, with an acceptance or a refusal alike, since the library can use
      // the message id again later.
      c.tags_.erase(it);
    }
  }
  if (reason >= kFirstRefusal) {
    // A refused message keeps its tag in the event, but on_acknowledged is not called for it.
    c.push({ClientEvent::Type::kRefused, mid, mosquitto_reason_string(reason), {}, 0, tag});
    return;
  }
  // Called with the mutex released, so a slow write there does not block wait() or publish(), and
  // before the event, so the main thread hears of the delivery only afterwards.
  if (tag != 0 && c.settings_.on_acknowledged) c.settings_.on_acknowledged(tag);
  c.push({ClientEvent::Type::kDelivered, mid, {}, {}, 0, tag});
}

void MosquittoClient::on_message(mosquitto*, void* self, const mosquitto_message* message,
                                 const mosquitto_property*) {
  MosquittoClient& c = client(self);
  ClientEvent event{ClientEvent::Type::kMessage, 0, message->topic ? message->topic : "", {}, 0};
  event.payload_size = message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0;
  // With the default limit of 4096, a payload of 5000 bytes arrives as an event with an empty
  // payload and a payload_size of 5000, by which the receiver can tell it from an empty message.
  if (event.payload_size <= c.settings_.max_payload_bytes) {
    event.payload.assign(static_cast<const char*>(message->payload), event.payload_size);
  }
  c.push(std::move(event));
}

void MosquittoClient::on_log(mosquitto*, void* self, int level, const char* text) {
  // Each error line replaces the one before, so failure_text() shows the latest of the current
  // attempt.
  if (level == MOSQ_LOG_ERR && text) client(self).last_error_ = text;
}

}  // namespace velnard::net
