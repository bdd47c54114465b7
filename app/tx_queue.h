// The transmit queue: every Packet kovdemo sends waits here, first in first
// out, until the link service hands it to the driver. Producers cut texts
// into 27-byte chunks and frame memory requests; the echo of sent text
// shows it cut at the same boundaries. Results: 1 success, 0 failure.
#pragma once

#include <cstdint>

#include "driver/driver_api.h"
#include "platform/heap.h"
#include "protocol/packet_format.h"

namespace kov::app {

// Where the echo of sent text goes, one line at a time.
class TxEcho {
 public:
  virtual ~TxEcho() = default;
  virtual void show_sent_line(const char* line) = 0;
};

// One queued Packet; node and block both come from the heap.
struct TxQueueNode {
  TxQueueNode* next;
  platform::Packet* packet;
};

class TxQueue {
 public:
  // The most Packets the 16-bit depth can count.
  static constexpr std::int16_t kMaxDepth = 32767;

  TxQueue(platform::Heap& heap, TxEcho& echo);
  // Frees every Packet still queued.
  ~TxQueue();
  TxQueue(const TxQueue&) = delete;
  TxQueue& operator=(const TxQueue&) = delete;

  // Empties the queue (start-up).
  void tx_queue_init();
  // Appends a block the queue then owns. 0 when no node could be taken or
  // the depth is at its limit: the caller still owns the block.
  std::int16_t tx_queue_put(platform::Packet* block);
  // The first Packet, or null when the queue is empty.
  platform::Packet* tx_queue_head() const { return head_ == nullptr ? nullptr : head_->packet; }
  std::int16_t tx_queue_depth() const { return depth_; }
  // Frees the first Packet; returns the depth afterwards.
  std::int16_t tx_queue_drop_head();
  void tx_queue_clear();

  // A 28-byte block, or null when the heap is exhausted. Its bytes are left
  // as the heap gave them.
  platform::Packet* packet_block_alloc();
  void packet_block_free(platform::Packet* block);

  // Queues the text as Packets of at most 27 bytes each, with the preamble
  // flag on every chunk when `preamble` is not 0. 0 when the text is empty
  // or not every chunk could be queued; chunks queued before stay.
  std::int16_t queue_text(const std::uint8_t* text, std::int16_t length, std::int16_t preamble);
  std::int16_t queue_text(const char* text, std::int16_t length, std::int16_t preamble);
  // Queues a read (write 0) or a write of the low 8 bits of `value` to a
  // module memory address 0-63.
  std::int16_t queue_memory_request(std::int16_t address, std::int16_t value, std::int16_t write);
  // Echoes the text as lines of up to 27 characters after "SEND ".
  void echo_tx_text(const char* text);

 private:
  platform::Heap& heap_;
  TxEcho& echo_;
  TxQueueNode* head_ = nullptr;
  // Kept so that appending does not walk the list.
  TxQueueNode* tail_ = nullptr;
  std::int16_t depth_ = 0;
};

}  // namespace kov::app
