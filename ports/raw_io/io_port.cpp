#include "ports/raw_io/io_port.h"

// Raw port I/O exists only where the C library has <sys/io.h> (x86); the
// rest of the tree builds and runs everywhere else.
#if __has_include(<sys/io.h>)
#include <sys/io.h>
#define KOV_HAVE_RAW_IO 1
#else
#define KOV_HAVE_RAW_IO 0
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kov::platform {
namespace {

constexpr const char* kUsePpdev = "use ppdev instead: KOV_LPT=ppdev:/dev/parport0";

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string range_name(unsigned first, unsigned last) {
  if (last == first) return "I/O port " + hex(first);
  return "I/O ports " + hex(first) + "-" + hex(last);
}

unsigned last_of(std::uint16_t first, std::uint16_t count) {
  return first + (count ? count - 1u : 0u);
}

// The active lockdown level, the bracketed word of the lockdown file
// ("none [integrity] confidentiality"); empty when the kernel is not
// locked down or does not say.
std::string lockdown_level(RawIo& sys) {
  const std::optional<std::string> text = sys.read_file(kLockdownPath);
  if (!text) return {};
  const std::size_t open = text->find('[');
  const std::size_t close = text->find(']', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  const std::string level = text->substr(open + 1, close - open - 1);
  return level == "none" ? std::string() : level;
}

Error access_failure(RawIo& sys, std::uint16_t first, std::uint16_t count, int err) {
  std::string text =
      "no access to " + range_name(first, last_of(first, count)) + ": " + std::strerror(err);
  if (err == ENOSYS) return {text, "this system offers no raw port I/O"};
  if (err != EPERM && err != EACCES) return {text, ""};
  // A locked-down kernel refuses ioperm to root as well: being root or
  // holding the capability cannot help.
  if (const std::string level = lockdown_level(sys); !level.empty())
    return {text + "; the kernel is locked down (" + level +
                "), which forbids raw port I/O even to root",
            kUsePpdev};
  // Root inside a container may still lack the capability.
  return {text, sys.is_root() ? "run as root with CAP_SYS_RAWIO" : "run as root"};
}

// One line of /proc/ioports: "  0378-037a : parport0".
struct IoRegion {
  unsigned first = 0;
  unsigned last = 0;
  std::string holder;
};

std::optional<IoRegion> parse_region(const std::string& line) {
  IoRegion region;
  char holder[64] = {};
  if (std::sscanf(line.c_str(), " %x-%x : %63[^\n]", &region.first, &region.last, holder) != 3)
    return std::nullopt;
  region.holder = holder;
  return region;
}

// The kernel's parport drivers request the port's ranges under the port's
// name (parport0, parport1, ...), so a range named so is held by one.
std::string holder_warning(RawIo& sys, std::uint16_t first, std::uint16_t count) {
  const std::optional<std::string> text = sys.read_file(kIoportsPath);
  if (!text) return {};
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<IoRegion> region = parse_region(line);
    if (!region || !region->holder.starts_with("parport")) continue;
    if (region->last < first || region->first > last_of(first, count)) continue;
    const std::string port = region->holder.substr(0, region->holder.find(' '));
    return port + " of the kernel's parport_pc driver holds " +
           range_name(region->first, region->last) +
           ", and raw I/O writes under the feet of that driver, of lp and of print spoolers "
           "(use KOV_LPT=ppdev:/dev/" +
           port + ", or unload the drivers: modprobe -r lp ppdev parport_pc)";
  }
  return {};
}

}  // namespace

bool SystemRawIo::available() {
  return KOV_HAVE_RAW_IO != 0;
}

int SystemRawIo::ioperm(std::uint16_t first, std::uint16_t count, bool on) {
#if KOV_HAVE_RAW_IO
  return ::ioperm(first, count, on ? 1 : 0) == 0 ? 0 : -errno;
#else
  (void)first, (void)count, (void)on;
  return -ENOSYS;
#endif
}

std::uint8_t SystemRawIo::inb(std::uint16_t address) {
#if KOV_HAVE_RAW_IO
  return ::inb(address);
#else
  (void)address;
  return 0xFF;
#endif
}

void SystemRawIo::outb(std::uint8_t value, std::uint16_t address) {
#if KOV_HAVE_RAW_IO
  ::outb(value, address);
#else
  (void)value, (void)address;
#endif
}

bool SystemRawIo::is_root() {
  return geteuid() == 0;
}

std::optional<std::string> SystemRawIo::read_file(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::unique_ptr<IoPort> IoPort::open(std::uint16_t first, std::uint16_t count, Error& error) {
  // Stateless, so one instance serves every port.
  static SystemRawIo system;
  return open(system, first, count, error);
}

std::unique_ptr<IoPort> IoPort::open(RawIo& sys, std::uint16_t first, std::uint16_t count,
                                     Error& error) {
  // ioperm quietly grants nothing for an empty range; say so instead.
  if (count == 0 || first + count > 0x10000) {
    error = access_failure(sys, first, count, EINVAL);
    return nullptr;
  }
  if (!sys.available()) {
    error = {"no access to " + range_name(first, last_of(first, count)) +
                 ": this build has no raw port I/O, which x86 machines alone have",
             kUsePpdev};
    return nullptr;
  }
  if (const int rc = sys.ioperm(first, count, true); rc != 0) {
    error = access_failure(sys, first, count, -rc);
    return nullptr;
  }
  return std::unique_ptr<IoPort>(new IoPort(sys, first, count, holder_warning(sys, first, count)));
}

IoPort::~IoPort() {
  sys_.ioperm(first_, count_, false);
}

std::uint8_t IoPort::read_port(std::uint16_t address) {
  return granted(address) ? sys_.inb(address) : 0xFF;
}

void IoPort::write_port(std::uint16_t address, std::uint8_t value) {
  if (granted(address)) sys_.outb(value, address);
}

}  // namespace kov::platform
