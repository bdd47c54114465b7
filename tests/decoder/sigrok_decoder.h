// sigrok-cli running the kov protocol decoder of the source tree over a
// trace.
#pragma once

#include <string>
#include <vector>

namespace kov::testing {

// Whether sigrok-cli can be run here.
bool sigrok_installed();

// Whether sigrok-cli's standard error shows the decoder failing: an
// exception in it, or a decoder that did not load. sigrok-cli reports both
// with exit status 0, and 0.7.2 may abort at exit after its output is
// written, so its status tells neither.
bool decoder_failed(const std::string& errors);

struct DecoderOutput {
  // The annotations in the order written, without the "kov-1: " before each.
  std::vector<std::string> annotations;
  // What sigrok-cli wrote on standard error.
  std::string errors;
};

// The annotations of the classes `classes` ("packet-tx:fault", a row name
// or empty for all), with `options` added to the decoder (":levels=pins").
DecoderOutput decode_trace(const std::string& vcd_path, const std::string& classes,
                           const std::string& options = "");

// The binary output of `binary_class` ("tx" or "rx"); `errors` receives
// standard error.
std::string decode_binary(const std::string& vcd_path, const std::string& binary_class,
                          std::string& errors);

}  // namespace kov::testing
