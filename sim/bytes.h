// Bytes as the simulated module and the air carry them.
#pragma once

#include <cstdint>
#include <vector>

namespace kov::sim {

using Bytes = std::vector<std::uint8_t>;

}  // namespace kov::sim
