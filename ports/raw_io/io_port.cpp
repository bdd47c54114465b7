#include "ports/raw_io/io_port.h"

#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kov::platform {
namespace {

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string range_name(std::uint16_t first, std::uint16_t count) {
  unsigned last = first + (count ? count - 1u : 0u);
  if (last == first) return "I/O port " + hex(first);
  return "I/O ports " + hex(first) + "-" + hex(last);
}

Error access_failure(std::uint16_t first, std::uint16_t count, int err) {
  std::string text = "no access to " + range_name(first, count) + ": " + std::strerror(err);
  if (err == ENOSYS) return {text, "this system offers no raw port I/O"};
  if (err != EPERM && err != EACCES) return {text, ""};
  // Root inside a container may still lack the capability.
  return {text, geteuid() == 0 ? "run as root with CAP_SYS_RAWIO" : "run as root"};
}

}  // namespace

std::unique_ptr<IoPort> IoPort::open(std::uint16_t first, std::uint16_t count, Error& error) {
  // ioperm quietly grants nothing for an empty range; say so instead.
  if (count == 0 || first + count > 0x10000) {
    error = access_failure(first, count, EINVAL);
    return nullptr;
  }
  if (ioperm(first, count, 1) != 0) {
    error = access_failure(first, count, errno);
    return nullptr;
  }
  return std::unique_ptr<IoPort>(new IoPort(first, count));
}

IoPort::~IoPort() {
  ioperm(first_, count_, 0);
}

std::uint8_t IoPort::read_port(std::uint16_t address) {
  return granted(address) ? inb(address) : 0xFF;
}

void IoPort::write_port(std::uint16_t address, std::uint8_t value) {
  if (granted(address)) outb(value, address);
}

}  // namespace kov::platform
