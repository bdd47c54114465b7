// The check of a fuzz target: a broken promise stops the fuzzer, which
// keeps the input that broke it.
#pragma once

#include <cstdlib>

namespace kov::testing {

inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace kov::testing
