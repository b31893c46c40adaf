#include "net/mosquitto_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/mosquitto_broker.h"
#include "support/mqtt_subscriber.h"
#include "support/temp_folder.h"

namespace velnard::net {
namespace {

using namespace std::chrono_literals;
using testing::MosquittoBroker;
using testing::MqttSubscriber;
using testing::TempFolder;

// Messages that come faster than the main thread takes them: once the client holds as many as
// it keeps, a station's flood pushes out its own, never what another station sends meanwhile.
TEST(MosquittoClient, AFloodFromOneStationPushesOutOnlyItsOwn) {
  if (!MosquittoBroker::available()) GTEST_SKIP() << "mosquitto is not installed";
  TempFolder folder;
  MosquittoBroker broker(folder.path() / "broker");
  ASSERT_TRUE(broker.start());
  mosquitto_lib_init();
  ClientSettings settings;
  std::string error;
  settings.broker = *parse_broker_address(broker.url(), error);
  settings.client_id = "velnard-HOME";
  settings.subscriptions = {"velnard/+/candidate/+"};
  MosquittoClient client(settings);
  ASSERT_TRUE(client.start(error)) << error;
  // Subscribed to something of its own: then it is connected.
  MqttSubscriber sender(broker.port(), {"velnard-test/nothing"});
  ASSERT_TRUE(sender.wait_subscribed());
  // A retained message reaches the client once its subscription stands.
  ASSERT_TRUE(sender.publish("velnard/GOOD/candidate/0", "ready", true));
  const auto until = std::chrono::steady_clock::now() + 30s;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < until) {
    for (const ClientEvent& e : client.wait(100ms))
      ready = ready || e.type == ClientEvent::Type::kMessage;
  }
  ASSERT_TRUE(ready);

  // Nothing is taken from the client while they come: 1500 of one station, and two of
  // another's among them once the client is full.
  std::size_t sent = 0;
  for (int i = 0; i < 1500; ++i) {
    if (i == 1200) sent += sender.publish("velnard/GOOD/candidate/1", "good");
    sent += sender.publish("velnard/EVIL/candidate/" + std::to_string(i), "flood");
  }
  sent += sender.publish("velnard/GOOD/candidate/2", "good");
  ASSERT_TRUE(sender.wait_published(120s));
  const std::size_t kept = 1000;
  const auto all_came = std::chrono::steady_clock::now() + 120s;
  while (client.dropped_messages() < sent - kept && std::chrono::steady_clock::now() < all_came)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(client.dropped_messages(), sent - kept);

  std::size_t good = 0, flood = 0;
  for (const ClientEvent& e : client.wait(0ms)) {
    if (e.type != ClientEvent::Type::kMessage) continue;
    good += e.payload == "good";
    flood += e.payload == "flood";
  }
  EXPECT_EQ(good, 2u);
  EXPECT_EQ(flood, kept - 2);
  client.stop("", "", 3s);
}

}  // namespace
}  // namespace velnard::net
