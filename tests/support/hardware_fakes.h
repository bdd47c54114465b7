// Fakes of the system calls behind the real ports: ppdev's ioctls and raw
// I/O with the kernel files it reads. Each records its calls as readable
// lines and answers as the kernel does for the case a test sets up.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, whose macros it uses.
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/ppdev/ppdev_port.h"
#include "ports/raw_io/io_port.h"
#include "tests/support/fake_clock.h"

namespace kov::testing {

inline std::string hex_byte(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// What the kernel's parport_pc reports for an ECP port it probed with its
// ECR: the data lines can be tristated.
inline constexpr unsigned kEcpPortModes =
    PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_COMPAT | PARPORT_MODE_ECP;

// Records each call as one line, e.g. "PPWCONTROL 0x05"; answers the read
// ioctls with set values; fails chosen calls with an errno. Every call
// moves `clock`, when one is given, by a millisecond.
class FakePpdev : public platform::PpdevIoctl {
 public:
  static constexpr int kFd = 7;

  int open(const std::string& path, int flags) override {
    tick();
    calls.push_back("open " + path + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " not rw"));
    return open_errno ? -open_errno : kFd;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    tick();
    std::string line = request_name(request);
    if (fd != kFd) line += " on a wrong fd";
    auto* byte = static_cast<unsigned char*>(arg);
    if (request == PPWDATA || request == PPWCONTROL) line.append(" ").append(hex_byte(*byte));
    if (request == PPDATADIR) line.append(" ").append(std::to_string(*static_cast<int*>(arg)));
    calls.push_back(line);
    auto failure = failures.find(request);
    if (failure != failures.end()) return -failure->second;
    if (request == PPRSTATUS) *byte = status;
    if (request == PPRDATA) *byte = data;
    if (request == PPGETMODES) *static_cast<unsigned int*>(arg) = modes;
    return 0;
  }

  int close(int fd) override {
    calls.push_back(fd == kFd ? "close" : "close of a wrong fd");
    return 0;
  }

  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  int open_errno = 0;
  std::map<unsigned long, int> failures;  // request -> errno
  unsigned modes = kEcpPortModes;
  std::uint8_t status = 0x00;
  std::uint8_t data = 0x00;
  FakeClock* clock = nullptr;

 private:
  static std::string request_name(unsigned long request) {
    static const std::map<unsigned long, std::string> names = {
        {PPEXCL, "PPEXCL"},         {PPCLAIM, "PPCLAIM"},     {PPRELEASE, "PPRELEASE"},
        {PPRSTATUS, "PPRSTATUS"},   {PPRDATA, "PPRDATA"},     {PPWDATA, "PPWDATA"},
        {PPWCONTROL, "PPWCONTROL"}, {PPDATADIR, "PPDATADIR"}, {PPGETMODES, "PPGETMODES"}};
    auto it = names.find(request);
    return it == names.end() ? "unknown ioctl" : it->second;
  }
  void tick() {
    if (clock) clock->advance(1);
  }
};

// Raw I/O as a machine with I/O ports grants it: ioperm as set, the port
// reads one value, the kernel files as given. Records ioperm calls and
// writes; every port access moves `clock`, when one is given, by a
// millisecond.
class FakeRawIo : public platform::RawIo {
 public:
  bool available() override { return has_raw_io; }
  int ioperm(std::uint16_t first, std::uint16_t count, bool on) override {
    calls.push_back("ioperm " + hex_byte(first) + " " + std::to_string(count) +
                    (on ? " on" : " off"));
    return on && ioperm_errno ? -ioperm_errno : 0;
  }
  std::uint8_t inb(std::uint16_t address) override {
    tick();
    calls.push_back("inb " + hex_byte(address));
    return value;
  }
  void outb(std::uint8_t written, std::uint16_t address) override {
    tick();
    calls.push_back("outb " + hex_byte(address) + " " + hex_byte(written));
  }
  bool is_root() override { return root; }
  std::optional<std::string> read_file(const std::string& path) override {
    files_read.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }

  bool has_raw_io = true;
  int ioperm_errno = 0;
  bool root = true;
  std::uint8_t value = 0xFF;
  std::map<std::string, std::string> files;  // path -> contents; others cannot be read
  std::vector<std::string> calls;
  std::vector<std::string> files_read;
  FakeClock* clock = nullptr;

 private:
  void tick() {
    if (clock) clock->advance(1);
  }
};

}  // namespace kov::testing
