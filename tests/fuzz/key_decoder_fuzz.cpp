// libFuzzer target: arbitrary terminal input. Every code the decoder
// hands out is one the key handling knows: printable ASCII, the editing
// and command keys, or 0 followed by a scan code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "terminal/key_decoder.h"

namespace {

bool is_plain_key(std::uint8_t code) {
  return (code >= 32 && code <= 127) || code == 8 || code == 9 || code == 13 || code == 24 ||
         code == 27;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kov::platform::KeyDecoder decoder;
  std::int32_t now = 0;
  bool scan_code_next = false;
  const auto take_all = [&] {
    while (decoder.key_ready()) {
      const std::uint8_t code = decoder.take_key();
      if (scan_code_next) {
        scan_code_next = false;
      } else if (code == 0) {
        scan_code_next = true;
      } else if (!is_plain_key(code)) {
        std::abort();
      }
    }
  };
  // Odd bytes are input; even bytes say how many ms pass before the next.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    decoder.feed(data[i], now);
    now += data[i + 1] % 40;
    decoder.tick(now);
    take_all();
  }
  decoder.tick(now + 1000);
  take_all();
  if (scan_code_next) std::abort();  // a 0 without its scan code
  return 0;
}
