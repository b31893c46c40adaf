// MQTTQUEUE/ in the observing folder: the messages that wait for the broker, and how far the
// records have been read, as one log that is only ever appended to:
//
//   velnard-net queue 2                              the head
//   m 41 0 0 23 311 8c1f03aa                         a message: number, retained, expiry (UTC
//   velnard/DL1ABC/detection{"version":1,...}        seconds, 0 for none), the topic's and the
//                                                    payload's bytes, a check; then topic and
//                                                    payload, and a line end
//   s 52 5e0a4c11                                    the state: its bytes and a check; then
//   next 42                                          the next message number and the record
//   file SD-Dec23.TXT 2488 38                        reader's positions, and a line end
//   a 41 17d2e9b0                                    acknowledged: the numbers, a check
//
// The check is FNV-1a (32 bits, in hex) of the record's line before it and of its content.
// MQTTQUEUE/lock is held while a program has the queue open.
//
// A batch of messages goes down with the positions that follow it in one write and one
// flush to the disk, so a crash, a power cut or a broker that is away for days loses none:
// messages that have no state after them were written by a run that stopped before its
// positions moved, and are read again from their records under the same numbers. A message
// goes only when the broker has acknowledged it, and the acknowledgement is written as soon
// as it comes: after a restart nothing is sent again that the broker was known to have. When
// the log is mostly acknowledged messages it is written afresh with those still waiting.
// Only the messages handed to the client are held in memory; the queue has a limit, and when
// it is full the records wait where they are, in their files, until the broker takes some.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velnard::net {

inline constexpr const char* kOutboxFolder = "MQTTQUEUE";

struct OutgoingMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  // UTC seconds after which the message is not worth sending; 0 for never.
  std::int64_t expires_utc_s = 0;
};

// What a queue log holds, read as the next run reads it.
struct QueueLogEntry {
  std::uint64_t offset = 0;  // of the topic, in the log
  std::uint32_t topic_bytes = 0;
  std::uint32_t payload_bytes = 0;
  std::uint64_t record_bytes = 0;  // the whole record, line included
  bool retain = false;
  std::int64_t expires_utc_s = 0;
};
struct QueueLog {
  bool ours = false;  // it begins with the head
  bool has_state = false;
  std::uint64_t next_number = 1;
  std::string reader_state;
  std::map<std::uint64_t, QueueLogEntry> waiting;  // by number
  std::size_t kept = 0;                            // the bytes that count: the rest is cut off
  std::string fault;  // why the rest does not read; empty for a batch without its state
};
QueueLog read_queue_log(std::string_view text);

struct QueuedMessage {
  std::uint64_t number = 0;
  OutgoingMessage message;
};

class Outbox {
 public:
  static constexpr std::size_t kDefaultLimit = 10000;

  explicit Outbox(std::filesystem::path folder, std::size_t limit = kDefaultLimit);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Makes MQTTQUEUE/ when missing and reads what an earlier run left there (also the one file
  // per message of earlier versions). Only one program at a time can have it open. `notes`:
  // what is worth a line (a damaged end cut off, an earlier version's queue taken over).
  bool open(std::string& error, std::vector<std::string>& notes);

  // False the first time in a folder: there was no state yet.
  bool has_state() const { return has_state_; }
  // The reader's positions as last committed.
  const std::string& reader_state() const { return reader_state_; }

  std::size_t waiting() const { return index_.size(); }
  std::size_t room() const { return waiting() >= limit_ ? 0 : limit_ - waiting(); }

  // Puts the messages on disk with the reader's new positions after them, in one write and
  // one flush to the disk.
  bool commit(const std::vector<OutgoingMessage>& messages, const std::string& reader_state,
              std::string& error);

  // The oldest message not handed out; those given back come first.
  std::optional<QueuedMessage> take(std::string& error);
  // The broker has acknowledged it: put down at once. Safe to call from another thread than
  // the rest, the one where the acknowledgement comes.
  void acknowledged(std::uint64_t number);
  // It is done with: the broker has it (acknowledged() was told so, or write_delivered() puts
  // it down), or it was not worth sending any more.
  void delivered(std::uint64_t number);
  // Appends what delivered() alone was told since the last time, says what acknowledged()
  // could not write, and writes the log afresh when it is mostly acknowledged messages.
  bool write_delivered(std::string& error);
  // The broker would not take it: it is handed out again.
  void give_back(std::uint64_t number);

 private:
  bool load(const std::string& text, std::string& error, std::vector<std::string>& notes);
  bool take_over_files(std::string& error, std::vector<std::string>& notes);
  bool rewrite(std::string& error);
  bool replace_log(const std::string& text, std::string& error);
  // Those that follow need log_mutex_ held.
  bool append(const std::string& text, bool flush, std::string& error);
  std::string state_record() const;

  std::filesystem::path dir_;
  std::size_t limit_;
  int lock_fd_ = -1;
  // The log's end is written by acknowledged() on the client's thread too: this guards fd_,
  // size_, acknowledged_ and ack_error_.
  std::mutex log_mutex_;
  int fd_ = -1;
  std::uint64_t size_ = 0;                // of the log
  std::set<std::uint64_t> acknowledged_;  // written down, not yet told to delivered()
  std::string ack_error_;
  std::uint64_t live_bytes_ = 0;  // of the waiting messages' records
  bool has_state_ = false;
  std::string reader_state_;
  std::uint64_t next_number_ = 1;                 // of the next message committed
  std::uint64_t next_taken_ = 1;                  // the next one take() looks at
  std::map<std::uint64_t, QueueLogEntry> index_;  // the messages waiting, by number
  std::set<std::uint64_t> handed_;
  std::deque<std::uint64_t> given_back_;
  std::vector<std::uint64_t> delivered_;  // not yet written down
};

}  // namespace velnard::net
