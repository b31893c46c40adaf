// The connection to the broker, through libmosquitto (MQTT 5), on a thread of its own so
// that a broker that is away, slow or refusing never holds up the reading of the records.
//
// The thread connects, keeps the connection, and connects again with growing pauses when
// it is lost; what happens there comes to the main thread as events. Messages are QoS 1:
// the library keeps each one until the broker has acknowledged it and sends it again after
// a reconnection; the main thread hears of the acknowledgement and only then lets the
// message go from its queue on disk.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/broker_address.h"
#include "net/credentials.h"

namespace velnard::net {

struct ClientSettings {
  BrokerAddress broker;
  std::string client_id;
  std::optional<Credentials> credentials;
  // For mqtts: the certificate authority that signed the broker's certificate; when empty,
  // the system's authorities (/etc/ssl/certs). The certificate and the host name are always
  // checked.
  std::string ca_file;
  // The broker sends this in our name when the connection is lost without a goodbye.
  std::string will_topic;
  std::string will_payload;
  std::vector<std::string> subscriptions;  // QoS 1
  // The broker sends nothing longer to us; a payload longer than max_payload_bytes that comes
  // all the same is counted, not kept.
  std::uint32_t max_packet_bytes = 8192;
  std::size_t max_payload_bytes = 4096;
  // How long the broker keeps our subscriptions, and the messages for them, while we are away.
  std::uint32_t session_expiry_s = 7 * 86400;
  int keepalive_s = 30;
  // A broker that takes the connection and has not answered it in this time is given up on.
  std::chrono::milliseconds answer_time{10000};
  // Called on the client's thread as the broker's acknowledgement of a message published with
  // a tag comes, before anything else happens: what it writes down is there even when the
  // process is killed a moment later.
  std::function<void(std::uint64_t tag)> on_acknowledged;
  std::chrono::milliseconds first_retry{1000};
  std::chrono::milliseconds last_retry{16000};
};

struct ClientEvent {
  enum class Type {
    kConnected,
    kConnectFailed,  // a connection could not be made, or the broker refused it
    kNoAnswer,       // the connection was made, and the broker did not answer in answer_time
    kDisconnected,   // a connection that was up is lost
    kDelivered,      // the broker acknowledged message `mid`, published with `tag`
    kRefused,        // the broker acknowledged message `mid` but would not take it
    kMessage,        // a message arrived on a subscription
  };
  Type type = Type::kConnected;
  int mid = 0;
  std::string text;  // the reason, for connections and refusals; the topic, for a message
  std::string payload;
  std::size_t payload_size = 0;  // as it arrived; a payload too long to be ours is not kept
  std::uint64_t tag = 0;         // of a message published with one
};

class MosquittoClient {
 public:
  explicit MosquittoClient(ClientSettings settings);
  ~MosquittoClient();
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  // Sets the library up and starts the thread; false, with the reason, when the settings
  // cannot work (a CA file that cannot be read, say).
  bool start(std::string& error);

  bool connected() const { return connected_; }

  // QoS 1. The message id the acknowledgement will carry, or nothing when the library does not
  // take the message (then `error` says why). `expiry_s`, when given: the broker drops the
  // message (a retained one too) after that many seconds. `tag` (not 0) comes back with the
  // acknowledgement.
  std::optional<int> publish(const std::string& topic, const std::string& payload, bool retain,
                             std::optional<std::uint32_t> expiry_s, std::uint64_t tag,
                             std::string& error);

  // The events since the last call, waiting up to `timeout` for the first.
  std::vector<ClientEvent> wait(std::chrono::milliseconds timeout);

  // Sends `final_payload` on `final_topic` (retained) when connected, says goodbye and ends the
  // thread. False when the thread did not end within `grace`: it is stuck in a connection
  // attempt to a host that does not answer, and the process must end without it.
  bool stop(const std::string& final_topic, const std::string& final_payload,
            std::chrono::milliseconds grace);

  // Messages from the broker dropped because the main thread was that far behind.
  std::size_t dropped_messages();

 private:
  static void on_connect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
  static void on_disconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
  static void on_publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message,
                         const mosquitto_property*);
  static void on_log(mosquitto*, void* self, int level, const char* text);

  void run();
  void push(ClientEvent event);
  void pause(std::chrono::milliseconds delay);
  void say_goodbye();
  std::string failure_text(int rc);

  ClientSettings settings_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  bool abandoned_ = false;  // the thread was left running by stop()
  bool refused_ = false;    // the broker answered the connection with a refusal (thread only)
  int disconnect_reason_ = 0;
  std::string last_error_;  // the library's latest error line (thread only)

  // Connecting and publishing do not overlap.
  std::mutex connect_mutex_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::deque<ClientEvent> events_;
  std::map<int, std::uint64_t> tags_;  // of the messages in flight, by message id
  std::size_t waiting_messages_ = 0;   // of the events
  std::map<std::string, std::size_t, std::less<>> waiting_by_sender_;
  std::size_t dropped_messages_ = 0;
  std::string final_topic_;
  std::string final_payload_;
  bool finished_ = false;
};

}  // namespace velnard::net
