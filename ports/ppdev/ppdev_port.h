// The printer port through Linux ppdev (/dev/parportN). The port interface
// speaks register values at base + 0..2; this class turns them into the
// ppdev ioctls at its edge. ppdev cannot reach the ECP extended control
// register, so every other address reads 0xFF and drops writes. Whatever
// the port's real base (a PCI card's is wherever its BAR lies), the kernel
// finds it: the base given here only decodes the addresses the driver uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/port_io.h"

namespace kov::platform {

// The system calls PpdevPort makes, so that tests can hand in a fake.
// Each returns a value >= 0 on success or the negated errno on failure.
class PpdevIoctl {
 public:
  virtual ~PpdevIoctl() = default;
  virtual int open(const std::string& path, int flags) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int close(int fd) = 0;
};

// The real system calls.
class SystemPpdevIoctl : public PpdevIoctl {
 public:
  int open(const std::string& path, int flags) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  int close(int fd) override;
};

// The kernel's modes of a port (PARPORT_MODE_* bits) by the names the
// kernel gives them in /proc/sys/dev/parport/*/modes, e.g. "PCSPP,TRISTATE".
std::string port_mode_names(unsigned modes);

class PpdevPort : public PortIo {
 public:
  // Opens the device through `sys`, which must outlive the port, asks the
  // kernel for the port's modes and claims the port exclusively. A port
  // that cannot turn its data lines into inputs is refused: the module
  // could never send to it. On failure returns null and sets `error` to
  // one line naming the cause and the fix.
  static std::unique_ptr<PpdevPort> open(PpdevIoctl& sys, const std::string& device,
                                         std::uint16_t base, Error& error);

  // Releases the port and closes the device.
  ~PpdevPort() override;
  PpdevPort(const PpdevPort&) = delete;
  PpdevPort& operator=(const PpdevPort&) = delete;

  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;

  // The port's modes as the kernel found them when it probed the port.
  unsigned modes() const { return modes_; }

 private:
  PpdevPort(PpdevIoctl& sys, int fd, std::uint16_t base, unsigned modes)
      : sys_(sys), fd_(fd), base_(base), modes_(modes) {}

  std::uint8_t read_byte(unsigned long request);
  void write_byte(unsigned long request, std::uint8_t value);
  void write_control(std::uint8_t value);
  // Turns the data lines into inputs (the module drives them) or outputs.
  void set_direction(bool inputs);

  PpdevIoctl& sys_;
  int fd_;
  std::uint16_t base_;
  unsigned modes_;
  // The control register as last written: the kernel owns IRQ enable and
  // cannot report the direction bit, so reads of the control register are
  // answered from here.
  std::uint8_t control_shadow_ = 0;
  // Unknown until the first control write, which therefore always sets the
  // direction.
  bool direction_known_ = false;
};

}  // namespace kov::platform
