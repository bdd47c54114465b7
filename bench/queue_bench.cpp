// Queuing a whole file: each append must cost the same however long the
// queue already is, so the time per Packet stays flat as the file grows.
#include <benchmark/benchmark.h>

#include "app/link_service.h"
#include "app/tx_queue.h"
#include "platform/system_heap.h"
#include "tests/support/app_fakes.h"

namespace kov {

using app::ScreenTxEcho;
using app::TxQueue;
namespace {

void BM_QueueFileLines(benchmark::State& state) {
  platform::SystemHeap heap;
  testing::RecordingScreen screen;  // the queue shows nothing here
  ScreenTxEcho echo(screen);
  TxQueue queue(heap, echo);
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
