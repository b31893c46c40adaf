/*
 * Publishes a station's detections and candidates to an MQTT broker and compares its candidates
 * with those heard from other stations. One loop takes turns at client events, new records, the
 * candidate search, ageing, the file of heard candidates and sending. Detections and candidates go
 * into the outbox on disk, in one commit with the reading positions and the watch's state, and
 * from there to the client; a delivery event takes them off. Status messages bypass the outbox.
 * Besides the loop, the client's thread notes acknowledgements in the outbox, and each search runs
 * on a detached thread that answers through a future.
 */
#include "net/net_run.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exchange/confirmation.h"
#include "exchange/heard_candidates.h"
#include "exchange/messages.h"
#include "files/settings_file.h"
#include "net/candidate_watch.h"
#include "net/credentials.h"
#include "net/durable_file.h"
#include "net/mosquitto_client.h"
#include "net/outbox.h"
#include "net/record_follower.h"
#include "net/station_messages.h"
#include "text/iso_time.h"
#include "viewer/station.h"

namespace velnard::net {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using exchange::Kind;

constexpr const char* kProgram = "velnard-net: ";
// When idle, run() waits for client events at most half of this, 250 ms, so a poll starts little
// later than it is due.
constexpr auto kPollInterval = std::chrono::milliseconds(500);
constexpr auto kStatusInterval = std::chrono::seconds(60);
// The message for a refusal in handle() says "every minute" and has to change with this.
constexpr auto kRefusedRetry = std::chrono::seconds(60);
// Messages handed to the client and not yet acknowledged; the rest wait on disk. Far more
// than the broker takes at once (Mosquitto: 20), so that the client has the next at hand
// also while a batch of records is read.
constexpr std::size_t kInFlight = 1000;
// Records read and queued at one time, so that the first go out while the rest are read; and
// the least room the queue must have for a read, so that a full queue is not topped up a few
// records at a time, each with its own flush to the disk.
constexpr std::size_t kRecordBatch = 500;
constexpr std::size_t kLeastBatch = 100;
// On the way out, how long the acknowledgements of what is in flight are waited for.
constexpr auto kDrainTime = std::chrono::seconds(5);
// Senders of faulty messages remembered, to say so once each.
constexpr std::size_t kMaxFaultySenders = 1000;
// A station beyond this number is not entered, and its status is passed over; changes of those
// already known are still reported.
constexpr std::size_t kMaxStationsHeard = 1000;
// The heard candidates are written to the folder no oftener than this.
constexpr auto kHeardWriteInterval = std::chrono::seconds(2);

// Only the beam width comes from the command line; the rest keeps the defaults of
// CandidateSettings.
view::CandidateSettings candidate_settings(const NetOptions& options) {
  view::CandidateSettings settings;
  settings.beam_width_deg = options.beam_width_deg;
  return settings;
}

// Wall-clock seconds, for comparison with the times inside messages. Intervals within the run use
// the steady Clock instead, which does not jump when the system time is set.
std::int64_t utc_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The state of one run, used by the loop's thread; the client's thread comes in only through the
// acknowledgement callback, which touches `outbox_`. The options, the environment and the error
// stream are held by reference and must outlive the object.
class NetRun {
 public:
  // The follower made here is a placeholder: set_up() replaces it once the folder's settings are
  // known. The age limit is turned into whole seconds, so 3 days become 259200.
  NetRun(const NetOptions& options, const NetEnvironment& environment, std::ostream& err)
      : options_(options),
        environment_(environment),
        err_(err),
        outbox_(options.folder),
        follower_(options.folder, {}),
        watch_(static_cast<std::int64_t>(std::llround(options.max_age_days * 86400))) {}

  NetRunEnd run(const std::atomic<bool>& stop);

 private:
  void say(const std::string& line) { err_ << kProgram << line << std::endl; }

  bool set_up();
  void handle(const ClientEvent& event);
  void note_delivered();
  void heard(const std::string& topic, const std::string& payload, std::size_t size);
  void read_records(Clock::time_point now);
  void search(Clock::time_point now);
  void publish_candidates(const CandidateNews& news);
  void keep_heard(Clock::time_point now);
  void say_confirmations(const std::vector<exchange::CandidateMessage>& local,
                         const std::vector<const exchange::CandidateMessage*>& heard);
  // Joins both states into the one text that is saved with a commit; set_up() later hands that
  // whole text to both restore functions. The arguments are passed in, not taken from the members,
  // so that a state not yet accepted can be written first.
  std::string queue_state(const RecordFollower::Positions& positions,
                          const CandidateWatch& watch) const {
    return RecordFollower::state(positions) + watch.state();
  }
  // The outbox's count includes messages that are in the client or set aside after a refusal, so
  // both are subtracted: 700 waiting with 600 in flight and 40 refused leave 60 to take.
  bool more_to_send() const {
    return client_->connected() && in_flight_.size() < kInFlight &&
           outbox_.waiting() > in_flight_.size() + refused_.size();
  }
  void send_waiting(Clock::time_point now);
  void drain();
  void send_status();
  std::string status_payload(bool online) const;

  const NetOptions& options_;
  const NetEnvironment& environment_;
  std::ostream& err_;
  std::string broker_text_;
  StationDescription station_;
  // Declared before `client_` and so destroyed after it, since the client's callback uses the
  // outbox.
  Outbox outbox_;
  RecordFollower follower_;
  CandidateWatch watch_;
  std::future<std::vector<exchange::CandidateMessage>> search_;
  Clock::time_point search_started_{};
  std::unique_ptr<MosquittoClient> client_;
  std::vector<exchange::CandidateMessage> sky_;  // this station's, as last found
  exchange::HeardCandidates heard_;
  // Whether `heard_` differs from its file. It stays set after a failed write, so that the write
  // is tried again.
  bool heard_changed_ = false;
  Clock::time_point heard_written_{};

  std::set<std::uint64_t> in_flight_;  // numbers in the queue of the messages in the client
  // When a refused message may be offered again, and its number in the queue. The delay is the
  // same for each entry, so the front is the first one due.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> refused_;
  // Deliveries counted in this run, for the status message; it starts at 0 again with the program.
  std::int64_t published_ = 0;
  std::optional<std::int64_t> last_record_utc_;
  // The zero time makes a status due at once; handle() sets it back to that on each connection.
  Clock::time_point next_status_{};
  Clock::time_point next_poll_{};
  bool more_records_ = false;  // the last poll stopped at a batch's end

  // What has been said, so that it is said once.
  bool ever_connected_ = false;
  bool outage_ = false;
  // The last connection failure said, so that repeated attempts with the same outcome stay silent.
  std::string last_failure_;
  std::set<std::string> refusals_said_;
  bool full_said_ = false;
  // Shared by the writers of the queue and of the heard file. Only the latest text is remembered,
  // and a successful commit of records clears it, so an error that comes back is said again.
  std::string queue_error_said_;
  std::set<std::string> faulty_senders_;
  std::map<std::string, bool> stations_online_;
  std::set<std::pair<std::string, std::string>> confirmations_said_;  // local id, station
  bool looked_ = false;
};

// The outbox is opened before the follower and the watch are restored, because both read their
// state from it. The client starts last: once it runs, its thread may call into the outbox. On
// failure the reason has been said, and run() ends with status 1.
bool NetRun::set_up() {
  broker_text_ = address_text(environment_.broker);
  std::error_code ec;
  if (!fs::is_directory(options_.folder, ec)) {
    say("cannot read the folder " + options_.folder.string() + ": " +
        (ec ? ec.message() : std::string("not a folder")));
    return false;
  }
  const view::StationSettings settings = view::read_station_settings(options_.folder);
  // Missing settings do not stop the run; the line only warns that other stations will be told the
  // default site and beam.
  if (settings.file.empty()) {
    say(std::string("no ") + kSettingsFile + " in " + options_.folder.string() +
        ": the site and the beam are taken as the scan's defaults (0, 0)");
  }
  const ScanConfig& config = settings.config;
  station_ = describe_station(environment_.station, config);

  std::string error;
  std::vector<std::string> notes;
  const bool opened = outbox_.open(error, notes);
  // Notes are said even if opening failed, ahead of the error they may help to explain.
  for (const std::string& note : notes)
    say(note);
  if (!opened) {
    say(error);
    return false;
  }
  FollowerOptions follow;
  follow.log_carriers = (config.flags & scan_flags::kLogCarriers) != 0;
  follow.read_existing = options_.all;
  follower_ = RecordFollower(options_.folder, follow);
  // Without a saved state this is the first run in the folder, which the follower has to know to
  // choose its starting point.
  if (!follower_.restore(outbox_.reader_state(), !outbox_.has_state(), error)) {
    say(error);
    return false;
  }
  watch_.restore(outbox_.reader_state());
  // A file that cannot be opened, as on a first run, simply leaves the heard candidates empty.
  std::ifstream heard(options_.folder / exchange::kHeardFile, std::ios::binary);
  if (heard) {
    const std::string text((std::istreambuf_iterator<char>(heard)), {});
    for (const exchange::HeardCandidates::Problem& p : heard_.read(text)) {
      say(std::string(exchange::kHeardFile) + ":" + std::to_string(p.line) + ": " + p.message +
          "; left out");
      // Has the file written again without the lines that were left out.
      heard_changed_ = true;
    }
    // Candidates from the last run may have passed the age limit while the program was stopped.
    if (heard_.drop_older_than(utc_now() - watch_.max_age_s()) > 0) heard_changed_ = true;
  }

  ClientSettings client;
  client.broker = environment_.broker;
  // An MQTT broker closes an existing connection when another arrives with the same client id, so
  // two programs under one station name would keep pushing each other off.
  client.client_id = "velnard-" + environment_.station;
  if (environment_.auth_file) {
    std::optional<Credentials> credentials = read_credentials(*environment_.auth_file, error);
    if (!credentials) {
      say("VELNARD_MQTT_AUTH: " + error);
      return false;
    }
    client.credentials = std::move(credentials);
  }
  client.ca_file = environment_.ca_file;
  // The broker publishes this will by itself when the connection ends without a goodbye, so that
  // others see the station go offline. It is composed before connecting and therefore carries no
  // time or counts.
  client.will_topic = exchange::topic_of(environment_.station, Kind::kStatus);
  client.will_payload = status_payload(false);
  // Each station's candidates under their own topics, retained; and those of earlier versions.
  client.subscriptions = {"velnard/+/candidate/+", "velnard/+/candidate", "velnard/+/status"};
  // Written down on the client's thread the moment it comes, so that no work of this one
  // stands between the broker's acknowledgement and the queue knowing of it.
  client.on_acknowledged = [this](std::uint64_t number) { outbox_.acknowledged(number); };
  client.max_payload_bytes = exchange::kMaxPayloadBytes;
  // A packet carries the topic and properties besides the payload, hence the extra 1024 bytes.
  client.max_packet_bytes = static_cast<std::uint32_t>(exchange::kMaxPayloadBytes + 1024);
  client_ = std::make_unique<MosquittoClient>(std::move(client));
  if (!client_->start(error)) {
    say(error);
    return false;
  }
  say("station " + station_.name + ", broker " + broker_text_ + ", folder " +
      options_.folder.string() + "; " + std::to_string(outbox_.waiting()) +
      " messages waiting in " + kOutboxFolder + "/");
  return true;
}

// Reading and searching come before sending in each pass, so what they have just queued can go out
// in the same pass.
NetRunEnd NetRun::run(const std::atomic<bool>& stop) {
  if (!set_up()) return {1, false};
  while (!stop) {
    // While there are records to read or messages to send, the loop only picks up the events
    // already there and does not sleep.
    const bool busy = more_records_ || more_to_send();
    for (const ClientEvent& event :
         client_->wait(busy ? std::chrono::milliseconds(0) : kPollInterval / 2)) {
      handle(event);
    }
    note_delivered();
    const Clock::time_point now = Clock::now();
    if (now >= next_poll_) read_records(now);
    search(now);
    // A candidate can pass the age limit without a new record and so without a new search, which
    // is why this is checked on its own.
    if (const auto ageing = watch_.next_ageing_utc_s(); ageing && *ageing <= utc_now()) {
      publish_candidates(watch_.aged(utc_now()));
    }
    keep_heard(now);
    send_waiting(now);
    if (client_->connected() && now >= next_status_) {
      send_status();
      next_status_ = now + kStatusInterval;
    }
  }
  drain();
  // The largest time point passes the interval test, so changes still held back are written now.
  keep_heard(Clock::time_point::max());
  // The offline status is handed over for the goodbye, because a broker discards the will when a
  // client disconnects in order.
  const bool ended = client_->stop(exchange::topic_of(station_.name, Kind::kStatus),
                                   status_payload(false), std::chrono::seconds(3));
  // Acknowledgements that came while the client said goodbye.
  if (ended) {
    for (const ClientEvent& event : client_->wait(std::chrono::milliseconds(0))) {
      // The other kinds of event would only announce connection changes or alter state that is no
      // longer used.
      if (event.type == ClientEvent::Type::kDelivered) handle(event);
    }
    note_delivered();
  }
  say(std::to_string(outbox_.waiting()) + " messages wait in " + kOutboxFolder +
      "/ for the next run; stopped");
  // A search under way is of no use any more, and over a folder of many nights it can take
  // long: it is not waited for.
  const bool searching =
      search_.valid() && search_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  // The second value is true if the client did not come to an end or a search is still running on
  // its thread.
  return {0, !ended || searching};
}

// What the broker acknowledged is written down on the client's thread as it comes; this puts
// down what was done with without it (too old to send), says what could not be written, and
// keeps the log short.
void NetRun::note_delivered() {
  std::string error;
  if (!outbox_.write_delivered(error) && error != queue_error_said_) {
    say(error);
    queue_error_said_ = error;
  }
}

// Nothing new is sent here, so `in_flight_` can only shrink. The wait ends when it is empty, the
// connection is lost or the time is up; what is not acknowledged by then stays in the outbox.
void NetRun::drain() {
  const Clock::time_point until = Clock::now() + kDrainTime;
  while (!in_flight_.empty() && client_->connected() && Clock::now() < until) {
    for (const ClientEvent& event : client_->wait(std::chrono::milliseconds(100)))
      handle(event);
    note_delivered();
  }
}

void NetRun::handle(const ClientEvent& event) {
  switch (event.type) {
    case ClientEvent::Type::kConnected:
      // A connection that is neither the first nor follows a reported outage passes without a
      // word.
      if (!ever_connected_) {
        say("connected to " + broker_text_);
      } else if (outage_) {
        say("connected to " + broker_text_ + " again; " + std::to_string(outbox_.waiting()) +
            " messages waiting are sent");
      }
      ever_connected_ = true;
      outage_ = false;
      // After a working connection, the same failure is news again.
      last_failure_.clear();
      // Sends a status at once: the broker may have replaced the retained one with the offline
      // will in the meantime.
      next_status_ = {};
      break;
    case ClientEvent::Type::kConnectFailed:
      if (event.text != last_failure_) {
        say("cannot connect to " + broker_text_ + ": " + event.text +
            "; trying again, the messages wait in " + kOutboxFolder + "/");
        last_failure_ = event.text;
      }
      outage_ = true;
      break;
    case ClientEvent::Type::kNoAnswer:
      if (last_failure_ != "no answer") {
        say("no MQTT answer from " + broker_text_ +
            " in 10 s; trying again, the messages wait in " + kOutboxFolder + "/");
        last_failure_ = "no answer";
      }
      outage_ = true;
      break;
    case ClientEvent::Type::kDisconnected:
      say("lost the connection to " + broker_text_ + ": " + event.text + "; the messages wait in " +
          kOutboxFolder + "/ until it is back");
      // The messages in flight are left in `in_flight_`, so that send_waiting() does not count
      // their places as free while the client has them.
      last_failure_.clear();
      outage_ = true;
      break;
    case ClientEvent::Type::kDelivered:
      // Tag 0 belongs to a status message, which has no number in the queue. A number that is not
      // in flight has been dealt with already and must not be counted twice.
      if (event.tag == 0 || in_flight_.erase(event.tag) == 0) break;
      outbox_.delivered(event.tag);
      ++published_;
      break;
    case ClientEvent::Type::kRefused: {
      // Said once for each reason the broker gives, however many messages it refuses.
      if (refusals_said_.insert(event.text).second) {
        say("the broker does not take the messages of " + station_.name + ": " + event.text +
            "; they are kept in " + kOutboxFolder + "/ and offered again every minute");
      }
      if (event.tag == 0 || in_flight_.erase(event.tag) == 0) break;
      // The message no longer takes up a place in flight, but the outbox gets it back only when
      // the delay is over; otherwise it would be offered again in the same pass.
      refused_.emplace_back(Clock::now() + kRefusedRetry, event.tag);
      break;
    }
    case ClientEvent::Type::kMessage:
      heard(event.text, event.payload, event.payload_size);
      break;
  }
}

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside the std::string
// concatenations below may overlap; they copy between separate strings (GCC
// bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

void NetRun::heard(const std::string& topic, const std::string& payload, std::size_t size) {
  const std::optional<exchange::Topic> from = exchange::parse_topic(topic);
  // The subscriptions bring back this station's own candidates and status; they must not count as
  // heard, or it could confirm itself.
  if (from && from->station == station_.name) return;
  // An empty retained message clears the candidate: its station withdrew it.
  if (from && from->kind == Kind::kCandidate && !from->id.empty() && size == 0) {
    if (heard_.remove(from->station, from->id)) heard_changed_ = true;
    return;
  }
  // The size comes separately from the payload, so an oversized message is recognised without
  // relying on its text, and the text is not parsed.
  exchange::ReadResult result;
  if (size > exchange::kMaxPayloadBytes) {
    result.fault = "the message is " + std::to_string(size) + " bytes, more than " +
                   std::to_string(exchange::kMaxPayloadBytes);
  } else {
    result = exchange::read_message(topic, payload);
  }
  if (!result.message) {
    const std::string sender = from ? from->station : "(" + exchange::printable(topic) + ")";
    if (faulty_senders_.size() < kMaxFaultySenders && faulty_senders_.insert(sender).second) {
      say("dropped a message from " + sender + ": " + result.fault +
          " (later faulty messages from " + sender + " are dropped without a word)");
    } else if (faulty_senders_.size() == kMaxFaultySenders && faulty_senders_.insert("").second) {
      // The empty string inserted above is a marker: it takes the set from 1000 entries to 1001,
      // after which neither branch is entered and this line is not repeated.
      say("faulty messages from more than " + std::to_string(kMaxFaultySenders) +
          " senders; the rest are dropped without a word");
    }
    return;
  }
  if (const auto* candidate = std::get_if<exchange::CandidateMessage>(&*result.message)) {
    // Older than the set age: what a station that vanished left on the broker.
    if (candidate->last_utc_s + watch_.max_age_s() <= utc_now()) return;
    if (heard_.add(*candidate)) {
      heard_changed_ = true;
      say_confirmations(sky_, {candidate});
    }
    return;
  }
  if (const auto* status = std::get_if<exchange::StatusMessage>(&*result.message)) {
    const auto known = stations_online_.find(status->station);
    // The limit holds only for stations not yet entered, so the map cannot grow without end.
    if (known == stations_online_.end() && stations_online_.size() >= kMaxStationsHeard) return;
    if (known == stations_online_.end() || known->second != status->online) {
      say("station " + status->station + " is " + (status->online ? "online" : "offline"));
      stations_online_[status->station] = status->online;
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Moves one batch of records from the follower to the outbox. The follower's own positions advance
// only after the commit, so records whose commit failed are found again by a later poll.
void NetRun::read_records(Clock::time_point now) {
  // Set before the early returns, so that a full queue or a failed commit is tried again after the
  // interval and not on each pass.
  next_poll_ = now + kPollInterval;
  more_records_ = false;
  // With room for 800 messages 500 records are read, with room for 300 it is 300, and with room
  // for 70 none, although the queue is not yet full.
  const std::size_t room = std::min(outbox_.room(), kRecordBatch);
  if (room < kLeastBatch) {
    if (outbox_.room() == 0 && !full_said_) {
      say(std::string(kOutboxFolder) + "/ holds " + std::to_string(outbox_.waiting()) +
          " messages, as many as it takes; the records wait in their files until the broker "
          "takes some");
      full_said_ = true;
    }
    return;
  }
  full_said_ = false;
  RecordFollower::Found found = follower_.poll(now, room);
  for (const std::string& note : found.notes)
    say(note);
  for (const std::string& problem : found.problems)
    say(problem);
  // Positions can move without a record being found; that is still committed, with no messages.
  if (found.records.empty() && found.positions == follower_.positions()) return;
  std::vector<OutgoingMessage> messages;
  const std::string topic = exchange::topic_of(station_.name, Kind::kDetection);
  for (const FoundRecord& record : found.records) {
    const exchange::DetectionMessage detection = detection_message(record, station_);
    last_record_utc_ = detection.utc_s;
    messages.push_back({topic, exchange::compose(detection)});
  }
  std::string error;
  // Comes before the commit, since the state written there is taken from the watch.
  if (!found.records.empty()) watch_.records_came();
  // The messages and the positions behind them belong in one commit: written apart, a crash in
  // between would lose records or queue them twice.
  if (!outbox_.commit(messages, queue_state(found.positions, watch_), error)) {
    if (error != queue_error_said_) {
      say(error + "; the records wait in their files until it can be written");
      queue_error_said_ = error;
    }
    return;
  }
  queue_error_said_.clear();
  follower_.accept(found);
  // A batch that filled its room may have left records behind, so the next pass polls at once. If
  // it happened to be exactly the rest, that poll finds nothing and the flag is cleared again.
  if (found.records.size() == room) {
    more_records_ = true;
    next_poll_ = now;
  }
}

// Called on each pass and does not block: it either starts a search, or looks whether the one
// under way is ready and then works through its result.
void NetRun::search(Clock::time_point now) {
  if (!search_.valid()) {
    // The records that wait to be read go first: a search reads them all again.
    if (!watch_.due(now) || outbox_.room() == 0 || more_records_) return;
    watch_.searching();
    search_started_ = Clock::now();
    // On a thread of its own that the program does not wait for when it stops.
    std::promise<std::vector<exchange::CandidateMessage>> found;
    // The future is taken before the promise moves into the thread.
    search_ = found.get_future();
    // The thread gets its own copies of the folder, the name and the settings, because it may
    // outlive this object.
    std::thread([found = std::move(found), folder = options_.folder, station = station_.name,
                 settings = candidate_settings(options_)]() mutable {
      try {
        found.set_value(search_candidates(folder, station, settings));
      } catch (...) {
        // An exception leaving a thread's function would end the program; this way it is thrown
        // again by `search_.get()` in the loop's thread.
        found.set_exception(std::current_exception());
      }
    }).detach();
    return;
  }
  if (search_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  // get() also leaves the future invalid, which is what allows a later call to start the next
  // search.
  const std::vector<exchange::CandidateMessage> found = search_.get();
  watch_.searched(Clock::now(), Clock::now() - search_started_);
  const CandidateNews news = watch_.compare(found, utc_now());
  sky_ = news.sky;
  const std::size_t messages = news.changed.size() + news.withdrawn.size();
  // The first result is reported even if there is nothing to send; later ones only when they bring
  // messages.
  if (!looked_ || messages > 0) {
    say(std::to_string(sky_.size()) + (sky_.size() == 1 ? " sky candidate" : " sky candidates") +
        " in the folder; " + std::to_string(messages) + (messages == 1 ? " message" : " messages") +
        " about them to send");
    looked_ = true;
  }
  publish_candidates(news);
  // The local candidates may have changed, so they are held against everything heard; heard()
  // covers the other direction, a new candidate against the local ones.
  std::vector<const exchange::CandidateMessage*> heard;
  for (const exchange::HeardCandidate* h : heard_.all())
    heard.push_back(&h->message);
  say_confirmations(sky_, heard);
}

// Queues the changed candidates and the withdrawals, whether they come from a search or from
// ageing.
void NetRun::publish_candidates(const CandidateNews& news) {
  if (news.changed.empty() && news.withdrawn.empty()) return;
  std::vector<OutgoingMessage> messages;
  for (const exchange::CandidateMessage& m : news.changed) {
    // Retained, so that a station connecting later gets it too, with an expiry at the last
    // detection plus the age limit.
    messages.push_back({exchange::candidate_topic(station_.name, m.id), exchange::compose(m), true,
                        m.last_utc_s + watch_.max_age_s()});
  }
  for (const Withdrawal& w : news.withdrawn) {
    // In MQTT an empty retained message removes the one kept under its topic. The 0 means no
    // expiry, so a withdrawal is sent however long it has waited.
    messages.push_back({exchange::candidate_topic(station_.name, w.id), "", true, 0});
  }
  // The change is made on a copy, whose state goes into the commit. `watch_` takes it over only on
  // success, so a failed commit does not make the candidates count as published.
  CandidateWatch next = watch_;
  next.published(news);
  std::string error;
  if (!outbox_.commit(messages, queue_state(follower_.positions(), next), error)) {
    // Looked at again once the queue can be written.
    watch_.records_came();
    if (error != queue_error_said_) {
      say(error + "; the candidates wait until it can be written");
      queue_error_said_ = error;
    }
    return;
  }
  watch_ = std::move(next);
  for (const Withdrawal& w : news.withdrawn) {
    say("candidate " + w.id + " is withdrawn: " + w.why + "; the network is told");
    // Withdrawals by age come without a new search, so the list still holds these candidates and
    // would go on confirming them.
    sky_.erase(std::remove_if(sky_.begin(), sky_.end(),
                              [&](const exchange::CandidateMessage& m) { return m.id == w.id; }),
               sky_.end());
  }
}

// Says which pairs of local and heard candidates agree. A pair is entered as said only after both
// tests have passed, so one that fails now can still be confirmed later. The key is the local id
// and the other station, so a second matching candidate from that station is not announced.
void NetRun::say_confirmations(const std::vector<exchange::CandidateMessage>& local,
                               const std::vector<const exchange::CandidateMessage*>& heard) {
  for (const exchange::CandidateMessage& mine : local) {
    for (const exchange::CandidateMessage* other : heard) {
      if (exchange::witness_fault(mine, *other)) continue;
      if (exchange::mismatch(mine, *other, {})) continue;
      if (!confirmations_said_.insert({mine.id, other->station}).second) continue;
      char frequency[32];
      // Six decimals of a megahertz are whole hertz: 1420405752 Hz reads "1420.405752 MHz".
      std::snprintf(frequency, sizeof frequency, "%.6f MHz", mine.frequency_hz / 1e6);
      say("candidate " + mine.id + " at " + frequency + ", its transit " +
          iso_utc_text(mine.transit_utc_s) + ", is confirmed by " + other->station +
          " (its transit " + iso_utc_text(other->transit_utc_s) + ")");
    }
  }
}

// The time of writing moves on only after a success, so a failed write is tried again on the next
// pass, with the same error said once.
void NetRun::keep_heard(Clock::time_point now) {
  if (now < heard_written_ + kHeardWriteInterval) return;
  if (heard_.drop_older_than(utc_now() - watch_.max_age_s()) > 0) heard_changed_ = true;
  if (!heard_changed_) return;
  std::string error;
  if (!write_durably(options_.folder / exchange::kHeardFile, heard_.text(), error)) {
    if (error != queue_error_said_) say(error);
    queue_error_said_ = error;
    return;
  }
  heard_changed_ = false;
  // Storing the largest time point would overflow when the interval is added to it on a later
  // call, so the real time is taken instead.
  heard_written_ = now == Clock::time_point::max() ? Clock::now() : now;
}

// Fills the client up to kInFlight messages from the outbox. Refused messages whose delay is over
// are given back first, so that they can be taken again in this pass.
void NetRun::send_waiting(Clock::time_point now) {
  while (!refused_.empty() && refused_.front().first <= now) {
    outbox_.give_back(refused_.front().second);
    refused_.pop_front();
  }
  while (client_->connected() && in_flight_.size() < kInFlight) {
    std::string error;
    const std::optional<QueuedMessage> queued = outbox_.take(error);
    if (!error.empty()) say(error);
    if (!queued) return;
    const OutgoingMessage& m = queued->message;
    std::optional<std::uint32_t> expiry;
    // The expiry is worked out at sending, so time spent in the queue counts: with a limit of 3
    // days and a last detection a day ago, 172800 s are left.
    if (m.expires_utc_s != 0) {
      const std::int64_t left = m.expires_utc_s - utc_now();
      // It waited in the queue past its age: the broker would drop it at once.
      if (left <= 0) {
        // Takes the message off the queue as if delivered, though it does not count in
        // `published_`; note_delivered() writes this down.
        outbox_.delivered(queued->number);
        continue;
      }
      // MQTT carries the expiry as 32-bit unsigned seconds, so a longer one is cut to the largest
      // value that fits.
      expiry = static_cast<std::uint32_t>(std::min<std::int64_t>(left, UINT32_MAX));
    }
    if (!client_->publish(m.topic, m.payload, m.retain, expiry, queued->number, error)) {
      // The message returns to the queue and the loop ends, since trying again at once would take
      // it straight back; a later pass offers it again.
      outbox_.give_back(queued->number);
      return;
    }
    // Entering the number after publish() is early enough: its delivery event is handled by this
    // same thread, in a later wait().
    in_flight_.insert(queued->number);
  }
}

// The status goes straight to the client with number 0, so its delivery leaves the queue alone. A
// failure is not reported, as the next status is sent a minute later anyway.
void NetRun::send_status() {
  std::string error;
  client_->publish(exchange::topic_of(station_.name, Kind::kStatus), status_payload(true), true,
                   std::nullopt, 0, error);
}

// An offline status holds only the name and the flag, because it also serves as the will, where a
// time or count would be out of date when the broker sends it.
std::string NetRun::status_payload(bool online) const {
  exchange::StatusMessage status;
  status.station = environment_.station;
  status.online = online;
  if (online) {
    status.utc_s = utc_now();
    status.program = std::string("velnard-net ") + VELNARD_NET_VERSION;
    status.queued = static_cast<std::int64_t>(outbox_.waiting());
    status.published = published_;
    status.last_record_utc_s = last_record_utc_;
    status.site = station_.site;
    status.beam = station_.beam;
  }
  return exchange::compose(status);
}

}  // namespace

// Blocks until `stop` is set or the setup fails; the flag is looked at once in each pass of the
// loop.
NetRunEnd run_net(const NetOptions& options, const NetEnvironment& environment, std::ostream& err,
                  const std::atomic<bool>& stop) {
  return NetRun(options, environment, err).run(stop);
}

}  // namespace velnard::net
