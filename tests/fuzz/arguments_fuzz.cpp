// libFuzzer target: arbitrary command lines and KOV_LPT values, read as
// every program reads them. The input is split at its 0 bytes into
// arguments; the first piece is also the value of KOV_LPT. Whatever they
// hold, the reading must end in an answer a user can act on: a request
// that the arguments name, or a refusal that names the argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "programs/backend_choice.h"
#include "programs/command_line.h"
#include "programs/kovsim_options.h"
#include "programs/select_backend.h"
#include "tests/fuzz/require.h"

namespace {

using kov::testing::require;

using kov::platform::CommandLine;
using kov::platform::OptionSpec;
using kov::platform::Request;

bool contains(std::span<const std::string_view> args, std::string_view arg) {
  for (const std::string_view a : args)
    if (a == arg) return true;
  return false;
}

const OptionSpec* spec_of(std::span<const OptionSpec> options, std::string_view arg) {
  for (const OptionSpec& option : options)
    if (arg == option.name || (!option.alias.empty() && arg == option.alias)) return &option;
  return nullptr;
}

// kovdemo, lptbyte and lptnorm: no argument runs; an argument that is no
// option is refused by name; else the first option's request stands.
void check_program_command_line(std::span<const std::string_view> args,
                                std::span<const OptionSpec> options) {
  const CommandLine line = kov::platform::parse_command_line(args, options);
  if (args.empty()) {
    require(line.request == Request::kRun);
    return;
  }
  const OptionSpec* first = spec_of(options, args[0]);
  if (line.request == Request::kRefused) {
    require(contains(args, line.refused) && spec_of(options, line.refused) == nullptr);
    const std::string refusal = kov::platform::refusal_line("kovdemo", line.refused);
    require(refusal.starts_with("kovdemo: ") && refusal.find(line.refused) != std::string::npos);
    return;
  }
  for (const std::string_view arg : args) require(spec_of(options, arg) != nullptr);
  require(first != nullptr && line.request == first->request);
}

void check_kovsim_options(std::span<const std::string_view> args) {
  const auto parsed = kov::programs::parse_kovsim_options(args);
  if (const auto* refusal = std::get_if<kov::platform::Error>(&parsed)) {
    require(!refusal->cause.empty() && refusal->fix == "see kovsim --help");
    return;
  }
  const auto& options = std::get<kov::programs::KovsimOptions>(parsed);
  if (options.help || options.version) return;
  require(!options.sockets.empty());
  // A path the socket cannot take (empty, too long) is refused where the
  // socket is made, with its bounds.
  for (const std::string& socket : options.sockets) {
    require(!socket.starts_with("-") && contains(args, socket));
  }
  require(options.air.loss >= 0.0 && options.air.loss <= 1.0);
  require(options.air.bit_rate > 0);
  // Offers are a test bench's: any bytes, a bad header included, but never none.
  for (const kov::sim::Bytes& offer : options.offers) require(!offer.empty());
}

void check_kov_lpt(const std::string& value) {
  using kov::platform::BackendChoice;
  const BackendChoice choice = kov::platform::parse_backend_choice(value.c_str());
  switch (choice.kind) {
    case BackendChoice::kSim:
      require(value.empty() || value == "sim");
      break;
    case BackendChoice::kIo:
      require(value == "io");
      break;
    case BackendChoice::kPpdev:
      require("ppdev:" + choice.argument == value);
      break;
    case BackendChoice::kBridge:
      require("bridge:" + choice.argument == value);
      break;
    case BackendChoice::kUnknown:
      require(!value.empty());
      break;
  }
  using kov::programs::EcrBackend;
  const EcrBackend ecr = kov::programs::choose_ecr_backend(value.c_str());
  if (ecr.kind == EcrBackend::kRefused) require(!ecr.error.cause.empty());
  if (ecr.kind == EcrBackend::kBridge) require(value == "bridge:" + ecr.path);
  if (ecr.kind == EcrBackend::kIo) require(value.empty() || value == "io");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A C string ends at its first 0 byte, as an environment value does.
  check_kov_lpt(pieces[0]);
  std::vector<std::string_view> args(pieces.begin(), pieces.end());
  if (size == 0) args.clear();
  check_program_command_line(args, kov::platform::kKovdemoOptions);
  check_program_command_line(args, kov::platform::kStandardOptions);
  check_kovsim_options(args);
  return 0;
}
