#include "ports/ppdev/ppdev_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, whose macros it uses.
#include <linux/parport.h>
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
  // The device node appears once ppdev has attached to a port that
  // parport_pc (or another port driver) registered.
  if (rc == -ENOENT) return {text, "are the port drivers loaded? try modprobe parport_pc ppdev"};
  // A node without a driver behind it, or a minor beyond ppdev's ports.
  if (rc == -ENODEV || rc == -ENXIO)
    return {text, "is the ppdev module loaded? try modprobe ppdev"};
  return {text, ""};
}

// The modes are asked before the claim: the kernel answers them for every
// port it has, so a claim refused after them is another owner, not a port
// that does not exist (both come back from the claim as ENXIO).
Error modes_failure(const std::string& device, int rc) {
  std::string text = "cannot use " + device + ": " + cause(rc);
  if (rc == -ENODEV)
    return {text,
            "the kernel has no parallel port with this number: load parport_pc with modprobe "
            "parport_pc, or name a port that exists, see ls /dev/parport*"};
  return {text, ""};
}

Error no_tristate(const std::string& device, unsigned modes) {
  return {"cannot use " + device + ": the kernel found this port with modes " +
              port_mode_names(modes) +
              " and no TRISTATE, so it cannot turn the data lines into inputs and the module "
              "cannot send to the PC",
          "set the port to PS/2, bidirectional or ECP mode in the BIOS set-up, then reload the "
          "drivers: rmmod ppdev parport_pc; modprobe parport_pc ppdev"};
}

Error claim_failure(const std::string& device, int rc) {
  std::string text = "cannot claim " + device + ": " + cause(rc);
  if (is_permission(rc)) return {text, "is the user in group lp?"};
  if (rc == -ENXIO)
    return {text,
            "another program or a driver such as lp holds the port: end that program, or free "
            "the port with rmmod lp"};
  return {text, ""};
}

}  // namespace

std::string port_mode_names(unsigned modes) {
  static constexpr struct {
    unsigned bit;
    const char* name;
  } kNames[] = {{PARPORT_MODE_PCSPP, "PCSPP"},   {PARPORT_MODE_TRISTATE, "TRISTATE"},
                {PARPORT_MODE_COMPAT, "COMPAT"}, {PARPORT_MODE_EPP, "EPP"},
                {PARPORT_MODE_ECP, "ECP"},       {PARPORT_MODE_DMA, "DMA"}};
  std::string names;
  for (const auto& mode : kNames) {
    if ((modes & mode.bit) == 0) continue;
    if (!names.empty()) names += ',';
    names += mode.name;
  }
  return names.empty() ? "none" : names;
}

int SystemPpdevIoctl::open(const std::string& path, int flags) {
  return result_or_errno(::open(path.c_str(), flags));
}

int SystemPpdevIoctl::ioctl(int fd, unsigned long request, void* arg) {
  return result_or_errno(::ioctl(fd, request, arg));
}

int SystemPpdevIoctl::close(int fd) {
  return result_or_errno(::close(fd));
}

std::unique_ptr<PpdevPort> PpdevPort::open(PpdevIoctl& sys, const std::string& device,
                                           std::uint16_t base, Error& error) {
  int fd = sys.open(device, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = open_failure(device, fd);
    return nullptr;
  }
  // Without TRISTATE the kernel keeps the direction bit out of every
  // control write, so turning the data lines round would do nothing: the
  // PC would go on driving them against the module and read its own latch.
  unsigned int modes = 0;
  int rc = sys.ioctl(fd, PPGETMODES, &modes);
  if (rc < 0 || (modes & PARPORT_MODE_TRISTATE) == 0) {
    error = rc < 0 ? modes_failure(device, rc) : no_tristate(device, modes);
    sys.close(fd);
    return nullptr;
  }
  // Exclusive use must be asked for before the claim: no other driver may
  // share the port while the link runs its handshakes.
  rc = sys.ioctl(fd, PPEXCL, nullptr);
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
  return std::unique_ptr<PpdevPort>(new PpdevPort(sys, fd, base, modes));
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
