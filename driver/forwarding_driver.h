// A DriverApi that hands every call on to another driver: the base of the
// drivers that stand between a caller and the driver and change a call or
// two (the Packet log, kovctl's tap on received texts, faults in tests).
#pragma once

#include <cstdint>
#include <utility>

#include "driver/driver_api.h"
#include "protocol/packet_format.h"

namespace kov::driver {

class ForwardingDriver : public DriverApi {
 public:
  // `inner` must outlive this driver.
  explicit ForwardingDriver(DriverApi& inner) : inner_(inner) {}

  void kov_init() override { inner_.kov_init(); }
  DriverResult kov_open(DriverCallback callback, std::int16_t irq, std::uint16_t port) override {
    return inner_.kov_open(std::move(callback), irq, port);
  }
  void kov_close() override { inner_.kov_close(); }
  DriverResult kov_reset(std::int16_t mode) override { return inner_.kov_reset(mode); }
  DriverResult kov_send_pkt(const platform::Packet& packet) override {
    return inner_.kov_send_pkt(packet);
  }
  DriverResult kov_poll() override { return inner_.kov_poll(); }
  DriverResult kov_receive_pkt(platform::Packet& buffer, std::uint16_t& length) override {
    return inner_.kov_receive_pkt(buffer, length);
  }
  void kov_get_status(DriverStatus& status) const override { inner_.kov_get_status(status); }
  std::uint16_t kov_port() const override { return inner_.kov_port(); }

 protected:
  DriverApi& inner_;
};

}  // namespace kov::driver
