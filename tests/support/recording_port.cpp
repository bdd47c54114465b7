/*
 * Each access ends up in one log, which writes_to and reads_of filter afterwards. Writes are only
 * logged, so by themselves they never change what a later read returns.
 */
#include "tests/support/recording_port.h"

namespace kov::testing {

std::uint8_t RecordingPort::read_port(std::uint16_t address) {
  std::uint8_t value = 0xFF;
  auto fixed = fixed_.find(address);
  if (fixed != fixed_.end()) value = fixed->second;
  auto& queue = scripted_[address];
  // A responder overrides both other sources, and scripted values stay queued while it is set.
  // Without one, a script of {1, 2} over a fixed 9 reads 1, 2, 9, 9.
  if (responder_) {
    value = responder_(address);
  } else if (!queue.empty()) {
    value = queue.front();
    queue.pop_front();
  }
  accesses_.push_back({PortAccess::kRead, address, value});
  return value;
}

void RecordingPort::write_port(std::uint16_t address, std::uint8_t value) {
  accesses_.push_back({PortAccess::kWrite, address, value});
}

void RecordingPort::script(std::uint16_t address, std::vector<std::uint8_t> values) {
  auto& queue = scripted_[address];
  // Appends, so a second script for an address follows what is left of the first.
  queue.insert(queue.end(), values.begin(), values.end());
}

std::vector<std::uint8_t> RecordingPort::writes_to(std::uint16_t address) const {
  std::vector<std::uint8_t> values;
  for (const auto& access : accesses_)
    if (access.kind == PortAccess::kWrite && access.address == address)
      values.push_back(access.value);
  return values;
}

std::size_t RecordingPort::reads_of(std::uint16_t address) const {
  std::size_t count = 0;
  for (const auto& access : accesses_)
    if (access.kind == PortAccess::kRead && access.address == address) ++count;
  return count;
}

}  // namespace kov::testing
