/*
 * Keeps the messages for the broker in one append-only log, with an index in memory that says
 * where in it each waiting message lies. open() comes first: it takes the lock, then reads the log
 * or turns an earlier version's files into one. commit() appends a batch and the reader's state,
 * take() reads a message back by its index entry, and its number then goes to delivered() or
 * give_back(). acknowledged() may run on another thread, so it touches only what log_mutex_
 * guards; the index and the hand-out lists belong to the thread that makes the other calls.
 */
#include "net/outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "net/durable_file.h"
#include "text/fnv1a.h"
#include "text/number_text.h"

namespace velnard::net {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogFile = "log";
constexpr const char* kLockFile = "lock";
// The line end belongs to the head, so a log cut off inside its first line is not taken for ours.
// It is 20 bytes long, which is where the first record begins.
constexpr std::string_view kLogHead = "velnard-net queue 2\n";
// What earlier versions left: one file per message and a state file.
constexpr const char* kOldStateFile = "state";
constexpr const char* kOldStateHead = "velnard-net queue 1";
constexpr std::string_view kOldMessageSuffix = ".msg";
constexpr std::size_t kOldNumberDigits = 12;
// A record's line is far shorter; anything longer is damage.
constexpr std::size_t kLongestLine = 1 << 16;
// Holds for the topic and for the payload, each by itself. Both are tested before they are added,
// so a sum is at most 33554432 and a damaged size cannot overflow it or the 32-bit fields of an
// entry.
constexpr std::uint64_t kLongestContent = 1 << 24;
// The log is written afresh once this much of it is no longer needed, and more of it than is.
constexpr std::uint64_t kRewriteBytes = 1 << 20;

// The hash of the line is the start value for the hash of the content, so one check covers both.
// It is padded to eight digits because the reader compares it as text.
std::string check_text(std::string_view line, std::string_view content) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08" PRIx32, fnv1a_32(content, fnv1a_32(line)));
  return hex;
}

// A record: its line (with the check appended), then the content and a line end when it has
// one.
std::string record(const std::string& line, std::string_view content, bool has_content) {
  // The check is taken of the line without the blank that follows it; read_queue_log() cuts off
  // that blank and the last word to get the same text back.
  std::string text = line + ' ' + check_text(line, content) + '\n';
  if (has_content) {
    text.append(content);
    // This line end is not counted in the sizes the line gives. The reader looks for it right
    // behind the content to tell a whole record from one cut short.
    text += '\n';
  }
  return text;
}

std::string message_record(std::uint64_t number, const OutgoingMessage& m) {
  const std::string line = "m " + std::to_string(number) + ' ' + (m.retain ? '1' : '0') + ' ' +
                           std::to_string(m.expires_utc_s) + ' ' + std::to_string(m.topic.size()) +
                           ' ' + std::to_string(m.payload.size());
  // Nothing separates topic and payload: the topic's size alone says where the payload begins, so
  // either may hold line ends.
  return record(line, m.topic + m.payload, true);
}

// Appends the record of message `number` to `text`, which goes into the log at `log_offset`;
// where the message lies there.
QueueLogEntry append_message(std::string& text, std::uint64_t log_offset, std::uint64_t number,
                             const OutgoingMessage& m) {
  const std::string r = message_record(number, m);
  QueueLogEntry entry;
  // Must be worked out before the record is added to `text`. For a log of 20 bytes, an empty
  // `text` and a record whose line takes 25 bytes with its line end, the topic begins at 20 + 0 +
  // 25 = 45.
  entry.offset = log_offset + text.size() + r.find('\n') + 1;
  entry.topic_bytes = static_cast<std::uint32_t>(m.topic.size());
  entry.payload_bytes = static_cast<std::uint32_t>(m.payload.size());
  // With a line of 25 bytes, a topic of 23 and a payload of 311, this is 25 + 23 + 311 + 1 = 360.
  // live_bytes_ adds up these values.
  entry.record_bytes = r.size();
  entry.retain = m.retain;
  entry.expires_utc_s = m.expires_utc_s;
  text += r;
  return entry;
}

// The words are views into `line` and last no longer than its text. Two blanks in a row give an
// empty word, a blank at the very end gives none, and an empty line gives an empty list.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> list;
  while (!line.empty()) {
    const std::size_t blank = line.find(' ');
    list.push_back(line.substr(0, blank));
    line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  }
  return list;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    // A signal before anything was written is no failure. A short write is none either: the loop
    // goes on with what is left.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Takes exactly twelve digits and the suffix: "000000000041.msg" gives 41, while "41.msg" and
// "000000000041.msg.part" give nothing.
std::optional<std::uint64_t> old_message_number(const std::string& name) {
  if (name.size() != kOldNumberDigits + kOldMessageSuffix.size() ||
      !name.ends_with(kOldMessageSuffix)) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  if (!parse_whole(std::string_view(name).substr(0, kOldNumberDigits), number)) return std::nullopt;
  return number;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Nothing on the disk is touched before open(), which can report an error.
Outbox::Outbox(std::filesystem::path folder, std::size_t limit)
    : dir_(std::move(folder) / kOutboxFolder), limit_(limit) {}

// Closing the lock file gives up the lock, so the log is closed before it. Numbers still in
// delivered_ are not written here: without a last write_delivered() those messages are waiting
// again at the next open.
Outbox::~Outbox() {
  if (fd_ >= 0) close(fd_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

std::string Outbox::state_record() const {
  // reader_state_ is put down as it was given, after the line with the number. With next_number_
  // 42 and an empty reader state the content is "next 42" and its line end, so the record begins
  // "s 8 ".
  const std::string state = "next " + std::to_string(next_number_) + '\n' + reader_state_;
  return record("s " + std::to_string(state.size()), state, true);
}

bool Outbox::open(std::string& error, std::vector<std::string>& notes) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec || !fs::is_directory(dir_)) {
    error = "cannot make the queue folder " + dir_.string() + ": " +
            (ec ? ec.message() : "a file of that name is in the way");
    return false;
  }
  // Two programs appending to one log would spoil it.
  const fs::path lock = dir_ / kLockFile;
  lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // The lock is taken before anything else in the folder is read, removed or cut, since all of
  // that would disturb a program already at work there. It does not wait, and lasts until the
  // destructor closes the descriptor.
  if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    error = lock_fd_ >= 0 && errno == EWOULDBLOCK
                ? "another velnard-net is at work in " + dir_.parent_path().string() +
                      " (it holds " + lock.string() + ")"
                : "cannot lock " + lock.string() + ": " + std::strerror(errno);
    return false;
  }
  const fs::path log = dir_ / kLogFile;
  fs::remove(log.string() + ".part", ec);
  // An empty log counts as a missing one. The old state file is looked at only in this case: once
  // a log with content exists, it is the queue and the old files are leftovers.
  if (!fs::exists(log, ec) || fs::file_size(log, ec) == 0) {
    if (fs::exists(dir_ / kOldStateFile, ec)) return take_over_files(error, notes);
    // Only the head goes in, without a state record, so has_state() stays false until the first
    // commit().
    if (!replace_log(std::string(kLogHead), error)) return false;
    size_ = kLogHead.size();
    return true;
  }
  // With O_APPEND each write lands at the file's current end, so after load() cuts the log the
  // next record follows the last one kept. Reading is needed too: take() and rewrite() fetch the
  // messages through this descriptor.
  fd_ = ::open(log.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + log.string() + ": " + std::strerror(errno);
    return false;
  }
  // An earlier version's files that were taken over already, left by a stop half way through.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kOldStateFile || old_message_number(name) || name.ends_with(".msg.part")) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  return load(slurp(log), error, notes);
}

// Goes through the records in order and stops at the first that does not read, since nothing after
// it can be placed reliably. Messages collect in `batch` and count only when a state record
// follows; `kept` moves only past states and acknowledgements. The caller gets what was good up to
// there, and `fault` for the rest.
QueueLog read_queue_log(std::string_view text) {
  QueueLog log;
  if (!text.starts_with(kLogHead)) return log;
  log.ours = true;
  std::map<std::uint64_t, QueueLogEntry> batch;  // since the last state
  std::size_t at = kLogHead.size();
  log.kept = at;
  std::string& fault = log.fault;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos || end - at > kLongestLine) {
      fault = "a record cut short";
      break;
    }
    const std::string_view line(text.data() + at, end - at);
    const std::vector<std::string_view> w = words(line);
    // The line without its last word and the blank before it, which is the text the check was
    // taken of.
    const std::string_view head =
        w.size() > 1 ? line.substr(0, line.size() - w.back().size() - 1) : std::string_view();
    std::size_t next = end + 1;
    std::string_view content;
    // The test for an empty list has to come before the uses of w[0] here and of w.back() below.
    if (w.empty() || w[0].size() != 1) {
      fault = "a line that is no record";
      break;
    }
    const char kind = w[0][0];
    if (kind == 'm' || kind == 's') {
      std::uint64_t topic_bytes = 0, payload_bytes = 0;
      // The check counts as a word: a message line has seven ("m", number, retained, expiry, two
      // sizes, check), a state line three. A state's only size goes into `payload_bytes`, its
      // `topic_bytes` staying 0.
      const bool sizes = kind == 'm' ? w.size() == 7 && parse_whole(w[4], topic_bytes) &&
                                           parse_whole(w[5], payload_bytes)
                                     : w.size() == 3 && parse_whole(w[1], payload_bytes);
      if (!sizes || topic_bytes > kLongestContent || payload_bytes > kLongestContent) {
        fault = "a record with wrong sizes";
        break;
      }
      const std::uint64_t content_bytes = topic_bytes + payload_bytes;
      // The length is tested first, so that the byte behind the content is looked at only when the
      // text reaches that far.
      if (next + content_bytes + 1 > text.size() || text[next + content_bytes] != '\n') {
        fault = "a record cut short";
        break;
      }
      content = text.substr(next, content_bytes);
      next += content_bytes + 1;
    }
    if (check_text(head, content) != w.back()) {
      fault = "a record whose check does not match";
      break;
    }
    if (kind == 'm') {
      QueueLogEntry entry;
      std::uint64_t number = 0;
      int retain = 0;
      if (!parse_whole(w[1], number) || !parse_whole(w[2], retain) ||
          !parse_whole(w[3], entry.expires_utc_s)) {
        fault = "a message record that does not read";
        break;
      }
      // These cannot fail now: the same words were read above and found to be at most
      // kLongestContent, which fits in 32 bits.
      parse_whole(w[4], entry.topic_bytes);
      parse_whole(w[5], entry.payload_bytes);
      entry.retain = retain != 0;
      entry.offset = end + 1;
      entry.record_bytes = next - at;
      batch[number] = entry;
    } else if (kind == 's') {
      const std::size_t line_end = content.find('\n');
      std::uint64_t number = 0;
      // In "next 42" and its line end, `line_end` is 7, so the number is the 2 characters from
      // position 5. Zero is refused, as numbers begin at 1.
      if (!content.starts_with("next ") || line_end == std::string_view::npos ||
          !parse_whole(content.substr(5, line_end - 5), number) || number == 0) {
        fault = "a state that does not read";
        break;
      }
      log.next_number = number;
      log.reader_state = std::string(content.substr(line_end + 1));
      log.has_state = true;
      // The state makes the batch count. A message numbered at or above the state's next number is
      // dropped, because that number will be given out again.
      for (const auto& [n, entry] : batch) {
        if (n < log.next_number) log.waiting[n] = entry;
      }
      batch.clear();
      log.kept = next;
    } else if (kind == 'a') {
      // Runs from the word after "a" to the one before the check: "a 41 17d2e9b0" takes out 41
      // alone. A number that is not waiting changes nothing, so one acknowledged twice does no
      // harm.
      for (std::size_t i = 1; i + 1 < w.size(); ++i) {
        std::uint64_t number = 0;
        if (parse_whole(w[i], number)) log.waiting.erase(number);
      }
      log.kept = next;
    } else {
      fault = "a line that is no record";
      break;
    }
    at = next;
  }
  return log;
}

bool Outbox::load(const std::string& text, std::string& error, std::vector<std::string>& notes) {
  const std::string name = (dir_ / kLogFile).string();
  QueueLog log = read_queue_log(text);
  if (!log.ours) {
    error = name + " is not a queue this program wrote; move MQTTQUEUE/ aside to start afresh";
    return false;
  }
  // What follows the last state or acknowledgement is a batch whose positions were never
  // written, or the end of a write that a crash cut short: it goes, and is read again.
  if (log.kept < text.size()) {
    if (!log.fault.empty()) {
      notes.push_back(name + ": " + std::to_string(text.size() - log.kept) +
                      " bytes at its end do not read (" + log.fault +
                      ", as a crash leaves it); they are left out and their records read again");
    }
    // The cut is made and flushed before anything is appended. Otherwise new records would stand
    // behind the damaged end, where the next reading never gets to.
    if (ftruncate(fd_, static_cast<off_t>(log.kept)) != 0 || fdatasync(fd_) != 0) {
      error = "cannot cut " + name + " short: " + std::strerror(errno);
      return false;
    }
  }
  has_state_ = log.has_state;
  next_number_ = log.next_number;
  reader_state_ = std::move(log.reader_state);
  index_ = std::move(log.waiting);
  size_ = log.kept;
  live_bytes_ = 0;
  for (const auto& [n, entry] : index_)
    live_bytes_ += entry.record_bytes;
  // Nothing has been handed out in this run, so take() begins at the oldest message waiting, or at
  // the number the next commit() will give.
  next_taken_ = index_.empty() ? next_number_ : index_.begin()->first;
  return true;
}

// The old state file holds the head, a line "next N" and then the reader's positions. Until
// replace_log() has succeeded the old files stay as they are, so a stop before that leaves them to
// be taken over again at the next open.
bool Outbox::take_over_files(std::string& error, std::vector<std::string>& notes) {
  const fs::path state_path = dir_ / kOldStateFile;
  std::ifstream state(state_path, std::ios::binary);
  std::string head, next;
  std::getline(state, head);
  std::getline(state, next);
  std::uint64_t number = 0;
  if (head != kOldStateHead || std::sscanf(next.c_str(), "next %" SCNu64, &number) != 1 ||
      number == 0) {
    error = state_path.string() +
            " is not a queue state this program wrote; move MQTTQUEUE/ aside to start afresh";
    return false;
  }
  std::ostringstream rest;
  rest << state.rdbuf();
  reader_state_ = rest.str();
  next_number_ = number;
  has_state_ = true;
  // Messages numbered from the next one on were written by a run that stopped before its
  // positions were; they are queued again when their records are read again.
  std::map<std::uint64_t, OutgoingMessage> waiting;
  std::vector<fs::path> old_files{state_path};
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<std::uint64_t> n = old_message_number(name);
    if (name.ends_with(".part")) old_files.push_back(it->path());
    if (!n) continue;
    old_files.push_back(it->path());
    if (*n >= next_number_) continue;
    const std::string text = slurp(it->path());
    // An old message file is the topic, a line end and the payload. Without a line end, or with an
    // empty topic, there is nothing to send it under.
    const std::size_t end_of_topic = text.find('\n');
    if (end_of_topic == std::string::npos || end_of_topic == 0) {
      notes.push_back(it->path().string() + " is damaged; it is left out");
      continue;
    }
    // The old files say nothing of retaining or expiry, so both keep their defaults: not retained,
    // never expiring.
    waiting[*n] = {text.substr(0, end_of_topic), text.substr(end_of_topic + 1)};
  }
  if (ec) {
    error = "cannot read the queue folder " + dir_.string() + ": " + ec.message();
    return false;
  }
  // The messages go into a log of their own, which takes the place of the files only once it
  // is on the disk whole.
  std::string text(kLogHead);
  // The offset of the log is 0 here because `text` begins with the head and becomes the whole
  // file.
  for (const auto& [n, m] : waiting)
    index_[n] = append_message(text, 0, n, m);
  text += state_record();
  if (!replace_log(text, error)) return false;
  size_ = text.size();
  for (const auto& [n, entry] : index_)
    live_bytes_ += entry.record_bytes;
  // Comes last, once the new log is in place. A file that cannot be removed is no error: the next
  // open() finds the log and tries again.
  for (const fs::path& file : old_files)
    fs::remove(file, ec);
  notes.push_back("the queue of an earlier version, " + std::to_string(waiting.size()) +
                  " messages, is taken over into " + (dir_ / kLogFile).string());
  next_taken_ = index_.empty() ? next_number_ : index_.begin()->first;
  return true;
}

bool Outbox::replace_log(const std::string& text, std::string& error) {
  const fs::path log = dir_ / kLogFile;
  if (!write_durably(log, text, error) || !sync_folder(dir_, error)) return false;
  // The new log is opened before the old descriptor is closed, so fd_ changes only when there is
  // one to take its place.
  const int fd = ::open(log.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + log.string() + ": " + std::strerror(errno);
    return false;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return true;
}

// size_ is where the next record will begin, and append_message() counts its offsets from it; it
// therefore moves on only when the write, and the flush if asked for, went well.
bool Outbox::append(const std::string& text, bool flush, std::string& error) {
  const fs::path log = dir_ / kLogFile;
  if (!write_all(fd_, text)) {
    error = "cannot write " + log.string() + ": " + std::strerror(errno);
    // A part of the write may be there; the next open leaves it out, and so must this run.
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
      error += " (and it cannot be cut back)";
    }
    return false;
  }
  if (flush && fdatasync(fd_) != 0) {
    error = "cannot write " + log.string() + ": " + std::strerror(errno);
    return false;
  }
  size_ += text.size();
  return true;
}

bool Outbox::commit(const std::vector<OutgoingMessage>& messages, const std::string& reader_state,
                    std::string& error) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::string text;
  std::map<std::uint64_t, QueueLogEntry> added;
  std::uint64_t number = next_number_;
  for (const OutgoingMessage& m : messages) {
    // Kept apart from index_ until the write has succeeded, so a failed commit leaves no entry for
    // a message that is not in the log.
    added[number] = append_message(text, size_, number, m);
    ++number;
  }
  const std::uint64_t previous_next = next_number_;
  const std::string previous_state = reader_state_;
  // state_record() reads the members, so they take the new values before the write and get the old
  // ones back if it fails. With next_number_ 42 and two messages, those are 42 and 43 and the
  // state says 44. An empty batch still writes the state.
  next_number_ = number;
  reader_state_ = reader_state;
  text += state_record();
  if (!append(text, true, error)) {
    next_number_ = previous_next;
    reader_state_ = previous_state;
    return false;
  }
  has_state_ = true;
  for (const auto& [n, entry] : added) {
    index_[n] = entry;
    live_bytes_ += entry.record_bytes;
  }
  return true;
}

// An empty result with `error` untouched means that no message is left to hand out; with `error`
// set, the log could not be read.
std::optional<QueuedMessage> Outbox::take(std::string& error) {
  for (;;) {
    std::uint64_t number;
    // next_taken_ has already gone past the messages given back, so only this list brings them out
    // again.
    if (!given_back_.empty()) {
      number = given_back_.front();
      given_back_.pop_front();
    } else {
      const auto next = index_.lower_bound(next_taken_);
      if (next == index_.end()) return std::nullopt;
      number = next->first;
      next_taken_ = number + 1;
    }
    const auto it = index_.find(number);
    // Gone: delivered already.
    if (it == index_.end()) continue;
    const QueueLogEntry& entry = it->second;
    std::string text(entry.topic_bytes + entry.payload_bytes, '\0');
    ssize_t got;
    {
      std::lock_guard<std::mutex> lock(log_mutex_);
      // One read gets topic and payload together, as they lie side by side from the entry's offset
      // on; the topic's size then splits them.
      got = pread(fd_, text.data(), text.size(), static_cast<off_t>(entry.offset));
    }
    if (got != static_cast<ssize_t>(text.size())) {
      error = "cannot read message " + std::to_string(number) + " of " +
              (dir_ / kLogFile).string() + ": " +
              (got < 0 ? std::strerror(errno) : "the log is shorter than it was");
      return std::nullopt;
    }
    handed_.insert(number);
    QueuedMessage queued;
    queued.number = number;
    queued.message.topic = text.substr(0, entry.topic_bytes);
    queued.message.payload = text.substr(entry.topic_bytes);
    queued.message.retain = entry.retain;
    queued.message.expires_utc_s = entry.expires_utc_s;
    return queued;
  }
}

// Leaves index_ and handed_ alone, as they belong to the other thread. The number waits in
// acknowledged_ until delivered() or rewrite() takes it up there.
void Outbox::acknowledged(std::uint64_t number) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::string error;
  // Not flushed to the disk: what a power cut takes of it is sent once more, never lost.
  if (append(record("a " + std::to_string(number), {}, false), false, error)) {
    acknowledged_.insert(number);
  } else if (ack_error_.empty()) {
    // The first error is kept for write_delivered() to report. The number is not in acknowledged_,
    // so delivered() puts it on its own list and the acknowledgement is written after all.
    ack_error_ = error;
  }
}

void Outbox::delivered(std::uint64_t number) {
  // A number not handed out, or told a second time, ends here, so its bytes are taken off
  // live_bytes_ once only.
  if (handed_.erase(number) == 0) return;
  const auto it = index_.find(number);
  if (it == index_.end()) return;
  live_bytes_ -= it->second.record_bytes;
  index_.erase(it);
  std::lock_guard<std::mutex> lock(log_mutex_);
  // If acknowledged() has written the number already, no second record is needed. Otherwise, as
  // for a message that expired, it waits for write_delivered().
  if (acknowledged_.erase(number) == 0) delivered_.push_back(number);
}

bool Outbox::write_delivered(std::string& error) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  // Reported once and then cleared. The numbers in delivered_ stay there for the next call.
  if (!ack_error_.empty()) {
    error = ack_error_;
    ack_error_.clear();
    return false;
  }
  if (!delivered_.empty()) {
    std::string line = "a";
    for (std::uint64_t n : delivered_)
      line += ' ' + std::to_string(n);
    // All the numbers go into one record. If it cannot be written the list is kept and tried again
    // next time.
    if (!append(record(line, {}, false), false, error)) return false;
    delivered_.clear();
  }
  const std::uint64_t needed = kLogHead.size() + live_bytes_ + state_record().size();
  // Both limits have to be reached. With 300000 bytes needed the log is rewritten from 1348576
  // bytes on, with 3000000 needed from 6000000 on, so a rewrite copies no more than it drops.
  if (size_ - needed >= kRewriteBytes && size_ - needed >= needed) return rewrite(error);
  return true;
}

// Runs with log_mutex_ already held by write_delivered() and must not lock it again. It also keeps
// acknowledged() from appending to the old log while the new one is being made.
bool Outbox::rewrite(std::string& error) {
  // Acknowledged on the client's thread, and not yet told: their acknowledgements stay in the
  // old log only, so they are left out of the new one.
  for (std::uint64_t n : acknowledged_) {
    const auto it = index_.find(n);
    if (it == index_.end()) continue;
    live_bytes_ -= it->second.record_bytes;
    index_.erase(it);
    // Taken out here too, so that the later delivered() for this number stops at its first test
    // and does not write it down again.
    handed_.erase(n);
  }
  acknowledged_.clear();
  std::string text(kLogHead);
  std::map<std::uint64_t, QueueLogEntry> moved;
  for (const auto& [n, entry] : index_) {
    std::string content(entry.topic_bytes + entry.payload_bytes, '\0');
    if (pread(fd_, content.data(), content.size(), static_cast<off_t>(entry.offset)) !=
        static_cast<ssize_t>(content.size())) {
      error = "cannot read " + (dir_ / kLogFile).string() + ": " + std::strerror(errno);
      return false;
    }
    OutgoingMessage m{content.substr(0, entry.topic_bytes), content.substr(entry.topic_bytes),
                      entry.retain, entry.expires_utc_s};
    // The numbers stay the same, so handed_, given_back_ and next_taken_ still hold. The offsets
    // are those of the new log, and so they go into index_ only after it has replaced the old one.
    // live_bytes_ needs no change, as each record is made again with the same length.
    moved[n] = append_message(text, 0, n, m);
  }
  text += state_record();
  if (!replace_log(text, error)) return false;
  index_ = std::move(moved);
  size_ = text.size();
  return true;
}

void Outbox::give_back(std::uint64_t number) {
  // Only a message that is out can come back. This keeps a number from standing in the list twice,
  // or after delivered() or rewrite() has dealt with it.
  if (handed_.erase(number) == 0) return;
  given_back_.push_back(number);
}

}  // namespace velnard::net
