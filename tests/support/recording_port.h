// A fake port for tests: records every access in order and answers reads
// from a responder, from scripted values, or with a fixed value per address.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/port_io.h"

namespace kov::testing {

struct PortAccess {
  enum Kind : std::uint8_t { kRead, kWrite };
  Kind kind;
  std::uint16_t address;
  std::uint8_t value;  // the value written, or the value a read returned
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

class RecordingPort : public platform::PortIo {
 public:
  // Decides the value of a read; called before the scripted values.
  using Responder = std::function<std::uint8_t(std::uint16_t address)>;

  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;

  void set_responder(Responder responder) { responder_ = std::move(responder); }
  // Values handed out, in order, by the next reads of the address; once
  // they are used up the fixed value answers.
  void script(std::uint16_t address, std::vector<std::uint8_t> values);
  // The value a read of the address gives when nothing else decides it
  // (0xFF when never set: a floating bus).
  void set_value(std::uint16_t address, std::uint8_t value) { fixed_[address] = value; }

  const std::vector<PortAccess>& accesses() const { return accesses_; }
  // The values written to one address, in order.
  std::vector<std::uint8_t> writes_to(std::uint16_t address) const;
  std::size_t reads_of(std::uint16_t address) const;
  void clear_log() { accesses_.clear(); }

 private:
  Responder responder_;
  std::map<std::uint16_t, std::deque<std::uint8_t>> scripted_;
  std::map<std::uint16_t, std::uint8_t> fixed_;
  std::vector<PortAccess> accesses_;
};

}  // namespace kov::testing
