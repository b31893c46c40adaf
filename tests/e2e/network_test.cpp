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
#include <string>
#include <thread>

#include "exchange/confirmation.h"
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
      : dir_(observing.parent_path() / ("net-" + observing.filename().string())) {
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
  fs::path dir_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> kill_{false};
  std::atomic<bool> done_{false};
  ProgramRun run_;
  std::thread thread_;
};

std::map<std::string, std::string> net_env(const MosquittoBroker& broker,
                                           const std::string& station) {
  return {{"VELNARD_MQTT", broker.url()}, {"VELNARD_STATION", station}};
}

std::size_t count_on(const std::vector<testing::ReceivedMessage>& messages,
                     const std::string& topic) {
  return std::count_if(messages.begin(), messages.end(),
                       [&](const testing::ReceivedMessage& m) { return m.topic == topic; });
}

// Whether the latest message heard is the station's goodbye: the offline status it sends
// as it stops, after everything else it published, so that nothing of it can follow.
bool said_goodbye(const std::vector<testing::ReceivedMessage>& messages,
                  const std::string& station) {
  return !messages.empty() && messages.back().topic == "velnard/" + station + "/status" &&
         json::parse(messages.back().payload)["state"] == "offline";
}

std::size_t count_except_status(const std::vector<testing::ReceivedMessage>& messages) {
  return std::count_if(messages.begin(), messages.end(), [](const testing::ReceivedMessage& m) {
    return !m.topic.ends_with("/status");
  });
}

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
  // Online every minute while it runs (retained), offline when it stops; what it sent
  // before comes first, so a record sent twice would be heard by then.
  const ProgramRun& ended = net.stop();
  EXPECT_EQ(ended.status, 0) << ended.err;
  ASSERT_TRUE(subscriber.wait_for([](const auto& m) { return said_goodbye(m, "DEMO1"); }, 5s));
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

  const std::vector<testing::ReceivedMessage> status = subscriber.on("velnard/DEMO1/status");
  ASSERT_GE(status.size(), 2u);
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

  ASSERT_TRUE(
      subscriber.wait_for([&](const auto& m) { return count_except_status(m) >= expected; }, 30s))
      << count_except_status(subscriber.messages()) << " of " << expected << "\n"
      << net.output();
  // Whatever it sends more, it sends before its goodbye.
  EXPECT_EQ(net.stop().status, 0);
  ASSERT_TRUE(subscriber.wait_for([](const auto& m) { return said_goodbye(m, "DEMO2"); }, 10s));
  // QoS 1 delivers at least once: a message whose acknowledgement was lost when the broker
  // went down comes again after it is back, under the same id and with the same content. A
  // listener keeps the first of each id.
  std::map<std::string, std::string> first;
  std::size_t repeats = 0;
  for (const testing::ReceivedMessage& m : subscriber.on("velnard/DEMO2/detection")) {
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
  const std::string said = net.output();
  EXPECT_NE(said.find("lost the connection to " + broker.url()), std::string::npos) << said;
  EXPECT_NE(said.find("connected to " + broker.url() + " again; "), std::string::npos) << said;
  // Nothing is left in the queue.
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(observing / "MQTTQUEUE"))
    left += entry.path().extension() == ".msg";
  EXPECT_EQ(left, 0u);
}

// A private file with a user name and a password, as VELNARD_MQTT_AUTH wants it.
fs::path auth_file(const fs::path& folder, const std::string& user, const std::string& password,
                   mode_t mode = 0600) {
  const fs::path file = folder / (user + ".auth");
  std::ofstream(file) << user << "\n" << password << "\n";
  chmod(file.c_str(), mode);
  return file;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

TEST_F(Network, CredentialsComeFromAPrivateFileAndStayThere) {
  TempFolder folder;
  testing::BrokerOptions options;
  options.users = {{"station-a", "correct horse"}, {"listener", "battery staple"}};
  // Every station reads the whole network and writes under its own name only.
  options.acl = "pattern read velnard/#\npattern write velnard/%u/#\n";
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
    EXPECT_EQ(run.err.find("horse"), std::string::npos) << run.err;
  }
  // A file that others can read is not used at all.
  {
    std::map<std::string, std::string> loose = env;
    loose["VELNARD_MQTT_AUTH"] =
        auth_file(folder.path(), "station-a", "correct horse", 0644).string();
    NetStation net(observing, loose);
    const ProgramRun& run = net.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("can be read or changed by other users; make it private with: chmod "
                           "600"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(broker.log().find("horse"), std::string::npos);
}

// A certificate authority and a broker certificate for `names` (subjectAltName entries),
// made with openssl.
void make_certificates(const fs::path& dir, const std::string& names) {
  fs::create_directories(dir);
  const std::string d = dir.string();
  std::ofstream(dir / "names.ext") << "subjectAltName=" << names << "\n";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands =
      "cd '" + d + "' && openssl req -x509" + key +
      " -keyout ca.key -out ca.crt -days 2 -subj /CN=velnard-test-ca && openssl req" + key +
      " -keyout server.key -out server.csr -subj /CN=velnard-test-broker && openssl x509 -req"
      " -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
      " -extfile names.ext";
  ASSERT_EQ(std::system(("(" + commands + ") >/dev/null 2>&1").c_str()), 0);
}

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
      EXPECT_TRUE(subscriber.messages().empty());
    }
  }
}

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
  far.dec_degrees = 70;
  const std::string wrong_types = [] {
    json j = json::parse(exchange::compose(a_candidate("EVIL")));
    j["bin_hz"] = "four";
    return j.dump();
  }();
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
  const std::size_t records = records_in(observing).size();
  EXPECT_TRUE(sender.wait_for([&](const auto& m) { return m.size() >= records; }, 20s));
  const ProgramRun& run = net.stop();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(occurrences(run.err,
                        "dropped a message from EVIL: the message is not JSON (later "
                        "faulty messages from EVIL are dropped without a word)"),
            1u)
      << run.err;
  EXPECT_EQ(occurrences(run.err, "dropped a message from"), 2u) << run.err;
  EXPECT_NE(run.err.find("dropped a message from MALLORY: its position lies"), std::string::npos);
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
constexpr Site kAlpha = {"ALPHA", -880000, 400000, 450000};
constexpr Site kBravo = {"BRAVO", -800000, 450000, 400000};
constexpr std::int64_t kAlphaStart = 1798059600;  // 2026-12-23T21:00:00Z
// The sky turns 8 degrees in this time: BRAVO's beam points where ALPHA's will that much later.
constexpr std::int64_t kBravoStart = kAlphaStart - 1915;
constexpr double kNightS = 2400;

// The rate the program predicts for the site's beam: a source's carrier falls at it.
double beam_rate(const Site& site) {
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
  const double rate = beam_rate(site);
  int n = std::snprintf(text, sizeof text, "noise=12,%.3f/%.6f/4/900/480", 1420001500 + rate * 240,
                        -rate);
  if (local_too) {
    std::snprintf(text + n, sizeof text - n, ",%.3f/%.6f/4/1500/480", 1420002300 + rate * 240,
                  -rate);
  }
  return text;
}

TEST_F(Network, ASourceBothStationsHearIsConfirmedByEachAndALocalOneByNone) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  MqttSubscriber listener(broker.port(), {"velnard/+/candidate"});
  ASSERT_TRUE(listener.wait_subscribed());
  const fs::path alpha = folder.path() / "alpha", bravo = folder.path() / "bravo";
  write_settings(alpha, kAlpha);
  write_settings(bravo, kBravo);
  NetStation alpha_net(alpha, net_env(broker, kAlpha.name), {"--beam-width", "2"});
  NetStation bravo_net(bravo, net_env(broker, kBravo.name), {"--beam-width", "2"});
  ASSERT_TRUE(alpha_net.wait_for_output("connected to")) << alpha_net.output();
  ASSERT_TRUE(bravo_net.wait_for_output("connected to")) << bravo_net.output();

  scan_night(alpha, kAlphaStart, sky_of(kAlpha, true));
  scan_night(bravo, kBravoStart, sky_of(kBravo, false));
  EXPECT_TRUE(alpha_net.wait_for_output("is confirmed by BRAVO", 30s)) << alpha_net.output();
  EXPECT_TRUE(bravo_net.wait_for_output("is confirmed by ALPHA", 30s)) << bravo_net.output();
  EXPECT_EQ(alpha_net.stop().status, 0);
  EXPECT_EQ(bravo_net.stop().status, 0);
  EXPECT_EQ(occurrences(alpha_net.stop().err, "is confirmed by"), 1u) << alpha_net.stop().err;

  // Each station's sky candidates went out, and only the shared one was heard from both.
  std::set<std::string> senders;
  for (const testing::ReceivedMessage& m : listener.messages()) {
    const exchange::ReadResult result = exchange::read_message(m.topic, m.payload);
    ASSERT_TRUE(result.message) << result.fault;
    senders.insert(std::get<exchange::CandidateMessage>(*result.message).station);
  }
  EXPECT_EQ(senders, (std::set<std::string>{"ALPHA", "BRAVO"}));

  // velnard-view says which station confirmed which candidate.
  const auto candidates = [&](const fs::path& night) {
    ProgramOptions view;
    view.folder = night;
    view.args = {".", "--beam-width", "2"};
    const ProgramRun run = run_program(view, VELNARD_VIEW_BINARY);
    EXPECT_EQ(run.status, 0) << run.err;
    return testing::read_csv(slurp(night / "view/candidates.csv"));
  };
  const auto confirmed = [](const testing::CsvTable& table, double hz) {
    std::vector<std::string> found;
    for (const auto& row : table.rows) {
      if (row.at("class") != "sky candidate") continue;
      const double mid =
          (std::stod(row.at("frequency_hz")) + std::stod(row.at("end_frequency_hz"))) / 2;
      if (std::fabs(mid - hz) < 10) found.push_back(row.at("confirmed_by"));
    }
    return found;
  };
  const testing::CsvTable at_alpha = candidates(alpha);
  const testing::CsvTable at_bravo = candidates(bravo);
  EXPECT_EQ(confirmed(at_alpha, 1420001500), std::vector<std::string>{"BRAVO"});
  EXPECT_EQ(confirmed(at_alpha, 1420002300), std::vector<std::string>{""});
  EXPECT_EQ(confirmed(at_bravo, 1420001500), std::vector<std::string>{"ALPHA"});
}

TEST_F(Network, ARestartSendsNoCandidateAgain) {
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  MqttSubscriber listener(broker.port(),
                          {"velnard/+/candidate", "velnard/+/detection", "velnard/+/status"});
  ASSERT_TRUE(listener.wait_subscribed());
  const fs::path alpha = folder.path() / "alpha";
  write_settings(alpha, kAlpha);
  {
    NetStation net(alpha, net_env(broker, kAlpha.name), {"--beam-width", "2"});
    ASSERT_TRUE(net.wait_for_output("0 sky candidates in the folder; 0 messages")) << net.output();
    scan_night(alpha, kAlphaStart, sky_of(kAlpha, true));
    ASSERT_TRUE(net.wait_for_output("2 sky candidates in the folder; 2 messages about them", 30s))
        << net.output();
  }
  // All it sent is heard before its goodbye.
  ASSERT_TRUE(listener.wait_for([](const auto& m) { return said_goodbye(m, "ALPHA"); }, 10s));
  const std::size_t before = count_except_status(listener.messages());
  {
    NetStation again(alpha, net_env(broker, kAlpha.name), {"--beam-width", "2"});
    EXPECT_TRUE(again.wait_for_output("2 sky candidates in the folder; 0 messages about them"))
        << again.output();
    EXPECT_EQ(again.stop().status, 0);
  }
  // Its second goodbye comes after all the restarted station sent: no record, no candidate.
  ASSERT_TRUE(listener.wait_for(
      [](const auto& m) {
        return said_goodbye(m, "ALPHA") &&
               std::count_if(m.begin(), m.end(), [](const testing::ReceivedMessage& r) {
                 return r.topic == "velnard/ALPHA/status" &&
                        json::parse(r.payload)["state"] == "offline";
               }) == 2;
      },
      10s));
  EXPECT_EQ(count_except_status(listener.messages()), before);
  EXPECT_GT(before, 100u);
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
  NetStation net(folder.path() / "empty", {{"VELNARD_STATION", "A"}});
  const ProgramRun& run = net.finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "velnard-net: VELNARD_MQTT is not set: it names the broker, "
            "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n");
}

}  // namespace
}  // namespace velnard::testing
