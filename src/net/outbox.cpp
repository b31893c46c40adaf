/*
 * Keeps a queue as numbered files in one folder, with a state file that holds the next free number
 * and the reader's text. open() comes first, because it sets the counters the rest works from.
 * commit() adds files from next_number_ on, and take() reads them back, lowest number first. A
 * number taken stays in handed_ until delivered() removes its file or give_back() lines it up
 * again. That set lives in memory only, so what was handed out but not delivered is handed out
 * again by the next run.
 */
#include "net/outbox.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "net/durable_file.h"

namespace velnard::net {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "state";
// open() compares this line whole, so a changed text makes it refuse the folders already written.
constexpr const char* kStateHead = "velnard-net queue 1";
constexpr std::string_view kMessageSuffix = ".msg";
// Must agree with the width in message_path(), or open() would pass over the queue's own files.
constexpr std::size_t kNumberDigits = 12;

// "000000000041.msg" has 12 + 4 characters and gives 41; "000000000041.msg.bad" gives nothing, so
// open() leaves it where it is. Twelve digits cannot overflow 64 bits.
std::optional<std::uint64_t> message_number(const std::string& name) {
  if (name.size() != kNumberDigits + kMessageSuffix.size() || !name.ends_with(kMessageSuffix)) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < kNumberDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return number;
}

}  // namespace

// The limit only shapes room(); commit() does not check it, so the caller has to ask first.
Outbox::Outbox(std::filesystem::path folder, std::size_t limit)
    : dir_(std::move(folder) / kOutboxFolder), limit_(limit) {}

fs::path Outbox::message_path(std::uint64_t number) const {
  char name[32];
  std::snprintf(name, sizeof name, "%012" PRIu64 ".msg", number);
  return dir_ / name;
}

bool Outbox::open(std::string& error) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec || !fs::is_directory(dir_)) {
    error = "cannot make the queue folder " + dir_.string() + ": " +
            (ec ? ec.message() : "a file of that name is in the way");
    return false;
  }
  std::ifstream state(dir_ / kStateFile, std::ios::binary);
  if (state) {
    std::string head, next;
    std::getline(state, head);
    std::getline(state, next);
    std::uint64_t number = 0;
    // Numbers begin at 1, so a 0 here marks a file that commit() did not write.
    if (head != kStateHead || std::sscanf(next.c_str(), "next %" SCNu64, &number) != 1 ||
        number == 0) {
      error = (dir_ / kStateFile).string() +
              " is not a queue state this program wrote; move MQTTQUEUE/ aside to start afresh";
      return false;
    }
    std::ostringstream rest;
    rest << state.rdbuf();
    reader_state_ = rest.str();
    next_number_ = number;
    has_state_ = true;
  }
  // Messages numbered from the next one on were written by a run that stopped before its
  // positions were; they are queued again when their records are read again.
  std::uint64_t oldest = next_number_;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".part")) {
      fs::remove(it->path(), ec);
      continue;
    }
    const std::optional<std::uint64_t> number = message_number(name);
    if (!number) continue;
    // With next 41, 000000000041.msg is removed, while 000000000040.msg is counted and can become
    // the oldest.
    if (*number >= next_number_) {
      fs::remove(it->path(), ec);
      continue;
    }
    ++waiting_;
    oldest = std::min(oldest, *number);
  }
  if (ec) {
    error = "cannot read the queue folder " + dir_.string() + ": " + ec.message();
    return false;
  }
  next_taken_ = oldest;
  return true;
}

bool Outbox::commit(const std::vector<OutgoingMessage>& messages, const std::string& reader_state,
                    std::string& error) {
  // With next 41, three messages become 41, 42 and 43, and the state says "next 44". The count
  // runs in a local, so after a failure the next try starts at 41 again.
  std::uint64_t number = next_number_;
  for (const OutgoingMessage& message : messages) {
    // The first line end divides topic from payload when take() reads the file, so a topic must
    // not hold one; a payload may.
    if (!write_durably(message_path(number), message.topic + '\n' + message.payload, error)) {
      return false;
    }
    ++number;
  }
  // The folder is synced before the state is written, so that the state does not count messages
  // whose names are not yet on disk.
  if (!messages.empty() && !sync_folder(dir_, error)) return false;
  const std::string state =
      std::string(kStateHead) + "\nnext " + std::to_string(number) + '\n' + reader_state;
  if (!write_durably(dir_ / kStateFile, state, error) || !sync_folder(dir_, error)) return false;
  waiting_ += messages.size();
  next_number_ = number;
  reader_state_ = reader_state;
  has_state_ = true;
  return true;
}

// Delivery can leave gaps: with 41 and 43 on disk and next 44, the loop tries 42, finds no file
// and goes on to 43.
std::optional<QueuedMessage> Outbox::take(std::string& error) {
  for (;;) {
    std::uint64_t number;
    if (!given_back_.empty()) {
      number = given_back_.front();
      given_back_.pop_front();
    } else if (next_taken_ < next_number_) {
      number = next_taken_++;
    } else {
      return std::nullopt;
    }
    std::ifstream in(message_path(number), std::ios::binary);
    // Gone: delivered already.
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t end_of_topic = text.find('\n');
    // The number has already been passed, so the next call goes on to another message. Nothing
    // returned with `error` set means this case, not an empty queue.
    if (end_of_topic == std::string::npos || end_of_topic == 0) {
      error = message_path(number).string() + " is damaged; it is set aside as .bad";
      std::error_code ec;
      fs::rename(message_path(number), message_path(number).string() + ".bad", ec);
      --waiting_;
      return std::nullopt;
    }
    handed_.insert(number);
    return QueuedMessage{number, text.substr(0, end_of_topic), text.substr(end_of_topic + 1)};
  }
}

void Outbox::delivered(std::uint64_t number) {
  // A number not handed out, or reported a second time, changes nothing.
  if (handed_.erase(number) == 0) return;
  std::error_code ec;
  if (fs::remove(message_path(number), ec)) --waiting_;
}

// The file was never removed, so waiting_ stays as it is.
void Outbox::give_back(std::uint64_t number) {
  if (handed_.erase(number) == 0) return;
  given_back_.push_back(number);
}

}  // namespace velnard::net
