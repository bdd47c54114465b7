#include "app/tx_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "protocol/packet_format.h"

namespace kov::app {

using platform::Packet;
namespace {

// A text chunk leaves the 28th byte of a block to the header.
inline constexpr std::int16_t kChunkBytes = platform::kTextChunkMax;

inline constexpr std::size_t kEchoPrefixChars = 5;
inline constexpr const char* kFirstEchoPrefix = "SEND ";
inline constexpr const char* kNextEchoPrefix = "     ";

}  // namespace

TxQueue::TxQueue(platform::Heap& heap, TxEcho& echo) : heap_(heap), echo_(echo) {}

TxQueue::~TxQueue() {
  tx_queue_clear();
}

// The queue is always in a valid state, so whatever it might still hold is
// freed rather than lost.
void TxQueue::tx_queue_init() {
  tx_queue_clear();
}

std::int16_t TxQueue::tx_queue_put(Packet* block) {
  // A refused block stays with its producer, as when the heap is exhausted.
  if (block == nullptr || depth_ >= kMaxDepth) return 0;
  void* memory = heap_.allocate(sizeof(TxQueueNode));
  if (memory == nullptr) return 0;
  auto* node = new (memory) TxQueueNode{nullptr, block};
  if (tail_ == nullptr) {
    head_ = node;
  } else {
    tail_->next = node;
  }
  tail_ = node;
  ++depth_;
  return 1;
}

std::int16_t TxQueue::tx_queue_drop_head() {
  if (head_ == nullptr) return depth_;
  TxQueueNode* node = head_;
  head_ = node->next;
  if (head_ == nullptr) tail_ = nullptr;
  packet_block_free(node->packet);
  heap_.release(node);
  return --depth_;
}

// Ends when the list does, whatever the count says.
void TxQueue::tx_queue_clear() {
  while (head_ != nullptr) tx_queue_drop_head();
}

Packet* TxQueue::packet_block_alloc() {
  void* memory = heap_.allocate(sizeof(Packet));
  // Default-initialised: the bytes stay as the heap gave them.
  return memory == nullptr ? nullptr : new (memory) Packet;
}

void TxQueue::packet_block_free(Packet* block) {
  if (block != nullptr) heap_.release(block);
}

std::int16_t TxQueue::queue_text(const std::uint8_t* text, std::int16_t length,
                                 std::int16_t preamble) {
  if (text == nullptr || length <= 0) return 0;
  for (std::int16_t position = 0; position < length;) {
    Packet* block = packet_block_alloc();
    if (block == nullptr) return 0;
    const std::int16_t chunk = std::min<std::int16_t>(length - position, kChunkBytes);
    std::memcpy(&block->bytes[1], text + position, static_cast<std::size_t>(chunk));
    block->bytes[0] = platform::text_header(chunk, preamble != 0);
    if (!tx_queue_put(block)) {
      packet_block_free(block);
      return 0;
    }
    position = static_cast<std::int16_t>(position + chunk);
  }
  return 1;
}

std::int16_t TxQueue::queue_text(const char* text, std::int16_t length, std::int16_t preamble) {
  return queue_text(reinterpret_cast<const std::uint8_t*>(text), length, preamble);
}

std::int16_t TxQueue::queue_memory_request(std::int16_t address, std::int16_t value,
                                           std::int16_t write) {
  if (!platform::is_memory_address(address)) return 0;
  Packet* block = packet_block_alloc();
  if (block == nullptr) return 0;
  if (write != 0) {
    block->bytes[0] = platform::memory_write_header(address);
    block->bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
  } else {
    block->bytes[0] = platform::memory_read_header(address);
  }
  if (!tx_queue_put(block)) {
    packet_block_free(block);
    return 0;
  }
  return 1;
}

void TxQueue::echo_tx_text(const char* text) {
  if (text == nullptr) text = "";
  std::size_t remaining = std::strlen(text);
  const char* prefix = kFirstEchoPrefix;
  // Always one line, so an empty text still shows "SEND ".
  do {
    const std::size_t count = std::min<std::size_t>(remaining, kChunkBytes);
    char line[kEchoPrefixChars + kChunkBytes + 1];
    std::memcpy(line, prefix, kEchoPrefixChars);
    std::memcpy(line + kEchoPrefixChars, text, count);
    line[kEchoPrefixChars + count] = '\0';
    echo_.show_sent_line(line);
    text += count;
    remaining -= count;
    prefix = kNextEchoPrefix;
  } while (remaining > 0);
}

}  // namespace kov::app
