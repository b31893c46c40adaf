// Fuzz target: any bytes as a message from the broker, its topic on the first line. What the
// reader takes must compose into a message it takes again, unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end_of_topic = input.find('\n');
  const std::string_view topic = input.substr(0, end_of_topic);
  const std::string_view payload =
      end_of_topic == std::string_view::npos ? std::string_view() : input.substr(end_of_topic + 1);
  const velnard::exchange::ReadResult first = velnard::exchange::read_message(topic, payload);
  if (!first.message) return 0;
  const std::string again = std::visit(
      [](const auto& message) { return velnard::exchange::compose(message); }, *first.message);
  const velnard::exchange::ReadResult second = velnard::exchange::read_message(topic, again);
  if (!second.message) std::abort();
  const std::string third = std::visit(
      [](const auto& message) { return velnard::exchange::compose(message); }, *second.message);
  if (third != again) std::abort();
  return 0;
}
