// Fuzz target: any bytes as velnard-net's queue log, as a crash, a power cut or a full disk
// can leave it. What is read of it lies inside the part that counts, and every message is a
// whole record there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/outbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velnard::net::QueueLog log = velnard::net::read_queue_log(text);
  if (log.kept > size) std::abort();
  for (const auto& [number, entry] : log.waiting) {
    if (number >= log.next_number) std::abort();
    if (entry.offset + entry.topic_bytes + entry.payload_bytes >= log.kept) std::abort();
    if (entry.record_bytes == 0 || entry.record_bytes > log.kept) std::abort();
  }
  return 0;
}
