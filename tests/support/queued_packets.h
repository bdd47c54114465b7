// Reading back what a TxQueue holds, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "app/tx_queue.h"

namespace kov::testing {

using app::TxQueue;
using platform::Packet;

using Bytes = std::vector<std::uint8_t>;

// The length of a Packet the PC sends, from its header: memory requests 1
// or 2 bytes, texts the length in bits 0-4.
inline int sent_length(std::uint8_t header) {
  if (header & 0x80) return (header & 0x40) ? 2 : 1;
  return header & 0x1F;
}

// Empties the queue, returning its Packets in order.
inline std::vector<Bytes> drain(TxQueue& queue) {
  std::vector<Bytes> packets;
  while (const Packet* head = queue.tx_queue_head()) {
    packets.emplace_back(head->bytes, head->bytes + sent_length(head->bytes[0]));
    queue.tx_queue_drop_head();
  }
  return packets;
}

}  // namespace kov::testing
