/*
 * Checks the transmit queue by feeding it texts and memory requests, draining it and comparing the
 * bytes that come out with literal packets. Texts are split into chunks of up to 27 bytes behind a
 * header byte, while memory requests become packets of one or two bytes; both kinds share one
 * first-in, first-out list. Each queued packet costs two heap allocations, a block and a node, so
 * the tests pair packet checks with a count of live heap blocks to catch leaks, and make chosen
 * allocations fail to reach the error paths. The echo of sent text to the screen is checked
 * separately, since it queues nothing.
 */
#include "app/tx_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/link_service.h"
#include "tests/support/app_fakes.h"
#include "tests/support/counting_heap.h"
#include "tests/support/queued_packets.h"

namespace kov {

using app::ScreenTxEcho;
using app::TxQueue;
using platform::Packet;
using screen::MessageKind;
namespace {

using testing::Bytes;
using testing::drain;
using testing::RecordingScreen;

// Member order matters: the echo refers to the screen, and the queue to the heap and the echo.
// Members are destroyed in reverse, so the queue can still give its packets back to a living heap.
struct Fixture {
  kov::testing::CountingHeap heap;
  RecordingScreen screen;
  ScreenTxEcho echo{screen};
  TxQueue queue{heap, echo};
};

// Letters that repeat every 26 bytes, so a chunk cut at the wrong place or
// copied from the wrong offset shows.
std::string sample(std::size_t length) {
  // The 26-letter period differs from the 27-byte chunk size, so successive chunks start on
  // different letters: offset 0 gives A, 27 gives B and 54 gives C. With a period of 27, a chunk
  // repeated by mistake would look right.
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

// The header is passed in as a literal rather than computed from the text, so a wrong header rule
// in the queue can't be mirrored here.
Bytes chunk(std::uint8_t header, const std::string& text) {
  Bytes packet(text.begin(), text.end());
  packet.insert(packet.begin(), header);
  return packet;
}

// A text header is the chunk length plus one, with 0x20 added when the preamble argument is
// nonzero. Five bytes with a preamble give 5 + 1 = 6, then 0x26; a full chunk gives 28, or 0x1C.
// The result is 1 however many chunks were queued, and 0 for an empty text, the same value as for
// a failure.
TEST(TxQueueTest, TextsAreCutInto27ByteChunks) {
  const std::string t55 = sample(55);
  // The explicit length keeps the byte after the zero; building the string from the bare literal
  // would stop at "a". With three bytes the expected header is 0x04.
  const std::string zero_inside("a\0b", 3);
  struct Case {
    const char* name;
    std::string text;
    std::int16_t preamble;
    std::int16_t result;
    std::vector<Bytes> packets;
  };
  const Case cases[] = {
      {"empty text queues nothing", "", 0, 0, {}},
      {"one byte", "x", 0, 1, {chunk(0x02, "x")}},
      {"five bytes with preamble", "hello", 1, 1, {chunk(0x26, "hello")}},
      {"27 bytes", t55.substr(0, 27), 0, 1, {chunk(0x1C, t55.substr(0, 27))}},
      {"27 bytes with preamble", t55.substr(0, 27), 5, 1, {chunk(0x3C, t55.substr(0, 27))}},
      {"28 bytes",
       t55.substr(0, 28),
       0,
       1,
       {chunk(0x1C, t55.substr(0, 27)), chunk(0x02, t55.substr(27, 1))}},
      {"28 bytes with preamble on every chunk",
       t55.substr(0, 28),
       1,
       1,
       {chunk(0x3C, t55.substr(0, 27)), chunk(0x22, t55.substr(27, 1))}},
      {"54 bytes",
       t55.substr(0, 54),
       0,
       1,
       {chunk(0x1C, t55.substr(0, 27)), chunk(0x1C, t55.substr(27, 27))}},
      {"55 bytes",
       t55,
       0,
       1,
       {chunk(0x1C, t55.substr(0, 27)), chunk(0x1C, t55.substr(27, 27)),
        chunk(0x02, t55.substr(54, 1))}},
      {"0 byte inside is sent", zero_inside, 0, 1, {chunk(0x04, zero_inside)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(
        f.queue.queue_text(c.text.data(), static_cast<std::int16_t>(c.text.size()), c.preamble),
        c.result);
    EXPECT_EQ(f.queue.tx_queue_depth(), static_cast<std::int16_t>(c.packets.size()));
    EXPECT_EQ(drain(f.queue), c.packets);
    // Checked after draining, because queued packets still own heap memory.
    EXPECT_EQ(f.heap.live_blocks(), 0);
  }
}

TEST(TxQueueTest, BadTextArgumentsQueueNothing) {
  Fixture f;
  EXPECT_EQ(f.queue.queue_text("abc", -1, 0), 0);
  EXPECT_EQ(f.queue.queue_text(static_cast<const char*>(nullptr), 3, 0), 0);
  EXPECT_EQ(f.queue.tx_queue_depth(), 0);
  EXPECT_EQ(f.heap.live_blocks(), 0);
}

// A read is one byte, 0x80 plus the address; a write is 0xC0 plus the address, followed by the
// value's low byte. Writing 0x1A7 to 5 thus gives 0xC5, 0xA7. Any nonzero write flag counts, as
// the case with 2 shows. Addresses outside 0 to 63 are refused, since 64 would run into the bit
// that marks a write.
TEST(TxQueueTest, MemoryRequests) {
  struct Case {
    const char* name;
    std::int16_t address;
    std::int16_t value;
    std::int16_t write;
    std::int16_t result;
    std::vector<Bytes> packets;
  };
  const Case cases[] = {
      {"read 63", 63, 0, 0, 1, {{0xBF}}},
      {"read 0 ignores the value", 0, 0x55, 0, 1, {{0x80}}},
      {"write keeps the low 8 bits", 5, 0x1A7, 1, 1, {{0xC5, 0xA7}}},
      {"write -1 to 63", 63, -1, 2, 1, {{0xFF, 0xFF}}},
      {"address 64", 64, 0, 0, 0, {}},
      {"address -1", -1, 0, 0, 0, {}},
      {"write to 64", 64, 1, 1, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(f.queue.queue_memory_request(c.address, c.value, c.write), c.result);
    EXPECT_EQ(drain(f.queue), c.packets);
    EXPECT_EQ(f.heap.live_blocks(), 0);
  }
}

TEST(TxQueueTest, PacketsLeaveInTheOrderTheyCame) {
  Fixture f;
  f.queue.queue_text("first", 5, 0);
  f.queue.queue_memory_request(1, 0, 0);
  f.queue.queue_text("second", 6, 0);
  EXPECT_EQ(f.queue.tx_queue_depth(), 3);
  EXPECT_EQ(drain(f.queue),
            (std::vector<Bytes>{chunk(0x06, "first"), {0x81}, chunk(0x07, "second")}));
}

// Dropping the last packet must also reset the place where appends go. If the next packet were
// linked to the node just freed, it could not be reached from the head.
TEST(TxQueueTest, QueueEmptiedByDropsTakesNewPacketsAtTheHead) {
  Fixture f;
  f.queue.queue_memory_request(1, 0, 0);
  f.queue.queue_memory_request(2, 0, 0);
  EXPECT_EQ(f.queue.tx_queue_drop_head(), 1);
  // The return value is the depth left after the drop, not a success flag.
  EXPECT_EQ(f.queue.tx_queue_drop_head(), 0);
  f.queue.queue_memory_request(3, 0, 0);
  f.queue.queue_memory_request(4, 0, 0);
  EXPECT_EQ(drain(f.queue), (std::vector<Bytes>{{0x83}, {0x84}}));
}

TEST(TxQueueTest, DropAndClearOnAnEmptyQueue) {
  Fixture f;
  EXPECT_EQ(f.queue.tx_queue_head(), nullptr);
  EXPECT_EQ(f.queue.tx_queue_drop_head(), 0);
  EXPECT_EQ(f.queue.tx_queue_depth(), 0);
  f.queue.tx_queue_clear();
  EXPECT_EQ(f.queue.tx_queue_depth(), 0);
}

TEST(TxQueueTest, ClearInitAndDestructorFreeEverything) {
  kov::testing::CountingHeap heap;
  RecordingScreen screen;
  ScreenTxEcho echo{screen};
  {
    TxQueue queue(heap, echo);
    queue.queue_text(sample(100).c_str(), 100, 0);
    queue.tx_queue_clear();
    EXPECT_EQ(queue.tx_queue_depth(), 0);
    EXPECT_EQ(heap.live_blocks(), 0);
    queue.queue_text(sample(100).c_str(), 100, 0);
    queue.tx_queue_init();
    EXPECT_EQ(queue.tx_queue_depth(), 0);
    EXPECT_EQ(heap.live_blocks(), 0);
    // Left queued on purpose, so that leaving the scope makes the destructor free it. The heap is
    // declared outside the scope so it can still be counted afterwards.
    queue.queue_text(sample(100).c_str(), 100, 0);
  }
  EXPECT_EQ(heap.live_blocks(), 0);
}

// A 100-byte text takes, per chunk, a block and then a node: allocations
// 1-2, 3-4, 5-6 and 7-8.
TEST(TxQueueTest, HeapExhaustedInTheMiddleOfAText) {
  const std::string text = sample(100);
  struct Case {
    const char* name;
    long failing_allocation;
    std::int16_t chunks_queued;
  };
  const Case cases[] = {
      {"first block", 1, 0}, {"first node", 2, 0}, {"third block", 5, 2},
      {"third node", 6, 2},  {"last node", 8, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.heap.fail_allocation(c.failing_allocation);
    // A result of 0 does not mean nothing was queued: chunks finished before the failure stay in
    // the queue. A caller that sends the whole text again would repeat them.
    EXPECT_EQ(f.queue.queue_text(text.c_str(), 100, 0), 0);
    EXPECT_EQ(f.queue.tx_queue_depth(), c.chunks_queued);
    // A block and a node per queued chunk, nothing else.
    EXPECT_EQ(f.heap.live_blocks(), 2 * c.chunks_queued);
    const std::vector<Bytes> packets = drain(f.queue);
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(c.chunks_queued));
    for (std::size_t i = 0; i < packets.size(); ++i) {
      // The header is 0x1C in every case because 100 bytes split into 27 + 27 + 27 + 19, and the
      // short fourth chunk never gets queued here.
      EXPECT_EQ(packets[i], chunk(0x1C, text.substr(27 * i, 27)));
    }
    EXPECT_EQ(f.heap.live_blocks(), 0);
  }
}

TEST(TxQueueTest, HeapExhaustedForAMemoryRequest) {
  // Failing allocation 1 refuses the block itself. Failing allocation 2 refuses the node, when the
  // block already exists and has to be given back.
  for (long failing : {1L, 2L}) {
    SCOPED_TRACE(failing);
    Fixture f;
    f.heap.fail_allocation(failing);
    EXPECT_EQ(f.queue.queue_memory_request(5, 1, 1), 0);
    EXPECT_EQ(f.queue.tx_queue_depth(), 0);
    EXPECT_EQ(f.heap.live_blocks(), 0);
  }
}

TEST(TxQueueTest, DepthStopsAt32767LikeAnExhaustedHeap) {
  Fixture f;
  for (int i = 0; i < TxQueue::kMaxDepth; ++i) {
    // The modulo keeps the address in the accepted range; a plain counter would be refused from 64
    // on.
    ASSERT_EQ(f.queue.queue_memory_request(static_cast<std::int16_t>(i % 64), 0, 0), 1);
  }
  EXPECT_EQ(f.queue.tx_queue_depth(), 32767);
  // Baseline for the refusals below, which must leave neither a block nor a node behind.
  const long live = f.heap.live_blocks();

  EXPECT_EQ(f.queue.queue_memory_request(0, 0, 0), 0);
  EXPECT_EQ(f.queue.queue_text("x", 1, 0), 0);
  // The depth limit applies to queueing, not to allocating, so a block can still be obtained while
  // the queue is full.
  Packet* block = f.queue.packet_block_alloc();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(f.queue.tx_queue_put(block), 0);
  f.queue.packet_block_free(block);  // refused: still the producer's
  EXPECT_EQ(f.queue.tx_queue_depth(), 32767);
  EXPECT_EQ(f.heap.live_blocks(), live);

  EXPECT_EQ(f.queue.tx_queue_drop_head(), 32766);
  EXPECT_EQ(f.queue.queue_memory_request(9, 0, 0), 1);
  EXPECT_EQ(f.queue.tx_queue_depth(), 32767);
}

// Appending must not walk the list: 300,000 appends to a queue 32,766 deep
// take milliseconds, where a walk to the tail would take many seconds.
TEST(TxQueueTest, AppendingToADeepQueueTakesConstantTime) {
  Fixture f;
  for (int i = 0; i < TxQueue::kMaxDepth - 1; ++i) f.queue.queue_memory_request(1, 0, 0);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300000; ++i) {
    // Dropping before appending holds the depth steady at 32,766, so each append is timed against
    // a deep list.
    f.queue.tx_queue_drop_head();
    ASSERT_EQ(f.queue.queue_memory_request(static_cast<std::int16_t>(i % 64), 0, 0), 1);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  EXPECT_EQ(f.queue.tx_queue_depth(), TxQueue::kMaxDepth - 1);
  // The queue holds the last 32,766 appends, so its head is the one made at i = 300000 - 32766 =
  // 267234. That modulo 64 is 34, which makes the byte 0xA2.
  EXPECT_EQ(*f.queue.tx_queue_head()->bytes, 0x80 | ((300000 - 32766) % 64)) << "order kept";
}

TEST(TxQueueTest, NullBlockIsRefused) {
  Fixture f;
  EXPECT_EQ(f.queue.tx_queue_put(nullptr), 0);
  EXPECT_EQ(f.queue.tx_queue_depth(), 0);
  EXPECT_EQ(f.heap.live_blocks(), 0);
}

// The first line starts with "SEND " and later ones with five spaces, so the text lines up. Sixty
// characters split into 27, 27 and 6. An empty text still shows one line, although queueing it
// would produce no packet.
TEST(TxQueueTest, EchoShowsTheTextIn27CharacterLines) {
  const std::string t60 = sample(60);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty text", "", {"SEND "}},
      {"short text", "hello", {"SEND hello"}},
      {"27 characters", t60.substr(0, 27), {"SEND " + t60.substr(0, 27)}},
      {"28 characters",
       t60.substr(0, 28),
       {"SEND " + t60.substr(0, 27), "     " + t60.substr(27, 1)}},
      {"60 characters",
       t60,
       {"SEND " + t60.substr(0, 27), "     " + t60.substr(27, 27), "     " + t60.substr(54)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.queue.echo_tx_text(c.text.c_str());
    std::vector<testing::ShownMessage> expected;
    for (const auto& line : c.lines) expected.push_back({line, MessageKind::tx});
    EXPECT_EQ(f.screen.messages, expected);
    EXPECT_EQ(f.queue.tx_queue_depth(), 0);
  }
}

}  // namespace
}  // namespace kov
