// The cryptographically secure random source, replaceable for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace norvane::base {

// Fills the buffer with random bytes.
using RandomSource = std::function<void(std::span<uint8_t>)>;

// The system's secure source (getrandom).
void systemRandom(std::span<uint8_t> out);

// A uniformly distributed integer in [0, bound) without modulo bias.
uint64_t uniformBelow(uint64_t bound, const RandomSource& source = systemRandom);

}  // namespace norvane::base
