// What the tests look at in a Driver besides its status snapshot: the
// transfer state and the link's control shadow and fault count, read
// through a friend so that the driver carries no accessors for tests.
#pragma once

#include <cstdint>

#include "driver/driver.h"

namespace kov::testing {

class DriverProbe {
 public:
  explicit DriverProbe(const driver::Driver& driver) : driver_(driver) {}

  std::uint8_t ctrl_shadow() const { return driver_.link_.ctrl_shadow(); }
  std::int16_t link_faults() const { return driver_.link_.link_faults(); }
  bool tx_busy() const { return driver_.state_.tx_busy; }
  std::int16_t tx_len() const { return driver_.state_.tx_len; }
  std::int16_t tx_index() const { return driver_.state_.tx_index; }
  std::int16_t rx_len() const { return driver_.state_.rx_len; }
  std::int16_t rx_index() const { return driver_.state_.rx_index; }
  bool rx_complete() const { return driver_.state_.rx_complete; }
  bool reset_done() const { return driver_.state_.reset_done; }
  bool is_open() const { return driver_.state_.is_open; }
  std::int32_t send_deadline() const { return driver_.state_.send_deadline; }

 private:
  const driver::Driver& driver_;
};

inline DriverProbe probe(const driver::Driver& driver) {
  return DriverProbe(driver);
}

}  // namespace kov::testing
