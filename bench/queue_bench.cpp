// Queuing a whole file: each append must cost the same however long the
// queue already is, so the time per Packet stays flat as the file grows.
#include <benchmark/benchmark.h>

#include "app/tx_queue.h"
#include "platform/heap.h"

namespace kov {
namespace {

class NullScreen : public ScreenApi {
 public:
  void screen_open(std::int16_t) override {}
  void screen_close() override {}
  std::int16_t toggle_memory_display() override { return 1; }
  std::int16_t memory_display_on() const override { return 1; }
  void show_message(const char*, MessageKind) override {}
  void draw_command_window() override {}
  void echo_command_key(std::int16_t) override {}
  void show_link_warning(std::int16_t) override {}
  void clear_output_window() override {}
  void show_mode_notice() override {}
  void show_memory_cell(std::int16_t, std::int16_t) override {}
};

void BM_QueueFileLines(benchmark::State& state) {
  platform::SystemHeap heap;
  NullScreen screen;
  TxQueue queue(heap, screen);
  const char line[] = "a line of text of about forty characters";
  const auto lines = state.range(0);
  for (auto _ : state) {
    for (long i = 0; i < lines; ++i) queue.queue_text(line, sizeof line - 1, 0);
    queue.tx_queue_clear();
  }
  state.SetItemsProcessed(state.iterations() * lines * 2);  // two Packets a line
}
BENCHMARK(BM_QueueFileLines)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace kov
