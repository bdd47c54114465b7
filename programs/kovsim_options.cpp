/*
 * Turns kovsim's arguments into a KovsimOptions, or into the refusal of the first one that cannot
 * be used. parse_kovsim_options walks the arguments once and looks each up in kOptions; a hit
 * either runs the entry's flag setter or hands the next argument to its value reader, and what is
 * left over is a socket path. The readers lean on the small parsers, which return nullopt for bad
 * text, and touch the options only once the whole value is good. A repeated option overrides the
 * earlier one, except --offer, which adds up.
 */
#include "programs/kovsim_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "protocol/link_settings.h"

namespace kov::programs {

using platform::Error;
using sim::Bytes;
using sim::Silence;

// The defaults in this text are typed by hand, not taken from KovsimOptions, so a default changed
// there must be changed here too.
const char* const kKovsimHelp =
    "Usage: kovsim [OPTION]... SOCKET [SOCKET]...\n"
    "Serves the simulated KOV module on the Unix socket SOCKET, for programs\n"
    "started with KOV_LPT=bridge:SOCKET. Given several sockets, serves one module\n"
    "on each, all on one shared air: a text one module sends reaches the others\n"
    "after its air time. Hexadecimal values may start with 0x.\n"
    "\n"
    "  --base HEX           port base the module answers at: 378 (default) or 278\n"
    "  --echo               an echo station for each module (the default with one\n"
    "                       socket)\n"
    "  --echo-delay MS      the echo station answers after MS ms (default 250)\n"
    "  --no-echo            no echo station (the default with several sockets)\n"
    "  --latency N          each reaction shows N status reads late (21 or more\n"
    "                       makes every wait of the PC time out)\n"
    "  --stall N:M          after every N nibbles the status lines freeze for M reads\n"
    "  --silent KIND        the module does not answer: paper-end-low (PAPER END\n"
    "                       held at 0) or no-answer (a request is never acknowledged)\n"
    "  --offer HEX,HEX,...  offer these bytes to the PC as one unit, valid Packet or\n"
    "                       not (may be given more than once)\n"
    "  --ecr HEX            the ECR's value at start (default 35, PS/2 mode, as\n"
    "                       Linux leaves an ECP port; 15 is standard mode)\n"
    "  --ecr-log FILE       write the ECR lines to FILE instead of standard output\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "The shared air, with several sockets:\n"
    "  --air-rate BPS       bits per second on the air (default 9600); a Packet's\n"
    "                       air time is its bytes, plus the sender's preamble\n"
    "                       (memory 01H, in bytes) when its preamble flag is set\n"
    "  --loss P             each receiver misses each Packet with probability P,\n"
    "                       0 to 1 (default 0)\n"
    "  --seed N             seed of the loss draws (default: a new one, printed)\n"
    "  --no-collisions      Packets whose air times overlap both arrive (by default\n"
    "                       both are lost)\n"
    "  --air-log FILE       write the air lines to FILE instead of standard output\n"
    "\n"
    "The latency, stall, silent and offer settings apply to every module. Each ECR\n"
    "access prints a line such as \"ECR read 0x35\" or \"ECR write 0x15\". With\n"
    "several sockets the air log starts with the settings and the seed, then has a\n"
    "line per Packet and receiver, such as\n"
    "\"t=12.345 from=1 to=2 length=6 delivered\" or \"... lost: collision with\n"
    "station 2\", and ends with the totals; station N serves the Nth SOCKET.\n";

namespace {

// Whole-string unsigned number in `base` (16 also takes a 0x prefix).
std::optional<unsigned long> parse_number(std::string_view text, int base, unsigned long max) {
  // strtoul needs a terminated string, which a string_view does not promise: the "16" of "16:3"
  // runs on into the colon.
  std::string copy(text);
  // strtoul takes a leading sign itself and would turn "-1" into the largest unsigned long, so a
  // sign in first place is refused beforehand.
  if (copy.empty() || copy[0] == '-' || copy[0] == '+') return std::nullopt;
  char* end = nullptr;
  // Overflow shows only in errno, which strtoul leaves alone on success; an old error would
  // otherwise refuse a good number.
  errno = 0;
  unsigned long value = std::strtoul(copy.c_str(), &end, base);
  // Text left after the digits fails the whole value: "12x" stops at the x, and so does a bare
  // "0x", read as 0.
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return value;
}

// Whole-string probability from 0 to 1.
std::optional<double> parse_probability(std::string_view text) {
  std::string copy(text);
  if (copy.empty() || copy[0] == '-' || copy[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // The range test is negated on purpose: strtod reads "nan", for which both comparisons are
  // false, so it is refused here, while value < 0 || value > 1 would let it through.
  if (errno != 0 || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

// "1,FF" gives the bytes 01 and FF. An empty piece, as in "1,,2" or after a trailing comma, fails
// the whole list, so a result holds at least one byte.
std::optional<Bytes> parse_bytes(std::string_view text) {
  Bytes bytes;
  while (true) {
    std::size_t comma = text.find(',');
    // For the last piece comma is npos, and substr then takes all the text that remains.
    auto byte = parse_number(text.substr(0, comma), 16, 0xFF);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*byte));
    if (comma == std::string_view::npos) return bytes;
    text.remove_prefix(comma + 1);
  }
}

std::optional<Silence> parse_silence(std::string_view text) {
  if (text == "paper-end-low") return Silence::kPaperEndLow;
  if (text == "no-answer") return Silence::kNoAnswer;
  return std::nullopt;
}

// One option: its name, and for those that take a value how the value is
// read into the options (false when it is bad); a flag has no reader and
// sets what `set_flag` sets.
struct KovsimOption {
  std::string_view name;
  bool (*read_value)(std::string_view value, KovsimOptions& options);
  void (*set_flag)(KovsimOptions& options);
  std::string_view expects = {};  // what the value must be, for a refusal
};

// The cast narrows without a check, so the caller's bound in parse_number must fit the field, such
// as 0xFF for the 8-bit ecr. A missing value leaves the field as it was.
template <typename T>
bool store(std::optional<unsigned long> value, T& field) {
  if (!value) return false;
  field = static_cast<T>(*value);
  return true;
}

// An empty path is refused because an empty log path in the options stands for standard output.
bool read_path(std::string_view value, std::string& field) {
  if (value.empty()) return false;
  field = value;
  return true;
}

// Names must be unique, since the first match wins; the order does not matter otherwise. The
// lambdas capture nothing, which is what lets them become plain function pointers.
const KovsimOption kOptions[] = {
    {"--echo", nullptr, [](KovsimOptions& o) { o.echo = true; }},
    {"--no-echo", nullptr, [](KovsimOptions& o) { o.echo = false; }},
    {"--no-collisions", nullptr, [](KovsimOptions& o) { o.air.collisions = false; }},
    {"--base",
     [](std::string_view v, KovsimOptions& o) {
       // The bound keeps the cast below lossless: without it 10378 would be cut to 378 and taken
       // for that port.
       auto base = parse_number(v, 16, 0xFFFF);
       return base && platform::is_printer_port(static_cast<std::uint16_t>(*base)) &&
              store(base, o.base);
     },
     nullptr, "378 or 278"},
    {"--echo-delay",
     [](std::string_view v, KovsimOptions& o) {
       return store(parse_number(v, 10, 0x7FFFFFFF), o.echo_delay_ms);
     },
     nullptr, "a count of milliseconds"},
    {"--latency",
     [](std::string_view v, KovsimOptions& o) {
       return store(parse_number(v, 10, 0xFFFFFFFF), o.latency);
     },
     nullptr, "a count of status reads"},
    {"--stall",
     [](std::string_view v, KovsimOptions& o) {
       // "16:3" splits into 16 nibbles and 3 reads. A second colon lands in the reads part and
       // fails there as trailing text.
       const std::size_t colon = v.find(':');
       if (colon == std::string_view::npos) return false;
       auto after = parse_number(v.substr(0, colon), 10, 0xFFFFFFFF);
       auto reads = parse_number(v.substr(colon + 1), 10, 0xFFFFFFFF);
       if (!after || !reads) return false;
       return store(after, o.stall_after) && store(reads, o.stall_reads);
     },
     nullptr, "N:M, two counts"},
    {"--silent",
     [](std::string_view v, KovsimOptions& o) {
       auto silence = parse_silence(v);
       if (!silence) return false;
       o.silence = *silence;
       return true;
     },
     nullptr, "paper-end-low or no-answer"},
    {"--offer",
     [](std::string_view v, KovsimOptions& o) {
       auto bytes = parse_bytes(v);
       if (!bytes) return false;
       o.offers.push_back(std::move(*bytes));
       return true;
     },
     nullptr, "hexadecimal bytes 0 to FF with commas between them"},
    {"--ecr",
     [](std::string_view v, KovsimOptions& o) { return store(parse_number(v, 16, 0xFF), o.ecr); },
     nullptr, "a hexadecimal value 0 to FF"},
    {"--ecr-log", [](std::string_view v, KovsimOptions& o) { return read_path(v, o.ecr_log); },
     nullptr, "a file name"},
    {"--air-rate",
     [](std::string_view v, KovsimOptions& o) {
       auto rate = parse_number(v, 10, 1'000'000'000);
       // Zero passes parse_number, so it is ruled out here, after the test that there is a value
       // to look at.
       return rate && *rate != 0 && store(rate, o.air.bit_rate);
     },
     nullptr, "bits per second, 1 to 1000000000"},
    {"--loss",
     [](std::string_view v, KovsimOptions& o) {
       auto loss = parse_probability(v);
       if (!loss) return false;
       o.air.loss = *loss;
       return true;
     },
     nullptr, "a probability from 0 to 1"},
    {"--seed",
     [](std::string_view v, KovsimOptions& o) {
       // The bound is the full 64-bit range, so a larger number is caught by strtoul's overflow
       // error instead.
       auto seed = parse_number(v, 10, 0xFFFFFFFFFFFFFFFFul);
       if (!seed) return false;
       o.seed = *seed;
       return true;
     },
     nullptr, "a decimal number"},
    {"--air-log", [](std::string_view v, KovsimOptions& o) { return read_path(v, o.air_log); },
     nullptr, "a file name"},
};

// Names match whole, so "--base=378" finds nothing and is refused as unknown. The pointer leads
// into the static table and stays valid.
const KovsimOption* find_option(std::string_view name) {
  for (const KovsimOption& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

Error refuse(std::string cause) {
  return {std::move(cause), "see kovsim --help"};
}

}  // namespace

std::variant<KovsimOptions, platform::Error> parse_kovsim_options(
    std::span<const std::string_view> args) {
  KovsimOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Returns before the check for sockets, so --help works alone; a bad argument ahead of it is
    // still refused first.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--version") {
      options.version = true;
      return options;
    }
    if (const KovsimOption* option = find_option(arg)) {
      // Tested first because a flag's read_value is null.
      if (option->set_flag) {
        option->set_flag(options);
        continue;
      }
      // The bounds test must come first, as it guards args[i + 1]. The next argument is the value
      // whatever it looks like: "--ecr-log --echo" names a file called --echo.
      if (i + 1 >= args.size() || !option->read_value(args[i + 1], options))
        return refuse("bad or missing value for " + std::string(arg) + ": it takes " +
                      std::string(option->expects));
      // Steps over the value, or the next round would read it as an argument of its own.
      ++i;
    } else if (arg.starts_with("-")) {
      // A socket path that begins with a dash has to be given as "./-name".
      return refuse("unknown argument '" + std::string(arg) + "'");
    } else if (arg.empty()) {
      return refuse("empty socket path given");
    } else if (std::find(options.sockets.begin(), options.sockets.end(), arg) !=
               options.sockets.end()) {
      return refuse("socket " + std::string(arg) + " given twice");
    } else {
      // The order is kept because it numbers the stations: the first path becomes station 1.
      options.sockets.emplace_back(arg);
    }
  }
  // Only known after the loop, since paths and options may be mixed.
  if (options.sockets.empty()) return refuse("no socket path given");
  return options;
}

}  // namespace kov::programs
