#include "ports/ppdev/ppdev_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, whose macros it uses.
#include <linux/ppdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/lpt_registers.h"

namespace kov::platform {
namespace {

namespace lpt = kov::platform::lpt;

int result_or_errno(int result) {
  return result < 0 ? -errno : result;
}

std::string cause(int negated_errno) {
  return std::strerror(-negated_errno);
}

bool is_permission(int negated_errno) {
  return negated_errno == -EACCES || negated_errno == -EPERM;
}

Error open_failure(const std::string& device, int rc) {
  std::string text = "cannot open " + device + ": " + cause(rc);
  if (is_permission(rc)) return {text, "is the user in group lp?"};
  if (rc == -ENOENT || rc == -ENODEV || rc == -ENXIO)
    return {text, "is the ppdev module loaded? try modprobe ppdev"};
  return {text, ""};
}

Error claim_failure(const std::string& device, int rc) {
  std::string text = "cannot claim " + device + ": " + cause(rc);
  if (is_permission(rc)) return {text, "is the user in group lp?"};
  return {text,
          "another program or a driver such as lp holds the port: end that program, or free the "
          "port with rmmod lp"};
}

}  // namespace

int SystemPpdevIoctl::open(const std::string& path, int flags) {
  return result_or_errno(::open(path.c_str(), flags));
}

int SystemPpdevIoctl::ioctl(int fd, unsigned long request, void* arg) {
  return result_or_errno(::ioctl(fd, request, arg));
}

int SystemPpdevIoctl::close(int fd) {
  return result_or_errno(::close(fd));
}

std::unique_ptr<PpdevPort> PpdevPort::open(const std::string& device, std::uint16_t base,
                                           Error& error) {
  // Stateless, so one instance serves every port.
  static SystemPpdevIoctl system;
  return open(system, device, base, error);
}

std::unique_ptr<PpdevPort> PpdevPort::open(PpdevIoctl& sys, const std::string& device,
                                           std::uint16_t base, Error& error) {
  int fd = sys.open(device, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = open_failure(device, fd);
    return nullptr;
  }
  // Exclusive use must be asked for before the claim: no other driver may
  // share the port while the link runs its handshakes.
  int rc = sys.ioctl(fd, PPEXCL, nullptr);
  if (rc < 0) {
    error = {"cannot get exclusive use of " + device + ": " + cause(rc), ""};
    sys.close(fd);
    return nullptr;
  }
  rc = sys.ioctl(fd, PPCLAIM, nullptr);
  if (rc < 0) {
    error = claim_failure(device, rc);
    sys.close(fd);
    return nullptr;
  }
  return std::unique_ptr<PpdevPort>(new PpdevPort(sys, fd, base));
}

PpdevPort::~PpdevPort() {
  sys_.ioctl(fd_, PPRELEASE, nullptr);
  sys_.close(fd_);
}

std::uint8_t PpdevPort::read_port(std::uint16_t address) {
  switch (lpt::register_at(base_, address)) {
    case lpt::Register::kData:
      return read_byte(PPRDATA);
    case lpt::Register::kStatus:
      return read_byte(PPRSTATUS);
    case lpt::Register::kControl:
      return control_shadow_;
    default:
      return 0xFF;  // nothing ppdev can reach: a floating bus
  }
}

void PpdevPort::write_port(std::uint16_t address, std::uint8_t value) {
  switch (lpt::register_at(base_, address)) {
    case lpt::Register::kData:
      write_byte(PPWDATA, value);
      break;
    case lpt::Register::kControl:
      write_control(value);
      break;
    default:
      break;  // the status register and anything beyond the port
  }
}

std::uint8_t PpdevPort::read_byte(unsigned long request) {
  unsigned char value = 0;
  // A failed read answers as a floating bus, like unplugged hardware.
  if (sys_.ioctl(fd_, request, &value) < 0) return 0xFF;
  return value;
}

void PpdevPort::write_byte(unsigned long request, std::uint8_t value) {
  unsigned char byte = value;
  sys_.ioctl(fd_, request, &byte);
}

void PpdevPort::write_control(std::uint8_t value) {
  bool direction_changes = !direction_known_ || ((value ^ control_shadow_) & lpt::kDirection) != 0;
  bool to_inputs = (value & lpt::kDirection) != 0;
  control_shadow_ = value;
  // One register write moves lines and direction together; as two ioctls
  // the PC lets go of the data lines before the control lines change and
  // takes them back only after, so the two sides never drive them at once.
  if (direction_changes && to_inputs) set_direction(true);
  write_byte(PPWCONTROL, value & lpt::kControlLines);
  if (direction_changes && !to_inputs) set_direction(false);
}

void PpdevPort::set_direction(bool inputs) {
  int reverse = inputs ? 1 : 0;
  sys_.ioctl(fd_, PPDATADIR, &reverse);
  direction_known_ = true;
}

}  // namespace kov::platform
