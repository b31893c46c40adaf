// Stations sharing their records through a real Mosquitto broker: velnard scans the
// simulated station, velnard-net beside it publishes, a plain MQTT client listens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "exchange/confirmation.h"
#include "exchange/heard_candidates.h"
#include "exchange/messages.h"
#include "files/power_log.h"
#include "files/record_file.h"
#include "sky/doppler.h"
#include "support/csv_reader.h"
#include "support/demo_scan.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_subscriber.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::vector<Detection> records_in(const fs::path& folder) {
  std::vector<Detection> all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("SD-")) continue;
    RecordFileContents contents = read_record_file(slurp(entry.path()));
    EXPECT_TRUE(contents.problems.empty()) << name;
    for (Detection& d : contents.detections)
      all.push_back(std::move(d));
  }
  return all;
}

// velnard-net for an observing folder, in the background until stop(). It runs in a
// folder of its own, so that its output does not meet the scan's.
class NetStation {
 public:
  NetStation(const fs::path& observing, std::map<std::string, std::string> env,
             std::vector<std::string> args = {})
      : dir_(observing.parent_path() /
             ("net-" + observing.filename().string() + "-" + std::to_string(++runs_))) {
    fs::create_directories(dir_);
    ProgramOptions options;
    options.folder = dir_;
    options.args = {observing.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = std::move(env);
    options.timeout_s = 300;
    options.watch = [this](pid_t pid, double) {
      if (kill_.load()) ::kill(pid, SIGKILL);
      return stop_.load();
    };
    thread_ = std::thread([this, options] {
      run_ = run_program(options, VELNARD_NET_BINARY);
      done_ = true;
    });
  }
  ~NetStation() { stop(); }

  // What it has said so far; all it said once it has ended.
  std::string output() const { return done_ ? run_.err : slurp(dir_ / ".stderr"); }
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = 15s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done_) return run_.err.find(text) != std::string::npos;
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // When it ends by itself.
  const ProgramRun& finish() {
    if (thread_.joinable()) thread_.join();
    return run_;
  }
  // SIGTERM, as systemd or Ctrl-C would stop it.
  const ProgramRun& stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return run_;
  }
  // As a power cut would.
  const ProgramRun& kill() {
    kill_ = true;
    return stop();
  }

 private:
  static inline std::atomic<int> runs_{0};
  fs::path dir_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> kill_{false};
  std::atomic<bool> done_{false};
  // Written by the runner's thread and not locked: read it after a join, or after done_ is seen
  // true.
  ProgramRun run_;
  std::thread thread_;
};

std::map<std::string, std::string> net_env(const MosquittoBroker& broker,
                                           const std::string& station) {
  return {{"VELNARD_MQTT", broker.url()}, {"VELNARD_STATION", station}};
}

// Compares whole topics, so an MQTT wildcard such as velnard/# would match nothing here.
std::size_t count_on(const std::vector<testing::ReceivedMessage>& messages,
                     const std::string& topic) {
  return std::count_if(messages.begin(), messages.end(),
                       [&](const testing::ReceivedMessage& m) { return m.topic == topic; });
}

std::size_t count_under(const std::vector<testing::ReceivedMessage>& messages,
                        const std::string& prefix) {
  return std::count_if(messages.begin(), messages.end(), [&](const testing::ReceivedMessage& m) {
    return m.topic.starts_with(prefix);
  });
}

// The offline status of `station` reached the listener: everything it sent before has too.
bool heard_offline(MqttSubscriber& listener, const std::string& station, std::size_t times = 1) {
  const std::string topic = "velnard/" + station + "/status";
  return listener.wait_for(
      [&](const auto& m) {
        std::size_t offline = 0;
        for (const testing::ReceivedMessage& r : m) {
          offline += r.topic == topic && json::parse(r.payload)["state"] == "offline";
        }
        return offline >= times;
      },
      10s);
}

// A skip in SetUp keeps the test body from running, so a machine without the broker reports these
// tests as skipped and not as failed.
class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  }
};

TEST_F(Network, EveryRecordIsPublishedOnceWithWhatItSays) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  MqttSubscriber subscriber(broker.port(), {"velnard/#"});
  ASSERT_TRUE(subscriber.wait_subscribed());
  const fs::path observing = folder.path() / "observing";
  fs::create_directories(observing);
  const ProgramOptions scan = demo_scan(observing);
  NetStation net(observing, net_env(broker, "DEMO1"));
  ASSERT_TRUE(net.wait_for_output("connected to")) << net.output();
  const ProgramRun run = run_program(scan);
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<Detection> records = records_in(observing);
  ASSERT_GT(records.size(), 20u);
  const std::string topic = "velnard/DEMO1/detection";
  ASSERT_TRUE(
      subscriber.wait_for([&](const auto& m) { return count_on(m, topic) >= records.size(); }, 20s))
      << count_on(subscriber.messages(), topic) << " of " << records.size() << "\n"
      << net.output();
  // Its offline status is the last it sends: once it is heard, everything is.
  const ProgramRun& ended = net.stop();
  EXPECT_EQ(ended.status, 0) << ended.err;
  ASSERT_TRUE(subscriber.wait_for(
      [&](const auto& m) {
        return m.back().topic == "velnard/DEMO1/status" &&
               json::parse(m.back().payload)["state"] == "offline";
      },
      5s));
  const std::vector<testing::ReceivedMessage> messages = subscriber.on(topic);
  ASSERT_EQ(messages.size(), records.size());
  std::set<std::string> ids;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const json m = json::parse(messages[i].payload);
    const Detection& record = records[i];
    EXPECT_TRUE(ids.insert(m["id"].get<std::string>()).second) << m["id"];
    EXPECT_EQ(m["version"], 1);
    EXPECT_EQ(m["station"], "DEMO1");
    EXPECT_EQ(m["file"], "SD-Dec23.TXT");
    EXPECT_EQ(m["line"], record.line);
    EXPECT_EQ(m["bin"], record.frequency.carrier);
    EXPECT_EQ(m["dial_hz"], record.frequency.frequency_hz);
    EXPECT_NEAR(m["frequency_hz"].get<double>(),
                record.frequency.frequency_hz + (record.frequency.carrier - 1) * 8196.72 / 2048,
                0.01);
    EXPECT_NEAR(m["power"].get<double>(), record.frequency.power, 1e-9);
    EXPECT_EQ(m["dec_degrees"], -5.0);
    EXPECT_EQ(m["site"]["latitude_deg"], 40.0);
    EXPECT_EQ(m["beam"]["azimuth_deg"], 180.0);
    // The demo's clock: 21:00 UTC in TZ=UTC, and its record lines in time order.
    EXPECT_EQ(m["utc"].get<std::string>().substr(0, 14), "2026-12-23T21:");
    // The id is where the record's sky line begins in its file.
    const std::string file = slurp(observing / "SD-Dec23.TXT");
    const std::string id = m["id"];
    const std::size_t at = std::stoul(id.substr(id.find('@') + 1));
    EXPECT_EQ(file.substr(at, 77), record.sky_line);
  }

  // Online every minute while it runs (retained), offline when it stops.
  const std::vector<testing::ReceivedMessage> status = subscriber.on("velnard/DEMO1/status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(json::parse(status.front().payload)["state"], "online");
  // A later listener still learns that the station is offline.
  MqttSubscriber late(broker.port(), {"velnard/DEMO1/status"});
  ASSERT_TRUE(late.wait_for([](const auto& m) { return !m.empty(); }, 5s));
  EXPECT_TRUE(late.messages()[0].retained);
  EXPECT_EQ(json::parse(late.messages()[0].payload)["state"], "offline");
}

TEST_F(Network, ABrokerAwayMidRunLosesNoRecordAndRepeatsNone) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  // A persistent session: what is sent while this listener is cut off waits for it.
  MqttSubscriber subscriber(broker.port(), {"velnard/+/detection", "velnard/+/status"},
                            "outage-listener");
  ASSERT_TRUE(subscriber.wait_subscribed());
  const fs::path observing = folder.path() / "observing";
  fs::create_directories(observing);
  ProgramOptions scan = demo_scan(observing, "REPEAT\n");
  NetStation net(observing, net_env(broker, "DEMO2"));
  ASSERT_TRUE(net.wait_for_output("connected to")) << net.output();
  // Three passes of the demo, about 140 kB of records each: the broker is stopped in the
  // second and started again in the third; the scan knows nothing of it.
  const fs::path records_file = observing / "SD-Dec23.TXT";
  int step = 0;
  scan.watch = [&](pid_t, double) {
    std::error_code ec;
    const auto size = fs::file_size(records_file, ec);
    if (ec) return false;
    if (step == 0 && size > 150000) {
      broker.stop();
      step = 1;
    } else if (step == 1 && size > 300000) {
      EXPECT_TRUE(broker.start());
      step = 2;
    }
    return size > 420000;
  };
  const ProgramRun run = run_program(scan);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(step, 2) << "the scan ended before the broker was stopped and started again";
  const std::size_t expected = records_in(observing).size();
  ASSERT_GT(expected, 150u);

  const std::string topic = "velnard/DEMO2/detection";
  ASSERT_TRUE(
      subscriber.wait_for([&](const auto& m) { return count_on(m, topic) >= expected; }, 30s))
      << count_on(subscriber.messages(), topic) << " of " << expected << "\n"
      << net.output();
  const std::string said = net.stop().err;
  // Nothing is left in the queue.
  EXPECT_NE(said.find("0 messages wait in MQTTQUEUE/ for the next run"), std::string::npos) << said;
  ASSERT_TRUE(heard_offline(subscriber, "DEMO2"));
  // QoS 1 delivers at least once: a message whose acknowledgement was lost when the broker
  // went down comes again after it is back, under the same id and with the same content. A
  // listener keeps the first of each id.
  std::map<std::string, std::string> first;
  std::size_t repeats = 0;
  for (const testing::ReceivedMessage& m : subscriber.on(topic)) {
    const std::string id = json::parse(m.payload)["id"];
    const auto [it, added] = first.emplace(id, m.payload);
    if (!added) {
      ++repeats;
      EXPECT_EQ(it->second, m.payload) << id;
    }
  }
  EXPECT_EQ(first.size(), expected);
  std::cout << expected << " records, " << first.size() << " ids heard, " << repeats
            << " repeated\n";
  EXPECT_NE(said.find("lost the connection to " + broker.url()), std::string::npos) << said;
  EXPECT_NE(said.find("connected to " + broker.url() + " again; "), std::string::npos) << said;
}

// A private file with a user name and a password, as VELNARD_MQTT_AUTH wants it.
fs::path auth_file(const fs::path& folder, const std::string& user, const std::string& password,
                   mode_t mode = 0600) {
  // The file is named after the user, so a second call for the same user overwrites the first
  // file, and every environment that holds this path then sees the new contents.
  const fs::path file = folder / (user + ".auth");
  std::ofstream(file) << user << "\n" << password << "\n";
  // Opening a file that exists keeps its old mode, and a new one is subject to the umask; chmod
  // sets the mode asked for in both cases. The stream above is a temporary, closed at the end of
  // its statement, so the text is on file by now.
  chmod(file.c_str(), mode);
  return file;
}

// Moves on by one character after each hit, so overlapping hits count as well: "aa" occurs twice
// in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// The four cases run in this order because they share one credentials path. The station-x case
// reuses the file with the right password, so it must come before the case that overwrites it with
// a wrong one. Each sits in a block of its own, which ends its station before the next starts in
// the same net- folder.
TEST_F(Network, CredentialsComeFromAPrivateFileAndStayThere) {
  TempFolder folder;
  testing::BrokerOptions options;
  options.users = {{"station-a", "correct horse"}, {"listener", "battery staple"}};
  // Every station reads the whole network and writes under its own name only.
  options.acl = "pattern read velnard/#\npattern write velnard/%u/#\n";
  // In the access rules above the broker puts the user name in place of %u: the user station-a may
  // write below velnard/station-a/ but not below velnard/station-x/.
  MosquittoBroker broker(folder.path() / "broker", options);
  ASSERT_TRUE(broker.start());
  MqttSubscriber subscriber(broker.port(), {"velnard/#"}, "", "listener", "battery staple");
  ASSERT_TRUE(subscriber.wait_subscribed());
  const fs::path observing = folder.path() / "observing";
  fs::create_directories(observing);

  std::map<std::string, std::string> env = net_env(broker, "station-a");
  env["VELNARD_MQTT_AUTH"] = auth_file(folder.path(), "station-a", "correct horse").string();
  {
    NetStation net(observing, env);
    ASSERT_TRUE(subscriber.wait_for(
        [](const auto& m) { return count_on(m, "velnard/station-a/status") > 0; }, 10s))
        << net.output();
    const ProgramRun& run = net.stop();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find("correct horse"), std::string::npos) << run.err;
  }
  // Another station's name: the broker takes the connection but not the messages.
  {
    std::map<std::string, std::string> other = env;
    other["VELNARD_STATION"] = "station-x";
    NetStation net(observing, other);
    ASSERT_TRUE(
        net.wait_for_output("the broker does not take the messages of station-x: "
                            "Not authorized; they are kept in MQTTQUEUE/"))
        << net.output();
    net.stop();
  }
  // A wrong password is refused, and never shown.
  {
    std::map<std::string, std::string> wrong = env;
    wrong["VELNARD_MQTT_AUTH"] = auth_file(folder.path(), "station-a", "wrong horse").string();
    NetStation net(observing, wrong);
    ASSERT_TRUE(net.wait_for_output("the broker refuses the connection: Not authorized"))
        << net.output();
    const ProgramRun& run = net.stop();
    EXPECT_EQ(run.status, 0);
    // The one word is part of both the right and the wrong password, so this search covers either
    // of them, even if just the end of one were printed.
    EXPECT_EQ(run.err.find("horse"), std::string::npos) << run.err;
  }
  // A file that others can read is not used at all.
  {
    std::map<std::string, std::string> loose = env;
    loose["VELNARD_MQTT_AUTH"] =
        auth_file(folder.path(), "station-a", "correct horse", 0644).string();
    NetStation net(observing, loose);
    // Uses finish() and not stop(): the program has to give up by itself, and a SIGTERM would hide
    // that it kept running.
    const ProgramRun& run = net.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("can be read or changed by other users; make it private with: chmod "
                           "600"),
              std::string::npos)
        << run.err;
  }
  // The broker's own log must not hold the passwords either, after all the connections above.
  EXPECT_EQ(broker.log().find("horse"), std::string::npos);
}

// A certificate authority and a broker certificate for `names` (subjectAltName entries),
// made with openssl.
void make_certificates(const fs::path& dir, const std::string& names) {
  // An ASSERT that fails in here leaves this function and not the test that called it.
  fs::create_directories(dir);
  const std::string d = dir.string();
  std::ofstream(dir / "names.ext") << "subjectAltName=" << names << "\n";
  // -nodes leaves the private key without a pass phrase, so that the broker can start without
  // anyone typing one.
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // Three steps joined by &&, so the first that fails makes the whole command fail: a self-signed
  // authority, a key and request for the broker, and the authority's signature on that request.
  // The host names go in at the signing through names.ext, because a client checks the broker's
  // name against subjectAltName.
  const std::string commands =
      "cd '" + d + "' && openssl req -x509" + key +
      " -keyout ca.key -out ca.crt -days 2 -subj /CN=velnard-test-ca && openssl req" + key +
      " -keyout server.key -out server.csr -subj /CN=velnard-test-broker && openssl x509 -req"
      " -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
      " -extfile names.ext";
  ASSERT_EQ(std::system(("(" + commands + ") >/dev/null 2>&1").c_str()), 0);
}

// Each pass has its own authority and its own broker. In the "wrong" pass the station is given the
// very authority that signed the certificate, so the name is the one thing left to refuse. The
// listener uses the plain port, so that its own connection does not depend on the certificate
// under test.
TEST_F(Network, TlsChecksTheBrokersCertificateAndName) {
  TempFolder folder;
  make_certificates(folder.path() / "right", "IP:127.0.0.1,DNS:localhost");
  make_certificates(folder.path() / "wrong", "DNS:broker.example.org");
  const fs::path observing = folder.path() / "observing";
  fs::create_directories(observing);
  for (const char* which : {"right", "wrong"}) {
    const fs::path certs = folder.path() / which;
    testing::BrokerOptions options;
    options.certfile = certs / "server.crt";
    options.keyfile = certs / "server.key";
    MosquittoBroker broker(folder.path() / (std::string("broker-") + which), options);
    ASSERT_TRUE(broker.start()) << broker.log();
    MqttSubscriber subscriber(broker.port(), {"velnard/+/status"});
    ASSERT_TRUE(subscriber.wait_subscribed());
    std::map<std::string, std::string> env = {{"VELNARD_MQTT", broker.tls_url()},
                                              {"VELNARD_STATION", "TLS1"},
                                              {"VELNARD_MQTT_CA", (certs / "ca.crt").string()}};
    if (std::string(which) == "right") {
      {
        NetStation net(observing, env);
        EXPECT_TRUE(subscriber.wait_for([](const auto& m) { return !m.empty(); }, 10s))
            << net.output();
      }
      // The system's authorities do not know this one.
      env.erase("VELNARD_MQTT_CA");
      NetStation net(observing, env);
      EXPECT_TRUE(net.wait_for_output("certificate verify failed")) << net.output();
    } else {
      // Signed by the right authority, for another host.
      NetStation net(observing, env);
      EXPECT_TRUE(net.wait_for_output("cannot connect to " + broker.tls_url())) << net.output();
      // The broker is new in this pass, so no status kept from the earlier one can reach the
      // listener; a message here could only come from the station.
      EXPECT_TRUE(subscriber.messages().empty());
    }
  }
}

// A candidate whose fields agree with each other, so that a test can spoil one of them and know
// which one is to blame. The transit lies in the middle, 600 s after the first detection and 600 s
// before the last.
exchange::CandidateMessage a_candidate(const std::string& station) {
  exchange::CandidateMessage c;
  c.station = station;
  c.id = "SD-Dec23.TXT@0/952";
  c.track_class = "sky candidate";
  c.test = "transit";
  c.first_utc_s = 1798059600;
  c.transit_utc_s = c.first_utc_s + 600;
  c.last_utc_s = c.first_utc_s + 1200;
  c.frequency_hz = 1420006000;
  c.sky_frequency_hz = 1420006000;
  c.bin_hz = 4;
  c.detections = 10;
  c.snr = 12;
  c.beam_width_deg = 5;
  c.site = {-1.5, 52};
  c.beam = {38, 180};
  // The position is computed from the site, the beam and the transit time, not typed in, so it
  // lies where the beam points. Due south at altitude 38 from latitude 52 that is declination 52 +
  // 38 - 90 = 0.
  const exchange::SkyPoint at = exchange::beam_position(c.site, c.beam, c.transit_utc_s);
  c.ra_hours = at.ra_hours;
  c.dec_degrees = at.dec_degrees;
  return c;
}

TEST_F(Network, HostileMessagesAreDroppedAndToldOncePerSender) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  MqttSubscriber sender(broker.port(), {"velnard/+/detection"});
  ASSERT_TRUE(sender.wait_subscribed());
  const fs::path observing = folder.path() / "observing";
  fs::create_directories(observing);
  const ProgramOptions scan = demo_scan(observing);
  NetStation net(observing, net_env(broker, "HOME"));
  ASSERT_TRUE(net.wait_for_output("connected to")) << net.output();

  exchange::CandidateMessage far = a_candidate("MALLORY");
  // The beam looks at about declination 0 and is 5 degrees wide, so 70 lies far outside it while
  // the rest of the message stays well formed.
  far.dec_degrees = 70;
  const std::string wrong_types = [] {
    json j = json::parse(exchange::compose(a_candidate("EVIL")));
    // Still good JSON with all its fields, but with text where a number belongs: it gets past the
    // parser and has to be caught when the fields are read.
    j["bin_hz"] = "four";
    return j.dump();
  }();
  // The order decides what is printed. The cut-off JSON comes first, so it is the fault told for
  // EVIL, and the later ones from EVIL stay silent. GOOD's status comes after the bad candidates,
  // so hearing of GOOD shows that the station got past them.
  for (const auto& [topic, payload] : std::vector<std::pair<std::string, std::string>>{
           {"velnard/EVIL/candidate", "{\"version\":1,"},
           {"velnard/EVIL/candidate", wrong_types},
           {"velnard/EVIL/candidate", std::string(100000, '{')},
           {"velnard/EVIL/candidate", "[]"},
           {"velnard/MALLORY/candidate", exchange::compose(far)},
           {"velnard/GOOD/candidate", exchange::compose(a_candidate("GOOD"))},
           {"velnard/GOOD/status",
            R"({"version":1,"type":"status","station":"GOOD","state":"online",)"
            R"("utc":"2026-12-23T21:00:00Z"})"},
           {"velnard/EVIL/status", "\x1b[2J"},
       }) {
    ASSERT_TRUE(sender.publish(topic, payload));
  }
  ASSERT_TRUE(net.wait_for_output("station GOOD is online")) << net.output();
  ASSERT_TRUE(net.wait_for_output("dropped a message from MALLORY")) << net.output();
  // Still at work: the scan's records go out.
  ASSERT_EQ(run_program(scan).status, 0);
  // The crafted messages went out on candidate and status topics while the sender listens to
  // detections, so its count holds just what the station published from this scan.
  const std::size_t records = records_in(observing).size();
  EXPECT_TRUE(sender.wait_for([&](const auto& m) { return m.size() >= records; }, 20s));
  const ProgramRun& run = net.stop();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(occurrences(run.err,
                        "dropped a message from EVIL: the message is not JSON (later "
                        "faulty messages from EVIL are dropped without a word)"),
            1u)
      << run.err;
  // One line for EVIL and one for MALLORY; a third would mean that a sender was told twice or that
  // GOOD's messages were refused.
  EXPECT_EQ(occurrences(run.err, "dropped a message from"), 2u) << run.err;
  EXPECT_NE(run.err.find("dropped a message from MALLORY: its position lies"), std::string::npos);
  // The last message from EVIL starts with an escape character, which a terminal would obey; it
  // must not reach the output.
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

TEST_F(Network, TheBrokerTellsTheOthersWhenAStationVanishes) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  MqttSubscriber subscriber(broker.port(), {"velnard/+/status"});
  ASSERT_TRUE(subscriber.wait_subscribed());
  const fs::path observing = folder.path() / "observing";
  fs::create_directories(observing);
  NetStation net(observing, net_env(broker, "GONE"));
  ASSERT_TRUE(subscriber.wait_for([](const auto& m) { return !m.empty(); }, 10s));
  // SIGKILL leaves the program no chance to say goodbye. The offline status therefore has to come
  // from the broker, as the MQTT last will that a client leaves with it when it connects.
  net.kill();
  ASSERT_TRUE(subscriber.wait_for([](const auto& m) { return m.size() >= 2; }, 10s));
  const auto messages = subscriber.messages();
  EXPECT_EQ(json::parse(messages.front().payload)["state"], "online");
  EXPECT_EQ(json::parse(messages.back().payload)["state"], "offline");
}

// Two stations 8 degrees of longitude and 5 of latitude apart, their beams due south on
// declination -5 (a 2 degree beam: a transit takes 481 s), two channels 1 kHz apart heard
// every 2.5 s, as in velnard-view's candidate tests.
struct Site {
  const char* name;
  std::int32_t longitude, latitude, altitude;  // 1/10000 degree
};
// Both beams point at the same declination: for ALPHA latitude 40 + altitude 45 - 90 = -5, for
// BRAVO 45 + 40 - 90 = -5. Changing a latitude means changing the altitude with it, or the two no
// longer see the same strip of sky.
constexpr Site kAlpha = {"ALPHA", -880000, 400000, 450000};
constexpr Site kBravo = {"BRAVO", -800000, 450000, 400000};
constexpr std::int64_t kAlphaStart = 1798059600;  // 2026-12-23T21:00:00Z
// The sky turns 8 degrees in this time: BRAVO's beam points where ALPHA's will that much later.
constexpr std::int64_t kBravoStart = kAlphaStart - 1915;
// Long enough for both sources of sky_of: the first is on from 900 to 1380 s, the second from 1500
// to 1980 s, which leaves 420 s of noise at the end.
constexpr double kNightS = 2400;

// The rate the program predicts for the site's beam: a source's carrier falls at it.
double beam_rate(const Site& site) {
  // Turns 1/10000 degree into seconds of time, 240 to a degree: -880000 becomes -21120. The
  // product stays within 32 bits for any angle of a full circle. The 43200 passed below is 180
  // degrees in the same unit, the azimuth that write_settings gives as 1800000.
  const auto seconds = [](std::int32_t ten_thousandths) { return ten_thousandths * 240 / 10000; };
  return 1420000000.0 * doppler_rate_factor(seconds(site.longitude), seconds(site.latitude),
                                            seconds(site.altitude), 43200);
}

void write_settings(const fs::path& folder, const Site& site) {
  fs::create_directories(folder);
  std::ofstream(folder / "VELNARD.CFG")
      << "LONGITUDE=" << site.longitude << "\nLATITUDE=" << site.latitude
      << "\nALTITUDE=" << site.altitude << "\nAZIMUTH=1800000\n"
      << "COM=1\nSTART=14200000\nSTEP=10\nCHANNEL=2\nSAMPLES=2048\nAVERAGE=4\nTRIGGER=600\n"
         "REPEAT\nRECORD\nLOG CARRIERS\nLOG POWER\n";
}

void scan_night(const fs::path& folder, std::int64_t start, const std::string& sky) {
  const ProgramRun run = testing::scan_simulated_night(folder, start, sky, kNightS);
  ASSERT_EQ(run.status, 0) << run.err;
}

// A source crossing both beams, from the 15th minute of each night for one transit: its
// carrier falls at each beam's rate through 1420001500 Hz at the middle of the transit, as
// the same carrier from the sky would at both sites. A second one only ALPHA hears.
std::string sky_of(const Site& site, bool local_too) {
  char text[200];
  // The carrier starts above its middle frequency by half a transit of drift and then falls. With
  // a rate of 0.2 Hz/s it would start at 1420001548, pass 1420001500 after 240 s and end at
  // 1420001452 after 480 s.
  const double rate = beam_rate(site);
  int n = std::snprintf(text, sizeof text, "noise=12,%.3f/%.6f/4/900/480", 1420001500 + rate * 240,
                        -rate);
  if (local_too) {
    // Goes on at the terminating zero of the first part, with the space that is left. The second
    // source starts after the first has ended and lies 800 Hz higher, so the two cannot be taken
    // for one.
    std::snprintf(text + n, sizeof text - n, ",%.3f/%.6f/4/1500/480", 1420002300 + rate * 240,
                  -rate);
  }
  return text;
}

// Options of velnard-net for the nights above: their records are weeks old by the time a test
// runs, so the candidates' age is set to a century.
std::vector<std::string> night_options() {
  return {"--all", "--beam-width", "2", "--max-age", "36500"};
}

// velnard-view over a night folder: its candidates.csv.
testing::CsvTable view_candidates(const fs::path& night) {
  ProgramOptions view;
  view.folder = night;
  view.args = {".", "--beam-width", "2"};
  const ProgramRun run = run_program(view, VELNARD_VIEW_BINARY);
  EXPECT_EQ(run.status, 0) << run.err;
  return testing::read_csv(slurp(night / "view/candidates.csv"));
}

// The confirmed_by and id of the sky candidates whose track passes `hz` in its middle.
std::vector<std::pair<std::string, std::string>> confirmed(const testing::CsvTable& table,
                                                           double hz) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& row : table.rows) {
    if (row.at("class") != "sky candidate") continue;
    const double mid =
        (std::stod(row.at("frequency_hz")) + std::stod(row.at("end_frequency_hz"))) / 2;
    if (std::fabs(mid - hz) < 10) found.emplace_back(row.at("confirmed_by"), row.at("id"));
  }
  return found;
}

// What the broker retains on topics matching `pattern`, by topic: a listener that joins now
// hears it first, before a message it sends itself.
std::map<std::string, std::string> retained_on(int port, const std::string& pattern) {
  const std::string marker = "velnard-test/marker";
  MqttSubscriber listener(port, {pattern, marker});
  EXPECT_TRUE(listener.wait_subscribed());
  EXPECT_TRUE(listener.publish(marker, "end"));
  EXPECT_TRUE(listener.wait_for([&](const auto& m) { return count_on(m, marker) > 0; }, 10s));
  std::map<std::string, std::string> retained;
  for (const testing::ReceivedMessage& m : listener.messages()) {
    if (m.topic != marker && m.retained) retained[m.topic] = m.payload;
  }
  return retained;
}

// Each station's velnard-net starts when the other's candidates are on the broker already:
// the one that comes later hears them retained, the other hears its own as they come, and
// both end confirmed by each other, whichever started first.
TEST_F(Network, StationsThatJoinLaterConfirmEachOtherWhicheverStartsFirst) {
  TempFolder folder;
  const fs::path alpha = folder.path() / "alpha", bravo = folder.path() / "bravo";
  write_settings(alpha, kAlpha);
  write_settings(bravo, kBravo);
  scan_night(alpha, kAlphaStart, sky_of(kAlpha, true));
  scan_night(bravo, kBravoStart, sky_of(kBravo, false));
  const struct {
    const Site& site;
    fs::path night;
    std::size_t candidates;
  } kStations[] = {{kAlpha, alpha, 2}, {kBravo, bravo, 1}};
  for (const int first : {0, 1}) {
    const auto& early = kStations[first];
    const auto& late = kStations[1 - first];
    SCOPED_TRACE(std::string(early.site.name) + " first");
    for (const auto& s : kStations) {
      fs::remove_all(s.night / "MQTTQUEUE");
      fs::remove(s.night / exchange::kHeardFile);
    }
    MosquittoBroker broker(folder.path() / ("broker-" + std::string(early.site.name)));
    ASSERT_TRUE(broker.start());
    MqttSubscriber listener(broker.port(), {"velnard/+/candidate/+"});
    ASSERT_TRUE(listener.wait_subscribed());
    const std::string early_topics = "velnard/" + std::string(early.site.name) + "/candidate/";
    NetStation early_net(early.night, net_env(broker, early.site.name), night_options());
    ASSERT_TRUE(listener.wait_for(
        [&](const auto& m) { return count_under(m, early_topics) >= early.candidates; }, 30s))
        << early_net.output();
    NetStation late_net(late.night, net_env(broker, late.site.name), night_options());
    EXPECT_TRUE(late_net.wait_for_output("is confirmed by " + std::string(early.site.name), 30s))
        << late_net.output();
    EXPECT_TRUE(early_net.wait_for_output("is confirmed by " + std::string(late.site.name), 30s))
        << early_net.output();
    const std::string said_early = early_net.stop().err, said_late = late_net.stop().err;
    EXPECT_EQ(occurrences(said_early, "is confirmed by"), 1u) << said_early;
    EXPECT_EQ(occurrences(said_late, "is confirmed by"), 1u) << said_late;

    // velnard-view names the confirming station, and the candidate as velnard-net did.
    const auto at_alpha = view_candidates(alpha);
    const auto shared = confirmed(at_alpha, 1420001500);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].first, "BRAVO");
    const std::string said_alpha = first == 0 ? said_early : said_late;
    EXPECT_NE(said_alpha.find("candidate " + shared[0].second + " at 1420.00"), std::string::npos)
        << shared[0].second << "\n"
        << said_alpha;
    const auto local = confirmed(at_alpha, 1420002300);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].first, "");
    const auto at_bravo = confirmed(view_candidates(bravo), 1420001500);
    ASSERT_EQ(at_bravo.size(), 1u);
    EXPECT_EQ(at_bravo[0].first, "ALPHA");
  }
}

TEST_F(Network, ARestartSendsNoCandidateAgainAndAnOldOneIsTakenOffTheBroker) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  MqttSubscriber listener(broker.port(), {"velnard/#"});
  ASSERT_TRUE(listener.wait_subscribed());
  const fs::path alpha = folder.path() / "alpha";
  write_settings(alpha, kAlpha);
  scan_night(alpha, kAlphaStart, sky_of(kAlpha, true));
  const auto candidates_sent = [&] {
    return count_under(listener.messages(), "velnard/ALPHA/candidate/");
  };
  {
    NetStation net(alpha, net_env(broker, kAlpha.name), night_options());
    ASSERT_TRUE(net.wait_for_output("2 sky candidates in the folder; 2 messages about them", 30s))
        << net.output();
    net.stop();
    ASSERT_TRUE(heard_offline(listener, kAlpha.name));
  }
  EXPECT_EQ(candidates_sent(), 2u);
  const std::size_t before = listener.messages().size();
  EXPECT_EQ(retained_on(broker.port(), "velnard/ALPHA/candidate/+").size(), 2u);
  {
    NetStation again(alpha, net_env(broker, kAlpha.name), night_options());
    EXPECT_TRUE(again.wait_for_output("2 sky candidates in the folder; 0 messages about them"))
        << again.output();
    again.stop();
    ASSERT_TRUE(heard_offline(listener, kAlpha.name, 2));
  }
  // Only its status came: online, then offline.
  EXPECT_EQ(listener.messages().size(), before + 2);

  // Days later the same candidates are too old: they are cleared from the broker.
  NetStation later(alpha, net_env(broker, kAlpha.name), {"--all", "--beam-width", "2"});
  EXPECT_TRUE(later.wait_for_output("0 sky candidates in the folder")) << later.output();
  later.stop();
  EXPECT_EQ(occurrences(later.stop().err, "is withdrawn: its last detection is older than 3 days"),
            2u)
      << later.stop().err;
  ASSERT_TRUE(heard_offline(listener, kAlpha.name, 3));
  EXPECT_EQ(retained_on(broker.port(), "velnard/ALPHA/candidate/+").size(), 0u);
}

std::map<std::string, int> ids_heard(MqttSubscriber& listener, const std::string& topic) {
  std::map<std::string, int> heard;
  for (const testing::ReceivedMessage& m : listener.on(topic))
    ++heard[json::parse(m.payload)["id"].get<std::string>()];
  return heard;
}

// velnard-net stopped as systemd stops it and started again, in the middle of a night and
// once it has sent everything: the listener hears every record once.
TEST_F(Network, AStopAndARestartSendNothingTwice) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  const fs::path observing = folder.path() / "observing";
  fs::create_directories(observing);
  const std::string topic = "velnard/STOP/detection";
  MqttSubscriber listener(broker.port(), {topic, "velnard/STOP/status"});
  ASSERT_TRUE(listener.wait_subscribed());

  // While the scan writes: stopped when half of what it will write has gone out.
  auto net = std::make_unique<NetStation>(observing, net_env(broker, "STOP"));
  ASSERT_TRUE(net->wait_for_output("connected to")) << net->output();
  ProgramOptions scan = demo_scan(observing, "REPEAT\n");
  bool restarted = false;
  scan.watch = [&](pid_t, double) {
    std::error_code ec;
    const auto size = fs::file_size(observing / "SD-Dec23.TXT", ec);
    if (!restarted && count_on(listener.messages(), topic) >= 250) {
      const ProgramRun& run = net->stop();
      EXPECT_EQ(run.status, 0) << run.err;
      std::cout << "stopped at " << count_on(listener.messages(), topic)
                << " records heard: " << run.err.substr(run.err.rfind("velnard-net: "));
      net = std::make_unique<NetStation>(observing, net_env(broker, "STOP"));
      restarted = true;
    }
    return !ec && size > 1300000;
  };
  ASSERT_EQ(run_program(scan).status, 0);
  ASSERT_TRUE(restarted);
  const std::size_t records = records_in(observing).size();
  ASSERT_GT(records, 400u);
  ASSERT_TRUE(listener.wait_for([&](const auto& m) { return count_on(m, topic) >= records; }, 30s))
      << count_on(listener.messages(), topic) << " of " << records << "\n"
      << net->output();

  // Everything sent: the queue is empty, and a restart sends nothing at all.
  const ProgramRun& run = net->stop();
  EXPECT_NE(run.err.find("0 messages wait in MQTTQUEUE/ for the next run"), std::string::npos)
      << run.err;
  ASSERT_TRUE(heard_offline(listener, "STOP", 2));
  NetStation again(observing, net_env(broker, "STOP"));
  ASSERT_TRUE(again.wait_for_output("0 messages waiting in MQTTQUEUE/")) << again.output();
  ASSERT_TRUE(again.wait_for_output("connected to")) << again.output();
  again.stop();
  ASSERT_TRUE(heard_offline(listener, "STOP", 3));

  const std::map<std::string, int> heard = ids_heard(listener, topic);
  EXPECT_EQ(heard.size(), records);
  for (const auto& [id, times] : heard)
    EXPECT_EQ(times, 1) << id;
}

// Stations that send what no station would: a candidate of ours sent back under another name,
// a candidate written over many lines, and 50,000 candidates from one station. What is kept
// of them is what was read, the other stations' candidates stay, velnard-view reads the
// folder, and nothing confirms ours.
TEST_F(Network, EchoesForgeriesAndFloodsSpoilNothing) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  const fs::path home = folder.path() / "alpha";
  write_settings(home, kAlpha);
  scan_night(home, kAlphaStart, sky_of(kAlpha, true));
  MqttSubscriber sender(broker.port(), {"velnard/ALPHA/candidate/+"});
  ASSERT_TRUE(sender.wait_subscribed());
  NetStation net(home, net_env(broker, kAlpha.name), night_options());
  ASSERT_TRUE(sender.wait_for([](const auto& m) { return m.size() >= 2; }, 30s)) << net.output();

  // Our candidates back, under another name, as they were and with another site.
  for (const testing::ReceivedMessage& m : sender.messages()) {
    json echo = json::parse(m.payload);
    echo["station"] = "ECHO";
    const std::string id = echo["id"];
    ASSERT_TRUE(sender.publish("velnard/ECHO/candidate/" + id, echo.dump(), true));
    // 40 km away, and its beam still where the copied position says.
    echo["station"] = "ECHO2";
    echo["site"]["longitude_deg"] = echo["site"]["longitude_deg"].get<double>() + 0.5;
    ASSERT_TRUE(sender.publish("velnard/ECHO2/candidate/" + id, echo.dump(), true));
  }
  const exchange::CandidateMessage good = a_candidate("GOOD");
  ASSERT_TRUE(sender.publish(exchange::topic_of(good), exchange::compose(good), true));
  exchange::CandidateMessage pretty = a_candidate("EVIL");
  pretty.id = "SD-Dec23.TXT:1:1";
  ASSERT_TRUE(sender.publish(exchange::topic_of(pretty),
                             json::parse(exchange::compose(pretty)).dump(2), true));
  exchange::CandidateMessage flood = a_candidate("EVIL");
  for (int i = 0; i < 50000; ++i) {
    flood.id = "SD-Dec23.TXT:" + std::to_string(i + 2) + ":1";
    flood.first_utc_s = a_candidate("EVIL").first_utc_s + i;
    flood.transit_utc_s = flood.first_utc_s + 600;
    flood.last_utc_s = flood.first_utc_s + 1200;
    const exchange::SkyPoint at =
        exchange::beam_position(flood.site, flood.beam, flood.transit_utc_s);
    flood.ra_hours = at.ra_hours;
    flood.dec_degrees = at.dec_degrees;
    ASSERT_TRUE(sender.publish(exchange::topic_of(flood), exchange::compose(flood)));
  }
  // The flood's pace is the machine's, not the program's: a sanitizer build under the full
  // parallel suite is many times slower than a plain one.
  ASSERT_TRUE(sender.wait_published(300s));
  // After the flood, from the same connection: once it is kept, the flood has gone by.
  // A broker drops what it cannot queue for a slow subscriber (mosquitto keeps 1000
  // messages a client), so a station slower than the flood may miss this one too: it is
  // sent again until it arrives, as a station's retained candidates reach a late joiner.
  exchange::CandidateMessage last = a_candidate("GOOD");
  last.id = "SD-Dec23.TXT:2:952";
  const fs::path heard_file = home / exchange::kHeardFile;
  const auto kept = [&] {
    return slurp(heard_file).find(exchange::topic_of(last)) != std::string::npos;
  };
  auto sent_last = std::chrono::steady_clock::time_point{};
  for (const auto until = std::chrono::steady_clock::now() + 300s;
       !kept() && std::chrono::steady_clock::now() < until;) {
    if (std::chrono::steady_clock::now() - sent_last > 5s) {
      ASSERT_TRUE(sender.publish(exchange::topic_of(last), exchange::compose(last), true));
      sent_last = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(kept()) << net.output();
  const std::string said = net.stop().err;
  EXPECT_EQ(said.find("confirmed by"), std::string::npos) << said;

  // One compact JSON object a line, the flood held to its station's share.
  std::map<std::string, std::size_t> lines_of;
  std::istringstream lines(slurp(heard_file));
  for (std::string line; std::getline(lines, line);) {
    const exchange::ReadResult result =
        exchange::read_message(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
    ASSERT_TRUE(result.message) << result.fault << ": " << line;
    const auto& c = std::get<exchange::CandidateMessage>(*result.message);
    ++lines_of[c.station];
    EXPECT_EQ(line.substr(line.find(' ') + 1), exchange::compose(c));
  }
  EXPECT_EQ(lines_of["GOOD"], 2u);
  EXPECT_EQ(lines_of["ECHO"], 2u);
  EXPECT_EQ(lines_of["ECHO2"], 2u);
  std::cout << lines_of["EVIL"] << " of the flood's candidates kept\n";
  EXPECT_LE(lines_of["EVIL"], exchange::HeardCandidates::kStationShare);
  EXPECT_GE(lines_of["EVIL"], exchange::HeardCandidates::kStationShare / 2);
  EXPECT_LT(fs::file_size(heard_file), 2000000u);
  for (const auto& c : view_candidates(home).rows)
    EXPECT_EQ(c.at("confirmed_by"), "") << c.at("id");
}

// A port that takes connections and says nothing, as a forwarded port to a dead broker does.
TEST_F(Network, ABrokerThatNeverAnswersIsNamedWithinTenSeconds) {
  TempFolder folder;
  const int port = testing::free_loopback_port();
  const int listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes the handshakes; nobody ever reads or writes.
  ASSERT_EQ(listen(listening, 8), 0);
  fs::create_directories(folder.path() / "observing");
  NetStation net(folder.path() / "observing", {{"VELNARD_STATION", "A"}},
                 {"--broker", "mqtt://127.0.0.1:" + std::to_string(port)});
  const auto start = std::chrono::steady_clock::now();
  const std::string line =
      "no MQTT answer from mqtt://127.0.0.1:" + std::to_string(port) + " in 10 s; trying again";
  ASSERT_TRUE(net.wait_for_output(line, 20s)) << net.output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 13s);
  EXPECT_EQ(net.stop().status, 0);
  close(listening);
}

TEST_F(Network, RefusesWhatCannotWork) {
  TempFolder folder;
  {
    NetStation net(folder.path() / "missing",
                   {{"VELNARD_MQTT", "mqtt://127.0.0.1:1"}, {"VELNARD_STATION", "A"}});
    const ProgramRun& run = net.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("velnard-net: cannot read the folder"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
  }
  fs::create_directories(folder.path() / "empty");
  {
    NetStation net(folder.path() / "empty", {{"VELNARD_STATION", "A"}});
    const ProgramRun& run = net.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "velnard-net: no broker: --broker or VELNARD_MQTT names it, "
              "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n");
  }
  // Two at one folder would send everything twice.
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  NetStation first(folder.path() / "empty", net_env(broker, "A"));
  ASSERT_TRUE(first.wait_for_output("connected to")) << first.output();
  NetStation second(folder.path() / "empty", net_env(broker, "B"));
  const ProgramRun& run = second.finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("another velnard-net is at work in"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace velnard::testing
