/*
 * Runs sigrok-cli through the shell and reads its results back from files written beside the
 * trace. decode_trace and decode_binary each build the arguments for run_sigrok, which drops the
 * exit status, so a failure shows only in the error text, which decoder_failed can judge. Both use
 * the same error file name, so a later call on a trace overwrites the earlier one's errors.
 */
#include "tests/decoder/sigrok_decoder.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/tmux_session.h"

namespace kov::testing {
namespace {

// Runs sigrok-cli with the decoder over the trace, its standard output to
// `output` and standard error to `errors`. stdbuf keeps sigrok-cli's output
// unbuffered, so an abort at exit loses none of it.
void run_sigrok(const std::string& vcd_path, const std::string& arguments,
                const std::string& output, const std::string& errors) {
  // `arguments` goes in unquoted because it holds several shell words; callers quote the parts
  // that need it.
  const std::string command = "env SIGROKDECODE_DIR=" + shell_quote(KOV_DECODER_DIR) +
                              " stdbuf -o0 sigrok-cli -I vcd -i " + shell_quote(vcd_path) + " " +
                              arguments + " >" + shell_quote(output) + " 2>" + shell_quote(errors);
  (void)std::system(command.c_str());
}

}  // namespace

bool sigrok_installed() {
  return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
}

bool decoder_failed(const std::string& errors) {
  return errors.find("Traceback") != std::string::npos ||
         errors.find("srd: ") != std::string::npos ||
         errors.find("Failed to load") != std::string::npos;
}

DecoderOutput decode_trace(const std::string& vcd_path, const std::string& classes,
                           const std::string& options) {
  const std::string output = vcd_path + ".annotations";
  const std::string errors = vcd_path + ".errors";
  run_sigrok(vcd_path,
             "-P " + shell_quote("kov" + options) + " -A " + shell_quote("kov=" + classes), output,
             errors);
  DecoderOutput decoded;
  decoded.errors = read_file(errors);
  std::istringstream lines(read_file(output));
  const std::string prefix = "kov-1: ";
  for (std::string line; std::getline(lines, line);) {
    // Only a prefix at the very start counts: "kov-1: abc" is kept as "abc", and a line without
    // the prefix is dropped.
    if (line.rfind(prefix, 0) == 0) decoded.annotations.push_back(line.substr(prefix.size()));
  }
  return decoded;
}

std::string decode_binary(const std::string& vcd_path, const std::string& binary_class,
                          std::string& errors) {
  // The class names the file, so "tx" and "rx" outputs of one trace do not overwrite each other.
  const std::string output = vcd_path + "." + binary_class;
  const std::string error_file = vcd_path + ".errors";
  run_sigrok(vcd_path, "-P kov -B " + shell_quote("kov=" + binary_class), output, error_file);
  errors = read_file(error_file);
  return read_file(output);
}

}  // namespace kov::testing
