// MQTTQUEUE/ in the observing folder: the messages that wait for the broker, and how far
// the records have been read.
//
//   MQTTQUEUE/000000000041.msg   one message: its topic, a line end, its payload
//   MQTTQUEUE/000000000042.msg
//   MQTTQUEUE/state              the next message number, then the record reader's positions
//
// A message is put down on disk before the positions move past its record, and goes only when
// the broker has acknowledged it, so a crash, a power cut or a broker that is away for days
// loses none; after a crash at the wrong moment a message can go out twice, with its own
// identity, never a record twice under two. Only the messages handed to the client are held
// in memory; the queue on disk has a limit, and when it is full the records wait where they
// are, in their files, until the broker takes some.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velnard::net {

inline constexpr const char* kOutboxFolder = "MQTTQUEUE";

struct OutgoingMessage {
  std::string topic;
  std::string payload;
};

struct QueuedMessage {
  std::uint64_t number = 0;
  std::string topic;
  std::string payload;
};

class Outbox {
 public:
  static constexpr std::size_t kDefaultLimit = 10000;

  explicit Outbox(std::filesystem::path folder, std::size_t limit = kDefaultLimit);

  // Makes MQTTQUEUE/ when missing and reads what an earlier run left there.
  bool open(std::string& error);

  // False the first time in a folder: there was no state yet.
  bool has_state() const { return has_state_; }
  // The reader's positions as last committed.
  const std::string& reader_state() const { return reader_state_; }

  std::size_t waiting() const { return waiting_; }
  std::size_t room() const { return waiting_ >= limit_ ? 0 : limit_ - waiting_; }

  // Puts the messages on disk, then the reader's new positions: a crash between the two
  // leaves the old positions, and the records are read and queued again under the same
  // numbers.
  bool commit(const std::vector<OutgoingMessage>& messages, const std::string& reader_state,
              std::string& error);

  // The oldest message not handed out; those given back come first.
  std::optional<QueuedMessage> take(std::string& error);
  // The broker has it.
  void delivered(std::uint64_t number);
  // The broker would not take it: it is handed out again.
  void give_back(std::uint64_t number);

 private:
  std::filesystem::path message_path(std::uint64_t number) const;

  std::filesystem::path dir_;
  std::size_t limit_;
  bool has_state_ = false;
  std::string reader_state_;
  std::uint64_t next_number_ = 1;  // of the next message committed
  std::uint64_t next_taken_ = 1;   // the next one take() looks at
  std::size_t waiting_ = 0;
  std::set<std::uint64_t> handed_;
  std::deque<std::uint64_t> given_back_;
};

}  // namespace velnard::net
