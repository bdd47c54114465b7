// Raw I/O ports through ioperm and inb/outb. Reaches any address the
// permission was granted for, the ECP extended control register included.
// Needs root or CAP_SYS_RAWIO, a kernel that is not locked down, and a
// machine with I/O ports (x86; elsewhere the backend only refuses).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/port_io.h"

namespace kov::platform {

// The system calls IoPort makes and the kernel files it reads, so that
// tests can hand in a fake.
class RawIo {
 public:
  virtual ~RawIo() = default;
  // False where this build has no raw port I/O at all.
  virtual bool available() = 0;
  // 0 on success or the negated errno.
  virtual int ioperm(std::uint16_t first, std::uint16_t count, bool on) = 0;
  virtual std::uint8_t inb(std::uint16_t address) = 0;
  virtual void outb(std::uint8_t value, std::uint16_t address) = 0;
  virtual bool is_root() = 0;
  // The text of a kernel file such as /proc/ioports; nullopt when it
  // cannot be read.
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
};

// The real system calls and files.
class SystemRawIo : public RawIo {
 public:
  bool available() override;
  int ioperm(std::uint16_t first, std::uint16_t count, bool on) override;
  std::uint8_t inb(std::uint16_t address) override;
  void outb(std::uint8_t value, std::uint16_t address) override;
  bool is_root() override;
  std::optional<std::string> read_file(const std::string& path) override;
};

// The kernel's list of I/O ranges and their holders, and its lockdown state.
inline constexpr const char* kIoportsPath = "/proc/ioports";
inline constexpr const char* kLockdownPath = "/sys/kernel/security/lockdown";

// The fix of a refusal no privilege can lift (a build without raw I/O, a
// locked-down kernel), for a program that can work through ppdev instead.
inline constexpr std::string_view kUsePpdevFix = "use ppdev instead: KOV_LPT=ppdev:/dev/parport0";

class IoPort : public PortIo {
 public:
  // Asks for access to the `count` addresses from `first` through the real
  // system calls. On failure returns null and sets `error` to one line
  // naming the cause and the fix.
  static std::unique_ptr<IoPort> open(std::uint16_t first, std::uint16_t count, Error& error);
  // The same through `sys`, which must outlive the port. Where raw I/O
  // cannot be had on this machine at all, the fix is `unreachable_fix`.
  static std::unique_ptr<IoPort> open(RawIo& sys, std::uint16_t first, std::uint16_t count,
                                      Error& error,
                                      std::string_view unreachable_fix = kUsePpdevFix);

  // Gives the access back.
  ~IoPort() override;
  IoPort(const IoPort&) = delete;
  IoPort& operator=(const IoPort&) = delete;

  // Addresses outside the granted range read 0xFF and drop writes: an
  // inb/outb there would kill the program.
  std::uint8_t read_port(std::uint16_t address) override;
  void write_port(std::uint16_t address, std::uint8_t value) override;

  // One line, without the program name, when a kernel port driver holds
  // part of the granted range (ioperm does not look: raw I/O then writes
  // under the feet of parport_pc, lp or a print spooler); empty otherwise.
  const std::string& warning() const { return warning_; }

 private:
  IoPort(RawIo& sys, std::uint16_t first, std::uint16_t count, std::string warning)
      : sys_(sys), first_(first), count_(count), warning_(std::move(warning)) {}
  bool granted(std::uint16_t address) const {
    return static_cast<std::uint16_t>(address - first_) < count_;
  }

  RawIo& sys_;
  std::uint16_t first_;
  std::uint16_t count_;
  std::string warning_;
};

}  // namespace kov::platform
